// The platform half of Form's window: what its window class carries, and the messages that
// only one platform sends.
#pragma once

#include <sorvela/platform.h>

namespace sorvela::forms {

// Fills in the class's look (icon, cursor, background) before it is registered.
void PlatformFormClass(WNDCLASSW &windowClass);

// True when the platform has handled `message` for a form's window, with its answer in `result`.
bool PlatformFormMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT &result);

}  // namespace sorvela::forms
