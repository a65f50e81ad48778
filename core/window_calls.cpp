#include "core/window_calls.h"

int SendWindowMessage(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  return int(SendMessageW(hWnd, Msg, wParam, lParam));
}

int DispatchWindowMessage(const MSG *lpMsg) { return int(DispatchMessageW(lpMsg)); }

void DispatchWaitingMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (IsDialogMessageW(msg.hwnd, &msg)) continue;
    TranslateMessage(&msg);
    DispatchWindowMessage(&msg);
  }
}
