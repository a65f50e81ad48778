// A child process for tests: arguments, extra environment, its standard input, and its
// standard output and error merged into one stream read line by line.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sorvela::testing {

class ChildProcess {
 public:
  ChildProcess(const std::string &program, const std::vector<std::string> &args,
               const std::vector<std::pair<std::string, std::string>> &environment = {});
  ~ChildProcess();  // kills the child if it still runs
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;

  bool Started() const;
  // The next line of output, without its line end; nothing at the end of output or timeout.
  std::optional<std::string> ReadLine(int timeoutMs);
  // Reads lines until one starts with prefix; the line, or nothing.
  std::optional<std::string> ReadLineStartingWith(const std::string &prefix, int timeoutMs);
  void WriteLine(const std::string &line);
  void CloseInput();
  // The exit code, or nothing if the child is still running after timeoutMs.
  std::optional<int> Wait(int timeoutMs);
  void Kill();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace sorvela::testing
