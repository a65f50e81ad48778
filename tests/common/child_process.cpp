/*
 * Reads a child's lines until one has the wanted prefix; every read gets only the time still left
 * before one common deadline, so skipped lines do not extend the wait.
 */
#include "child_process.h"

#include <chrono>

namespace sorvela::testing {

std::optional<std::string> ChildProcess::ReadLineStartingWith(const std::string &prefix, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto line = ReadLine(static_cast<int>(left.count()));
    if (!line) return std::nullopt;
    if (line->starts_with(prefix)) return line;
  }
}

}  // namespace sorvela::testing
