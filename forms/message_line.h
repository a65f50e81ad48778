// The one-line form of a message box, "caption: text", as both platforms write it.
#pragma once

#include <string>

namespace sorvela::forms {

inline std::string MessageLine(const std::string &text, const std::string &caption) {
  std::string line = caption + ": " + text;
  for (char &c : line)
    if (c == '\n' || c == '\r') c = ' ';
  return line;
}

}  // namespace sorvela::forms
