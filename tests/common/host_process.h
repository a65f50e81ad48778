// Runs the real host executable as a child process and collects what it writes on standard
// error (the debug output channel), line by line, as it arrives.
#ifndef SORVELA_TESTS_SHELL_HOST_PROCESS_H
#define SORVELA_TESTS_SHELL_HOST_PROCESS_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class HostProcess {
 public:
  // Starts `executable` with `args` (without the program name) in `workingDirectory`, with the
  // variables of `environment` added to (or replacing those of) this process's environment.
  HostProcess(const std::string &executable, const std::vector<std::string> &args, const std::string &workingDirectory,
              const std::vector<std::pair<std::string, std::string>> &environment = {});
  ~HostProcess();  // kills a child that is still running
  HostProcess(const HostProcess &) = delete;
  HostProcess &operator=(const HostProcess &) = delete;

  // Waits up to `limit` for a line that satisfies `match`; true when one arrived.
  bool WaitForLine(const std::function<bool(const std::string &)> &match, std::chrono::milliseconds limit);
  // Waits up to `limit` for the child to end; its exit code, or none on time-out.
  std::optional<int> WaitForExit(std::chrono::milliseconds limit);
  // The lines received so far, line ends removed.
  std::vector<std::string> Lines();

  // POSIX only: delivers a signal to the child.
  void Signal(int signalNumber);
  // POSIX only: stops the child (SIGSTOP) and waits up to `limit` until every thread of it has
  // stopped, which kill() alone does not wait for; false when it ended or did not stop in time.
  bool StopAll(std::chrono::milliseconds limit);
  // POSIX only: whether the child, stopped by StopAll, has stayed stopped since: no one
  // continued it and it did not end.
  bool StayedStopped();
  // The child's process id.
  unsigned long ProcessId() const;
  // Windows only: ends the child at once with `exitCode`, as the system does with a process at
  // the end of a session.
  void Terminate(unsigned exitCode);

 private:
  struct Native;
  void AddOutput(const char *data, size_t size);
  void ReadUntilClosed();

  std::unique_ptr<Native> native_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::string partial_;
  bool outputClosed_ = false;
  std::thread reader_;
};

#endif
