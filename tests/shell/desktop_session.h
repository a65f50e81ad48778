// A desktop of the test's own: an Xvfb server on a free display with openbox managing its
// windows, and what a user does there: list the windows by title, close one the way a title
// bar's close button does (wmctrl), answer what the window manager then asks with the keyboard
// (xdotool), and look at one (an ImageMagick screenshot, its properties).
#ifndef SORVELA_TESTS_SHELL_DESKTOP_SESSION_H
#define SORVELA_TESTS_SHELL_DESKTOP_SESSION_H

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct DesktopWindow {
  std::string id;  // "0x00400004"
  std::string title;
};

struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3
  // The share of pixels that are black or nearly so.
  double DarkShare() const;
  // The share of pixels of about this colour.
  double ShareNear(uint8_t r, uint8_t g, uint8_t b) const;

 private:
  double ShareOf(const std::function<bool(uint8_t, uint8_t, uint8_t)> &match) const;
};

class DesktopSession {
 public:
  // Starts the server and the window manager, and sets DISPLAY for this process and the
  // children it starts. Fails the test (and leaves IsUp() false) when either does not start.
  DesktopSession();
  ~DesktopSession();
  DesktopSession(const DesktopSession &) = delete;
  DesktopSession &operator=(const DesktopSession &) = delete;

  bool IsUp() const { return up_; }
  const std::string &Display() const { return display_; }
  // What a client of this desktop needs in its environment, for a host among several desktops.
  std::vector<std::pair<std::string, std::string>> ClientEnvironment() const { return {{"DISPLAY", display_}}; }

  // The windows the window manager manages now.
  std::vector<DesktopWindow> Windows() const;
  // Waits up to `limit` for a managed window whose title is exactly `title`.
  std::optional<DesktopWindow> WaitForWindow(const std::string &title, std::chrono::milliseconds limit) const;
  // Asks the window manager to close the window, as its close button does.
  bool Close(const DesktopWindow &window) const;
  // The window that has the keyboard focus now.
  std::optional<DesktopWindow> ActiveWindow() const;
  // Types the keys ("Right", "Return") into the window that has the focus, as a user does.
  bool PressKeys(const std::vector<std::string> &keys) const;
  std::optional<Screenshot> Capture(const DesktopWindow &window) const;
  // What ends a window without asking it: xkill (the server drops the window's client), and
  // another client destroying the window itself, as a script does.
  bool Kill(const DesktopWindow &window) const;
  bool DestroyFromAnotherClient(const DesktopWindow &window) const;
  // Ends the X server, as the end of a session or a crash does.
  void EndServer();
  // The window's property `name` in xprop's `format` ("8s", "32c"), printed as
  // "WM_CLASS = "a", "b"\n", or none.
  std::optional<std::string> Property(const DesktopWindow &window, const std::string &name,
                                      const std::string &format) const;

 private:
  void Start();

  pid_t server_ = -1;
  pid_t manager_ = -1;
  std::string display_;
  bool up_ = false;
};

#endif
