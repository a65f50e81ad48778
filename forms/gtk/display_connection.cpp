#include "display_connection.h"

#include "window_roles.h"
#include "x11_connection.h"

#include <sorvela/platform.h>

#include <poll.h>

#include <string>

#ifdef GDK_WINDOWING_WAYLAND
#  include <gdk/wayland/gdkwayland.h>
#endif

namespace sorvela::forms::gtk {

namespace {

const DesktopHost *host = nullptr;
int connection = -1;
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
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) connection = wl_display_get_fd(gdk_wayland_display_get_wl_display(display));
#endif
}

void EndInsideTheToolkit(const char *why) {
  NoteGone(why);
  OutputDebugStringA(
      (std::string("Forms: the display is gone (") + reason + ") inside a call to GTK; the application ends now")
          .c_str());
  host->end_now();
}

bool DisplayConnectionEnded() {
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
