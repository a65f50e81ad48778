#include "form_platform.h"

namespace sorvela::forms {

// Windows of the Win32 subset carry no look of their own and get no platform messages.
void PlatformFormClass(WNDCLASSW &) {}

bool PlatformFormMessage(HWND, UINT, WPARAM, LPARAM, LRESULT &) { return false; }

}  // namespace sorvela::forms
