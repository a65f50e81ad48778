/*
 * Builds a one-line UTF-8 message for a Windows error code: the system allocates a UTF-16
 * description, which is converted, freed and trimmed before the code is appended.
 */
#include "system_error_win.h"

#include "utf8.h"

namespace sorvela::forms {

std::string SystemErrorText(DWORD error) {
  WCHAR *text = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, 0, reinterpret_cast<WCHAR *>(&text), 0, nullptr);
  std::string message = length > 0 ? WideToUtf8(text, length) : std::string();
  LocalFree(text);
  // System messages usually end in a line break, which would separate description and code.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
    message.pop_back();
  return message + (message.empty() ? "" : " ") + "(error " + std::to_string(error) + ")";
}

}  // namespace sorvela::forms
