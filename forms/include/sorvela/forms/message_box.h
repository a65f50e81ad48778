// A modal message box with an OK button and no icon.
//
// On Linux Show writes "caption: text" as one line on standard error; on a desktop it then
// shows a modal GTK dialog (title = caption) and returns when it is dismissed, serving the
// thread's messages, queued calls and desktop events meanwhile. Headless, and on a thread other
// than the desktop's (the main thread), the line is all and Show returns at once.
//
// On Windows it writes the same line on the debug output channel and on standard error (when
// the process has one), then shows a real modal box (window class "#32770", title = caption)
// and returns when it is dismissed; tests under Wine close it from outside by finding that
// window. Line breaks in the text are written as spaces, so the
// line stays one line.
#pragma once

#include <sorvela/forms/export.h>
#include <sorvela/platform.h>

#include <string>

// <windows.h> maps MessageBox to MessageBoxW; this class takes the name.
#ifdef MessageBox
#  undef MessageBox
#endif

namespace sorvela::forms {

class SORVELA_FORMS_API MessageBox {
 public:
  MessageBox() = delete;
  static void Show(const std::string &text, const std::string &caption);
};

}  // namespace sorvela::forms
