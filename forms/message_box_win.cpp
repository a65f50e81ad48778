#include <sorvela/forms/message_box.h>

#include "message_line.h"
#include "utf8.h"

namespace sorvela::forms {

void MessageBox::Show(const std::string &text, const std::string &caption) {
  // The same line as on Linux first, so that a box nobody sees still leaves a trace.
  const std::string line = MessageLine(text, caption);
  OutputDebugStringA(line.c_str());
  HANDLE standardError = GetStdHandle(STD_ERROR_HANDLE);
  if (standardError != nullptr && standardError != INVALID_HANDLE_VALUE) {
    const std::string withEnd = line + "\n";
    DWORD written = 0;
    WriteFile(standardError, withEnd.data(), static_cast<DWORD>(withEnd.size()), &written, nullptr);
  }
  MessageBoxW(nullptr, Utf8ToWide(text).c_str(), Utf8ToWide(caption).c_str(), MB_OK);
}

}  // namespace sorvela::forms
