/*
 * Starts the child with its three standard streams on two pipes: one feeds its input, the other
 * carries output and error together. Reading appends chunks to a buffer kept between calls and
 * hands out whole lines, so bytes beyond the returned line wait for the next call. The exit status
 * is collected once and kept; it also stops Kill and the destructor from touching a process id
 * that is already released.
 */
#include "child_process.h"
#include "line_buffer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

extern char **environ;

namespace sorvela::testing {

struct ChildProcess::State {
  pid_t pid = -1;
  int input = -1;
  int output = -1;
  std::string buffered;
  std::optional<int> exitCode;
};

ChildProcess::ChildProcess(const std::string &program, const std::vector<std::string> &args,
                           const std::vector<std::pair<std::string, std::string>> &environment)
    : state_(std::make_unique<State>()) {
  int toChild[2], fromChild[2];
  // Close-on-exec leaves the child only the duplicated standard streams; with its own copy of the
  // input pipe's write end it would never see end of input after CloseInput.
  if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return;
  std::vector<std::string> env;
  for (char **e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    // The equals sign is part of the comparison, so overriding A drops A=1 but keeps AB=1.
    for (const auto &[name, value] : environment) replaced |= entry.starts_with(name + "=");
    if (!replaced) env.push_back(entry);
  }
  for (const auto &[name, value] : environment) env.push_back(name + "=" + value);
  std::vector<char *> argv{const_cast<char *>(program.c_str())};
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char *> envp;
  // These pointers refer into env, which must not change until the spawn.
  for (std::string &e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDERR_FILENO);
  if (posix_spawn(&state_->pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) state_->pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(toChild[0]);
  // While this process held the write end open, reading would never reach end of output.
  close(fromChild[1]);
  state_->input = toChild[1];
  state_->output = fromChild[0];
}

ChildProcess::~ChildProcess() {
  if (state_->pid > 0 && !state_->exitCode) {
    Kill();
    Wait(10000);
  }
  if (state_->input >= 0) close(state_->input);
  if (state_->output >= 0) close(state_->output);
}

bool ChildProcess::Started() const { return state_->pid > 0; }

std::optional<std::string> ChildProcess::ReadLine(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (auto line = TakeLine(state_->buffered)) return line;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd entry{state_->output, POLLIN, 0};
    // Even with no time left, a poll of zero length still picks up output that has already
    // arrived; a poll interrupted early is retried until the deadline.
    if (poll(&entry, 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0) {
      if (left.count() <= 0) return std::nullopt;
      continue;
    }
    char chunk[4096];
    const ssize_t got = read(state_->output, chunk, sizeof chunk);
    if (got <= 0) return std::nullopt;
    state_->buffered.append(chunk, static_cast<size_t>(got));
  }
}

void ChildProcess::WriteLine(const std::string &line) {
  const std::string text = line + "\n";
  (void)!write(state_->input, text.data(), text.size());
}

void ChildProcess::CloseInput() {
  if (state_->input >= 0) close(state_->input);
  state_->input = -1;
}

std::optional<int> ChildProcess::Wait(int timeoutMs) {
  if (state_->exitCode || state_->pid <= 0) return state_->exitCode;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  do {
    int status = 0;
    if (waitpid(state_->pid, &status, WNOHANG) == state_->pid) {
      // A child ended by a signal reports 128 plus its number, so SIGKILL (9) gives 137.
      state_->exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return state_->exitCode;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

void ChildProcess::Kill() {
  if (state_->pid > 0 && !state_->exitCode) kill(state_->pid, SIGKILL);
}

}  // namespace sorvela::testing
