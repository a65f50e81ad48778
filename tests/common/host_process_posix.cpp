#include "host_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

extern char **environ;

namespace {

// Test programs run side by side and start hosts of the same fixture folders, which would then
// be one single instance: a later start would hand its line to another program's host and end.
// Each program gets a runtime folder of its own before any test runs, so a test may still choose
// another for its hosts.
class ProgramRuntimeFolder {
 public:
  ProgramRuntimeFolder() {
    char folder[] = "/tmp/zephan-test-run-XXXXXX";  // mkdtemp makes it 0700, as a runtime folder must be
    if (mkdtemp(folder) == nullptr) return;
    path_ = folder;
    setenv("XDG_RUNTIME_DIR", folder, 1);
  }
  ~ProgramRuntimeFolder() {
    std::error_code ignored;
    if (!path_.empty() && getpid() == owner_) std::filesystem::remove_all(path_, ignored);
  }

 private:
  std::string path_;
  pid_t owner_ = getpid();
};
const ProgramRuntimeFolder kProgramRuntimeFolder;

// A signal's end as a shell reports it.
int ExitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

struct HostProcess::Native {
  pid_t pid = -1;
  int errorPipe = -1;
  bool reaped = false;
  int exitCode = -1;
};

HostProcess::HostProcess(const std::string &executable, const std::vector<std::string> &args,
                         const std::string &workingDirectory,
                         const std::vector<std::pair<std::string, std::string>> &environment)
    : native_(new Native) {
  std::vector<std::string> added;
  for (const auto &[name, value] : environment) added.push_back(name + "=" + value);
  std::vector<char *> envp;
  for (std::string &entry : added) envp.push_back(entry.data());
  for (char **entry = environ; *entry; ++entry) {
    bool replaced = false;
    for (const auto &[name, value] : environment)
      replaced |= std::strncmp(*entry, name.c_str(), name.size()) == 0 && (*entry)[name.size()] == '=';
    if (!replaced) envp.push_back(*entry);
  }
  envp.push_back(nullptr);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(executable.c_str()));
  for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);
  int rc = posix_spawn(&native_->pid, executable.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    throw std::runtime_error("cannot start " + executable + ": " + std::strerror(rc));
  }
  native_->errorPipe = fds[0];
  reader_ = std::thread([this] { ReadUntilClosed(); });
}

HostProcess::~HostProcess() {
  // A reaped process id may already belong to another process, so it is not signalled.
  if (!native_->reaped) {
    kill(native_->pid, SIGKILL);
    waitpid(native_->pid, nullptr, 0);
  }
  // The reader still uses the descriptor, so the join comes before the close.
  reader_.join();
  close(native_->errorPipe);
}

void HostProcess::ReadUntilClosed() {
  char buffer[4096];
  for (;;) {
    ssize_t got = read(native_->errorPipe, buffer, sizeof buffer);
    if (got > 0) {
      AddOutput(buffer, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  AddOutput("\n", partial_.empty() ? 0 : 1);  // an unfinished last line still counts
  std::lock_guard<std::mutex> lock(mutex_);
  outputClosed_ = true;
  changed_.notify_all();
}

std::optional<int> HostProcess::WaitForExit(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!native_->reaped) {
    int status = 0;
    pid_t done = waitpid(native_->pid, &status, WNOHANG);
    if (done == native_->pid) {
      native_->reaped = true;
      native_->exitCode = ExitCodeOf(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The child's output is complete once its end of the pipe is closed.
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_until(lock, deadline + std::chrono::seconds(5), [this] { return outputClosed_; });
  return native_->exitCode;
}

void HostProcess::Signal(int signalNumber) { kill(native_->pid, signalNumber); }

bool HostProcess::StopAll(std::chrono::milliseconds limit) {
  if (native_->reaped || kill(native_->pid, SIGSTOP) != 0) return false;
  // The system reports the stop to the parent only once the last thread has stopped.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(native_->pid, &status, WNOHANG | WUNTRACED);
    if (done == native_->pid && WIFSTOPPED(status)) return true;
    if (done == native_->pid) {
      native_->reaped = true;
      native_->exitCode = ExitCodeOf(status);
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool HostProcess::StayedStopped() {
  if (native_->reaped) return false;
  int status = 0;
  const pid_t done = waitpid(native_->pid, &status, WNOHANG | WCONTINUED);
  if (done != native_->pid) return done == 0;
  if (WIFCONTINUED(status)) return false;
  native_->reaped = true;
  native_->exitCode = ExitCodeOf(status);
  return false;
}

unsigned long HostProcess::ProcessId() const { return static_cast<unsigned long>(native_->pid); }
