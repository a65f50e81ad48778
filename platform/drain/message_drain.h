// The one loop that empties the calling thread's message queue: the application's loop, the
// message box's own loop and the core's waits that serve messages all drain with it.
#pragma once

#include <sorvela/platform.h>

namespace sorvela {

// What becomes of a message that belongs to a dialog's keyboard handling.
enum class DialogMessages {
  Dispatched,         // like any other message
  FinishedByDialogs,  // IsDialogMessageW for the message's own window finishes it
};

// Removes and dispatches queued messages until the queue is empty or *stop (when given) is set
// by a message's handler. False once WM_QUIT has been taken, with its exit code in *quitCode
// (when given); the messages behind it stay queued.
inline bool DrainMessages(const bool *stop = nullptr, WPARAM *quitCode = nullptr,
                          DialogMessages dialogs = DialogMessages::Dispatched) {
  MSG msg;
  while (!(stop && *stop) && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      if (quitCode) *quitCode = msg.wParam;
      return false;
    }
    if (dialogs == DialogMessages::FinishedByDialogs && IsDialogMessageW(msg.hwnd, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return true;
}

}  // namespace sorvela
