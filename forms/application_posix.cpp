#include "application_platform.h"

#include "desktop_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <thread>

namespace sorvela::forms {

std::string PlatformExecutablePath() {
  std::string path(256, '\0');
  // readlink cuts a long path without an error, so a result that fills the buffer counts as cut:
  // 256 of 256 bytes leads to a retry with 512.
  for (;;) {
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0) return {};
    if (static_cast<size_t>(length) < path.size()) {
      path.resize(static_cast<size_t>(length));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::vector<std::string> PlatformCommandLineArgs() {
  std::vector<std::string> args;
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  for (std::string arg; std::getline(cmdline, arg, '\0');) args.push_back(arg);
  return args;
}

// GTK draws with its own theme; this is the start-up point where the desktop is decided.
void PlatformEnableVisualStyles() { Desktop(); }

namespace {

constexpr std::array<int, 3> kShutdownSignals = {SIGINT, SIGTERM, SIGHUP};

// The write end of the self-pipe; a signal handler may do nothing but write to it.
std::atomic<int> signalPipeWrite{-1};

void OnShutdownSignal(int) {
  // write may change errno, which the interrupted code could be about to read.
  const int savedErrno = errno;
  const int fd = signalPipeWrite.load();
  const char byte = 1;
  if (fd >= 0) (void)!write(fd, &byte, 1);
  errno = savedErrno;
}

struct SignalWatcher {
  int pipeRead = -1;
  int stopRead = -1;
  int stopWrite = -1;
  std::array<struct sigaction, kShutdownSignals.size()> previous{};
  std::thread thread;
};

// Never destroyed: a plug-in's exit() while the loop runs would otherwise destroy the running
// watcher thread among the static destructors, and std::thread ends that with std::terminate.
SignalWatcher &watcher = *new SignalWatcher;

// Waits for a signal byte (post WM_CLOSE) or the stop byte (leave).
void Watch(HWND mainWindow) {
  std::array<pollfd, 2> fds = {pollfd{watcher.pipeRead, POLLIN, 0}, pollfd{watcher.stopRead, POLLIN, 0}};
  for (;;) {
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents != 0) {
      // Each signal is one request: a second one may end a host whose main thread is held.
      char bytes[16];
      for (ssize_t count; (count = read(watcher.pipeRead, bytes, sizeof bytes)) > 0;)
        for (ssize_t i = 0; i < count; ++i) TellExitRequested();
      PostMessageW(mainWindow, WM_CLOSE, 0, 0);
    }
  }
}

}  // namespace

ShutdownRequests::ShutdownRequests(HWND mainWindow) {
  if (watcher.thread.joinable()) return;
  int signalFds[2];
  int stopFds[2];
  // Non-blocking at both ends: the handler never hangs on a full pipe, and the watcher's draining
  // loop ends once it is empty.
  if (pipe2(signalFds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  if (pipe2(stopFds, O_CLOEXEC) != 0) {
    close(signalFds[0]);
    close(signalFds[1]);
    return;
  }
  watcher.pipeRead = signalFds[0];
  watcher.stopRead = stopFds[0];
  watcher.stopWrite = stopFds[1];
  // Set before the handlers go in, so the first signal already finds the pipe.
  signalPipeWrite.store(signalFds[1]);
  watcher.thread = std::thread(Watch, mainWindow);
  active_ = true;
  struct sigaction action {};
  action.sa_handler = &OnShutdownSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < kShutdownSignals.size(); ++i) sigaction(kShutdownSignals[i], &action, &watcher.previous[i]);
}

ShutdownRequests::~ShutdownRequests() {
  if (!active_) return;
  // The old handlers return first, so later signals miss the pipe closed below; the join precedes
  // the closing because the watcher polls these descriptors.
  for (size_t i = 0; i < kShutdownSignals.size(); ++i) sigaction(kShutdownSignals[i], &watcher.previous[i], nullptr);
  const char stop = 1;
  (void)!write(watcher.stopWrite, &stop, 1);
  watcher.thread.join();
  close(signalPipeWrite.exchange(-1));
  for (int fd : {watcher.pipeRead, watcher.stopRead, watcher.stopWrite}) close(fd);
  watcher = SignalWatcher{};
}

}  // namespace sorvela::forms
