#include "core/window_calls.h"

int SendMessage(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  return int(SendMessageW(hWnd, Msg, wParam, lParam));
}

int DispatchMessage(const MSG *lpMsg) { return int(DispatchMessageW(lpMsg)); }
