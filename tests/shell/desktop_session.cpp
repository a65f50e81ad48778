/*
 * Runs a private X desktop for tests, an Xvfb server with openbox on it, and drives it through
 * command-line clients such as wmctrl and xdotool. The constructor starts the server, learns its
 * display number, exports it as DISPLAY and then starts the window manager; the clients get no
 * display argument, so they depend on that variable. Windows are identified by their hexadecimal
 * ids, which the methods hand back to the tools. A tool's failure or timeout comes back as an
 * empty result or false, while a failed start is a fatal test failure.
 */
#include "desktop_session.h"

#include "session_processes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <thread>

#include <X11/Xlib.h>  // last: its macros would rename what the headers above declare

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kToolBound{30};
constexpr std::chrono::seconds kStartBound{30};

// Reads `fd` until it closes or `deadline`; false on the deadline.
bool ReadAll(int fd, std::string *out, Clock::time_point deadline) {
  char buffer[65536];
  for (;;) {
    // The time left is recomputed each round, so a writer that trickles output cannot stretch the
    // deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // End of file and a read error both count as the end of the output; what came before stays in
    // `out`.
    if (got <= 0) return true;
    out->append(buffer, static_cast<size_t>(got));
  }
}

// Runs an X client to its end (bounded); its standard output when it exits with 0.
std::optional<std::string> RunTool(const std::vector<std::string> &argv) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t pid = Spawn(argv, fds[1]);
  // The parent's copy of the write end must go, or ReadAll would never see the end of the output.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return std::nullopt;
  }
  std::string output;
  const bool complete = ReadAll(fds[0], &output, Clock::now() + kToolBound);
  close(fds[0]);
  if (!complete) {
    End(pid);
    return std::nullopt;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

// "P6 <width> <height> <max> " then the pixels, as ImageMagick writes a binary PPM.
std::optional<Screenshot> ParsePpm(const std::string &data) {
  std::istringstream header(data);
  std::string magic;
  int width = 0, height = 0, maximum = 0;
  header >> magic >> width >> height >> maximum;
  // A maximum of 255 means one byte per channel, which the size below counts on.
  if (!header || magic != "P6" || width <= 0 || height <= 0 || maximum != 255) return std::nullopt;
  const size_t start = static_cast<size_t>(header.tellg()) + 1;  // one whitespace byte
  // For "P6 2 1 255\n" the header ends at 10, so the pixels start at 11 and take 2 * 1 * 3 = 6
  // bytes; fewer than 17 bytes in all is refused.
  const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
  if (data.size() < start + size) return std::nullopt;
  Screenshot shot;
  shot.width = width;
  shot.height = height;
  shot.rgb.assign(data.begin() + static_cast<std::ptrdiff_t>(start),
                  data.begin() + static_cast<std::ptrdiff_t>(start + size));
  return shot;
}

}  // namespace

double Screenshot::ShareOf(const std::function<bool(uint8_t, uint8_t, uint8_t)> &match) const {
  if (rgb.empty()) return 0.0;
  size_t matching = 0;
  for (size_t i = 0; i + 2 < rgb.size(); i += 3)
    if (match(rgb[i], rgb[i + 1], rgb[i + 2])) ++matching;
  return static_cast<double>(matching) / static_cast<double>(rgb.size() / 3);
}

double Screenshot::DarkShare() const {
  // An empty picture counts as wholly dark, where ShareOf alone would give 0.
  if (rgb.empty()) return 1.0;
  return ShareOf([](uint8_t r, uint8_t g, uint8_t b) { return r < 32 && g < 32 && b < 32; });
}

// Each channel may be off by up to 8 either way, so a target of 100 takes 92 to 108, and all three
// must fit.
double Screenshot::ShareNear(uint8_t r, uint8_t g, uint8_t b) const {
  const auto near = [](uint8_t a, uint8_t b) { return (a > b ? a - b : b - a) <= 8; };
  return ShareOf([&](uint8_t pr, uint8_t pg, uint8_t pb) { return near(pr, r) && near(pg, g) && near(pb, b); });
}

// The work is in Start because gtest's fatal assertions return from a void function and cannot
// stand in a constructor. After a failed one the object still exists, but Start has not set up_.
DesktopSession::DesktopSession() { Start(); }

