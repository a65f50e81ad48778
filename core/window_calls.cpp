/*
 * Forwards messages to the W functions, cutting each LRESULT down to int.
 */
#include "core/window_calls.h"

int SendWindowMessage(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  return int(SendMessageW(hWnd, Msg, wParam, lParam));
}

int DispatchWindowMessage(const MSG *lpMsg) { return int(DispatchMessageW(lpMsg)); }
