// Linux: a host whose standard error has lost its reader (a desktop launcher, a log pipe that
// ended) goes on and ends normally instead of dying of the broken pipe.
#include "fixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

// Starts the host with standard error on a pipe that nobody reads any more, so that every
// line it writes meets a closed pipe; its exit status as a shell reports it, or none on a hang.
std::optional<int> RunWithClosedStandardError(const std::string &executable, const std::vector<std::string> &args) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  close(fds[0]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, ElsewhereDirectory().c_str());
  // The child starts with the default action for a broken pipe, whatever the test runner has.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  std::vector<char *> argv{const_cast<char *>(executable.c_str())};
  for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + kExitBound;
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST(ClosedOutputTest, TheHostOutlivesAClosedStandardError) {
  const struct {
    const char *name;
    const char *fixture;
    std::vector<std::string> args;
  } cases[] = {
      // A message box, and the end of the start it explains.
      {"message box", "no_voicecore", {}},
      // A whole session: every plug-in traces on the debug output channel, the window closes.
      {"debug lines of a whole session", "closed_output", {"call=closed", "quit"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunWithClosedStandardError(HostIn(c.fixture), c.args), 0) << "141 is death by SIGPIPE";
  }
}

}  // namespace
