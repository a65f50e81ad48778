// The per-thread last error.
#include "objects.h"

using namespace sorvela::platform;

DWORD WINAPI GetLastError(void) { return tls.last_error; }
void WINAPI SetLastError(DWORD dwErrCode) { tls.last_error = dwErrCode; }
