// Output read in chunks, handed back a line at a time.
#pragma once

#include <optional>
#include <string>

namespace sorvela::testing {

// Takes the first whole line off buffered, without its line end (Wine writes CRLF); nothing
// while the line is unfinished.
inline std::optional<std::string> TakeLine(std::string &buffered) {
  const size_t end = buffered.find('\n');
  if (end == std::string::npos) return std::nullopt;
  std::string line = buffered.substr(0, end);
  buffered.erase(0, end + 1);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace sorvela::testing
