/*
 * Builds the single command line that CreateProcessW takes: UTF-8 arguments are widened, quoted
 * and joined with spaces, the program first.
 */
#include "command_line_win.h"

#include <sorvela/platform.h>

namespace sorvela::testing {
namespace {

// Quotes one argument so that the child's runtime splits the command line back into it.
std::wstring Quoted(const std::wstring &argument) {
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes matter only before a quote: one backslash and a quote become three backslashes
    // and a quote (1 * 2 + 1), while C:\dir keeps its single one.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  // Doubled so that a trailing backslash does not escape the closing quote.
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

}  // namespace

std::wstring Wide(const std::string &text) {
  if (text.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

std::wstring CommandLine(const std::string &program, const std::vector<std::string> &args) {
  std::wstring commandLine = Quoted(Wide(program));
  for (const std::string &arg : args) commandLine += L" " + Quoted(Wide(arg));
  return commandLine;
}

}  // namespace sorvela::testing
