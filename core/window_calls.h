// The core's wrappers of window calls of the platform. <windows.h> defines SendMessage and
// DispatchMessage as macros naming its A/W functions; this is the one place that removes them,
// so include this header rather than using those names directly.
#ifndef SORVELA_CORE_WINDOW_CALLS_H
#define SORVELA_CORE_WINDOW_CALLS_H

#include <sorvela/platform.h>

#undef SendMessage
#undef DispatchMessage

// SendMessageW with the window's reply as a signed 32-bit value.
int SendMessage(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// DispatchMessageW with the window procedure's result as a signed 32-bit value.
int DispatchMessage(const MSG *lpMsg);

#endif
