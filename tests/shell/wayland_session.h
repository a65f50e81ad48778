// A Wayland desktop of the test's own: weston with its headless backend on a socket in a
// private runtime folder, and what the compositor sees and does there. Its protocol log tells
// which toplevels a client made, with their titles and app_ids; a relay that the host connects
// through, in front of weston, delivers the compositor's close request to one of them, as a
// click on its close button does, and ends the host's connection when weston goes away.
#ifndef SORVELA_TESTS_SHELL_WAYLAND_SESSION_H
#define SORVELA_TESTS_SHELL_WAYLAND_SESSION_H

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct WaylandToplevel {
  uint32_t id = 0;  // the client's xdg_toplevel object
  std::string title;
  std::string appId;
};

class WaylandSession {
 public:
  // Starts weston and the relay; sets XDG_RUNTIME_DIR and WAYLAND_DISPLAY (the relay's socket)
  // for this process and the children it starts, and unsets DISPLAY. Fails the test (and
  // leaves IsUp() false) when weston does not start.
  WaylandSession();
  ~WaylandSession();
  WaylandSession(const WaylandSession &) = delete;
  WaylandSession &operator=(const WaylandSession &) = delete;

  bool IsUp() const { return up_; }
  // What a client of this desktop needs in its environment, for a host among several desktops.
  std::vector<std::pair<std::string, std::string>> ClientEnvironment() const;

  // Waits up to `limit` for a live toplevel whose latest title is exactly `title`.
  std::optional<WaylandToplevel> WaitForToplevel(const std::string &title, std::chrono::milliseconds limit) const;
  // Sends the toplevel the compositor's close request.
  bool Close(const WaylandToplevel &toplevel);
  // Ends weston at once, as a crash does.
  void EndCompositor();

 private:
  class Relay;
  void Start();

  std::string runtimeDir_;
  std::optional<std::string> previousRuntimeDir_;
  std::string log_;
  pid_t compositor_ = -1;
  std::unique_ptr<Relay> relay_;
  bool up_ = false;
};

#endif
