// A modal message box with an OK button and no icon.
//
// On Linux there is no windowing system: Show writes "caption: text" as one line on standard
// error and returns at once. On Windows it writes the same line on the debug output channel
// and on standard error (when the process has one), then shows a real modal box (window
// class "#32770", title = caption) and returns when it is dismissed; tests under Wine close it
// from outside by finding that window. Line breaks in the text are written as spaces, so the
// line stays one line.
#pragma once

#include <sorvela/forms/export.h>
#include <sorvela/forms/platform_names.h>

#include <string>

namespace sorvela::forms {

class SORVELA_FORMS_API MessageBox {
 public:
  MessageBox() = delete;
  static void Show(const std::string &text, const std::string &caption);
};

}  // namespace sorvela::forms
