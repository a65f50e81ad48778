#include "display_connection.h"

#include "window_roles.h"

#include <sorvela/platform.h>

#include <poll.h>

#include <string>

#ifdef GDK_WINDOWING_X11
#  include <gdk/x11/gdkx.h>
#endif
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

#ifdef GDK_WINDOWING_X11
// Xlib's fatal I/O error, met inside a call to GTK (its own handler ends the process with 1).
// GTK cannot go on from there either, so the application's exit runs here and ends the process.
int OnXConnectionError(Display *) {
  NoteGone("the X server closed the connection");
  OutputDebugStringA(
      (std::string("Forms: the display is gone (") + reason + ") inside a call to GTK; the application ends now")
          .c_str());
  host->end_now();
  return 0;
}

GtkWindow *WindowWithXid(Window xid) {
  GListModel *windows = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
    auto *window = GTK_WINDOW(g_list_model_get_item(windows, i));
    g_object_unref(window);
    GdkSurface *surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (surface != nullptr && GDK_IS_X11_SURFACE(surface) && gdk_x11_surface_get_xid(surface) == xid) return window;
  }
  return nullptr;
}

// Another client destroyed one of the host's windows. GDK asserts on that (it aborts), so it
// never sees the event; the window ends as if closed, and whatever GTK still sends about the
// dead window is an X error that must not end the process either.
gboolean OnXEvent(GdkX11Display *display, gpointer event, gpointer) {
  const auto *xevent = static_cast<const XEvent *>(event);
  if (xevent->type != DestroyNotify || xevent->xdestroywindow.event != xevent->xdestroywindow.window) return FALSE;
  GtkWindow *window = WindowWithXid(xevent->xdestroywindow.window);
  if (window == nullptr) return FALSE;
  static bool trapped = false;
  // Left pushed: from here on the host is ending in order, and only what GTK does about windows
  // that no longer exist can fail.
  if (!trapped) gdk_x11_display_error_trap_push(GDK_DISPLAY(display));
  trapped = true;
  OutputDebugStringA("Forms: another client destroyed a window; it closes");
  EndBehindTheHostsBack(window);
  return TRUE;
}
#endif

}  // namespace

void WatchDisplayConnection(GdkDisplay *display, const DesktopHost *reportTo) {
  host = reportTo;
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) {
    connection = ConnectionNumber(gdk_x11_display_get_xdisplay(display));
    XSetIOErrorHandler(&OnXConnectionError);
    g_signal_connect(display, "xevent", G_CALLBACK(OnXEvent), nullptr);
  }
#endif
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) connection = wl_display_get_fd(gdk_wayland_display_get_wl_display(display));
#endif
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
