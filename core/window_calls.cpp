#include "core/window_calls.h"

#include "platform/drain/message_drain.h"

int SendWindowMessage(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  return int(SendMessageW(hWnd, Msg, wParam, lParam));
}

NestedMessageServing::~NestedMessageServing() {
  if (quitKept_) PostQuitMessage(int(quitCode_));
}

void NestedMessageServing::DispatchWaiting() {
  // Past a quit request the drain goes on: a timer due behind it would wake no later wait.
  WPARAM code = 0;
  while (!sorvela::DrainMessages(nullptr, &code, sorvela::DialogMessages::FinishedByDialogs)) {
    quitKept_ = true;
    quitCode_ = code;  // the latest request's code, as the queue itself would keep
  }
}
