#include "message_drain.h"

namespace sorvela::forms {

bool DrainMessages(const bool *stop, WPARAM *quitCode) {
  MSG msg;
  while (!(stop && *stop) && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      if (quitCode) *quitCode = msg.wParam;
      return false;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return true;
}

}  // namespace sorvela::forms
