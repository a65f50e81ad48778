#include "display_connection.h"

#include "window_roles.h"
#include "x11_connection.h"

#include <sorvela/platform.h>

#include <poll.h>

#include <cerrno>

#include <string>

#include <gdk/wayland/gdkwayland.h>

namespace sorvela::forms::gtk {

namespace {

const DesktopHost *host = nullptr;
int connection = -1;
wl_display *wayland = nullptr;
bool gone = false;
bool windowsEnded = false;
const char *reason = "";

void NoteGone(const char *why) {
  if (gone) return;
  gone = true;
  reason = why;
}

void EndEveryWindow() {
  OutputDebugStringA((std::string("Forms: the display is gone (") + reason + "); its windows close").c_str());
  host->display_gone();
  GListModel *windows = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
    auto *window = GTK_WINDOW(g_list_model_get_item(windows, i));
    g_object_unref(window);  // the toplevel list keeps it
    EndBehindTheHostsBack(window);
  }
}

}  // namespace

void WatchDisplayConnection(GdkDisplay *display, const DesktopHost *reportTo) {
  host = reportTo;
  connection = WatchX11Connection(display);
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    wayland = gdk_wayland_display_get_wl_display(display);
    connection = wl_display_get_fd(wayland);
  }
}

void EndInsideTheToolkit(const char *why) {
  NoteGone(why);
  // The end is told once, here: a second request to end while plug-in code holds the main
  // thread would end the host before its workers stop.
  windowsEnded = true;
  OutputDebugStringA(
      (std::string("Forms: the display is gone (") + reason + ") inside a call to GTK; the application ends now")
          .c_str());
  host->end_now();
}

bool DisplayConnectionEnded() {
  // GDK ends the process when its own flush fails. What GTK has queued goes out here first, so
  // GDK's flush has nothing left to write to a compositor that went away in between.
  if (!gone && wayland != nullptr && wl_display_flush(wayland) < 0 && errno != EAGAIN)
    NoteGone("the compositor closed the connection");
  if (!gone && connection >= 0) {
    pollfd end{connection, 0, 0};  // no events asked: only the connection's end is reported
    if (poll(&end, 1, 0) > 0 && (end.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
      NoteGone("the display server closed the connection");
  }
  if (gone && !windowsEnded) {
    windowsEnded = true;
    EndEveryWindow();
  }
  return gone;
}

bool DisplayGone() { return gone; }

}  // namespace sorvela::forms::gtk
