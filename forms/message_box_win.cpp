#include <sorvela/forms/message_box.h>

#include "message_line.h"
#include "utf8.h"

namespace sorvela::forms {

void MessageBox::Show(const std::string &text, const std::string &caption) {
  // The same line as on Linux first, so that a box nobody sees still leaves a trace.
  OutputDebugStringA(MessageLine(text, caption).c_str());
  MessageBoxW(nullptr, Utf8ToWide(text).c_str(), Utf8ToWide(caption).c_str(), MB_OK);
}

}  // namespace sorvela::forms
