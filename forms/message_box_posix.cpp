#include <sorvela/forms/message_box.h>

#include "desktop_posix.h"
#include "platform/drain/message_drain.h"
#include "message_line.h"

#include <unistd.h>

namespace sorvela::forms {

namespace {

// The dialog's own loop: the thread's messages, queued calls and the desktop's events are
// served as in the application's loop, so other threads waiting for the main thread go on.
// A quit request ends the dialog and is passed on to the loop outside, as Win32 does.
void RunUntilClosed(const bool &closed) {
  while (!closed) {
    WPARAM quitCode = 0;
    if (!DrainMessages(&closed, &quitCode)) {
      PostQuitMessage(static_cast<int>(quitCode));
      return;
    }
    if (!closed) MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, MWMO_ALERTABLE);
  }
}

}  // namespace

void MessageBox::Show(const std::string &text, const std::string &caption) {
  const std::string line = MessageLine(text, caption) + "\n";
  // One write, so lines of concurrent writers never interleave.
  (void)!write(STDERR_FILENO, line.data(), line.size());
  const DesktopBackend *desktop = Desktop();
  if (desktop == nullptr) return;
  bool closed = false;
  void *box = desktop->open_message_box(text.c_str(), caption.c_str(), &closed);
  if (box == nullptr) {
    OutputDebugStringA("MessageBox: the dialog could not be shown");
    return;
  }
  RunUntilClosed(closed);
  desktop->close_message_box(box);
}

}  // namespace sorvela::forms
