// Millisecond tick counts on the monotonic clock that every deadline of the layer uses.
#include "objects.h"

using namespace sorvela::platform;

DWORD WINAPI GetTickCount(void) { return DWORD(now_ms()); }
ULONGLONG WINAPI GetTickCount64(void) { return now_ms(); }