void DesktopSession::Start() {
  // The server picks a free display and writes its number on descriptor 3 once it serves.
  int ready[2];
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  server_ =
      Spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"}, -1, ready[1]);
  // ReadAll sees the pipe close only when no copy of the write end is left, this one included.
  close(ready[1]);
  std::string number;
  const Clock::time_point deadline = Clock::now() + kStartBound;
  while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
    std::string part;
    // A closed pipe with nothing in it ends the wait early; at the deadline, what was read so far
    // is still added below.
    if (ReadAll(ready[0], &part, deadline) && part.empty()) break;
    number += part;
  }
  close(ready[0]);
  ASSERT_GT(server_, 0) << "Xvfb did not start";
  ASSERT_NE(number.find('\n'), std::string::npos) << "Xvfb did not report its display";
  display_ = ":" + number.substr(0, number.find('\n'));
  setenv("DISPLAY", display_.c_str(), 1);
  // No accessibility bus in a test session: GTK would try to start one for every host.
  setenv("GTK_A11Y", "none", 1);

  manager_ = Spawn({"openbox", "--sm-disable"}, -1);
  ASSERT_GT(manager_, 0) << "openbox did not start";
  // wmctrl -m answers once a window manager has taken the screen.
  while (!RunTool({"wmctrl", "-m"}) && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The loop also ends at the deadline, so one more query tells success from a timeout.
  ASSERT_TRUE(RunTool({"wmctrl", "-m"})) << "openbox did not take " << display_;
  up_ = true;
}

DesktopSession::~DesktopSession() {
  End(manager_);
  EndServer();
  unsetenv("DISPLAY");
}

void DesktopSession::EndServer() {
  End(server_);
  // Forgets the pid, so that a later call, such as the destructor's, does not pass on a number the
  // system may have reused.
  server_ = -1;
}

std::vector<DesktopWindow> DesktopSession::Windows() const {
  std::vector<DesktopWindow> windows;
  const std::optional<std::string> list = RunTool({"wmctrl", "-l"});
  // A failed wmctrl looks the same to the caller as a desktop without windows.
  if (!list) return windows;
  // "<id> <desktop> <host> <title...>"
  std::istringstream lines(*list);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    DesktopWindow window;
    std::string desktop, host;
    fields >> window.id >> desktop >> host;
    // The rest of the line is the title, inner spaces included: "0x01200003 0 box My notes" gives
    // "My notes".
    std::getline(fields >> std::ws, window.title);
    if (!window.id.empty()) windows.push_back(window);
  }
  return windows;
}

// The title must match exactly. The look comes before the deadline check, so even a limit of zero
// looks once.
std::optional<DesktopWindow> DesktopSession::WaitForWindow(const std::string &title,
                                                           std::chrono::milliseconds limit) const {
  const Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    for (const DesktopWindow &window : Windows())
      if (window.title == title) return window;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// True means that wmctrl sent the request, not that the window has closed.
bool DesktopSession::Close(const DesktopWindow &window) const {
  return RunTool({"wmctrl", "-i", "-c", window.id}).has_value();
}

std::optional<DesktopWindow> DesktopSession::ActiveWindow() const {
  // xdotool prints the id in decimal, wmctrl in hexadecimal.
  const std::optional<std::string> decimal = RunTool({"xdotool", "getactivewindow"});
  // Text without a leading digit would make std::stoul throw.
  if (!decimal || decimal->find_first_of("0123456789") != 0) return std::nullopt;
  const unsigned long id = std::stoul(*decimal);
  // Compares numbers, since the texts differ: 18874371 is listed as 0x01200003.
  for (const DesktopWindow &window : Windows())
    if (std::stoul(window.id, nullptr, 16) == id) return window;
  // An active window that wmctrl does not list is returned with its id and an empty title.
  std::ostringstream hex;
  hex << "0x" << std::hex << id;
  return DesktopWindow{hex.str(), ""};
}

bool DesktopSession::PressKeys(const std::vector<std::string> &keys) const {
  std::vector<std::string> argv = {"xdotool", "key", "--clearmodifiers"};
  argv.insert(argv.end(), keys.begin(), keys.end());
  return RunTool(argv).has_value();
}

// Depth 8 gives the maximum of 255 that ParsePpm insists on.
std::optional<Screenshot> DesktopSession::Capture(const DesktopWindow &window) const {
  const std::optional<std::string> data = RunTool({"import", "-window", window.id, "-depth", "8", "ppm:-"});
  return data ? ParsePpm(*data) : std::nullopt;
}

std::optional<std::string> DesktopSession::Property(const DesktopWindow &window, const std::string &name,
                                                    const std::string &format) const {
  // Every value, comma-separated, and not the picture xprop otherwise draws of an icon.
  return RunTool({"xprop", "-id", window.id, "-notype", "-f", name, format, " = $0+\n", name});
}

// Cuts the owning client's connection to the server, unlike Close, which asks the client.
bool DesktopSession::Kill(const DesktopWindow &window) const {
  return RunTool({"xkill", "-id", window.id}).has_value();
}

// The window must still exist: on a bad id, Xlib's default error handler ends the calling process.
bool DesktopSession::DestroyFromAnotherClient(const DesktopWindow &window) const {
  ::Display *display = XOpenDisplay(display_.c_str());
  if (display == nullptr) return false;
  XDestroyWindow(display, static_cast<::Window>(std::stoul(window.id, nullptr, 16)));
  // Waits until the server has handled the request, so the window is gone when this returns.
  XSync(display, False);
  XCloseDisplay(display);
  return true;
}
