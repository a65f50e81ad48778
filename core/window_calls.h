// The core's wrappers of window calls of the platform: the W functions with their results as
// the signed 32-bit values the registries pass on.
#ifndef SORVELA_CORE_WINDOW_CALLS_H
#define SORVELA_CORE_WINDOW_CALLS_H

#include <sorvela/platform.h>

// SendMessageW with the window's reply as a signed 32-bit value.
int SendWindowMessage(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// DispatchMessageW with the window procedure's result as a signed 32-bit value.
int DispatchWindowMessage(const MSG *lpMsg);
// Removes and dispatches every message waiting in the calling thread's queue. The forms
// library drains with a loop of its own, which ends at WM_QUIT: the core links no forms.
void DispatchWaitingMessages();

#endif
