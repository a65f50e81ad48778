#include "x11_connection.h"

#include "display_connection.h"
#include "window_roles.h"
#include "x11_resource_errors.h"

#include <sorvela/platform.h>

#include <gdk/x11/gdkx.h>

namespace sorvela::forms::gtk {

namespace {

// Set once another client has destroyed one of the host's windows: whatever GTK still asks
// about it, before or after the host learns of it, fails, and must not end the process.
bool aWindowDestroyed = false;

GtkWindow *WindowWithXid(XID xid) {
  GListModel *windows = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
    auto *window = GTK_WINDOW(g_list_model_get_item(windows, i));
    g_object_unref(window);  // the toplevel list keeps it
    GdkSurface *surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (surface != nullptr && GDK_IS_X11_SURFACE(surface) && gdk_x11_surface_get_xid(surface) == xid) return window;
  }
  return nullptr;
}

// The server's answer that one of the host's windows does not exist: it was destroyed behind
// GTK's back, whether or not its DestroyNotify has been read yet. From then on, what GTK made on
// such a window (a pixmap of its drawing) was never made either, and GTK still uses and frees it.
bool AboutAWindowGone(int errorCode, XID resource) {
  if (!aWindowDestroyed) aWindowDestroyed = errorCode != BadPixmap && WindowWithXid(resource) != nullptr;
  return aWindowDestroyed;
}

// Xlib's fatal I/O error, met inside a call to GTK (its own handler ends the process with 1).
// GTK cannot go on from there either, so the application's exit runs here and ends the process.
int OnConnectionLost(Display *) {
  EndInsideTheToolkit("the X server closed the connection");
  return 0;
}

// Another client destroyed one of the host's windows. GDK asserts on that (it aborts), so it
// never sees the event; the window ends as if closed.
gboolean OnXEvent(GdkX11Display *, gpointer event, gpointer) {
  const auto *xevent = static_cast<const XEvent *>(event);
  if (xevent->type != DestroyNotify || xevent->xdestroywindow.event != xevent->xdestroywindow.window) return FALSE;
  GtkWindow *window = WindowWithXid(xevent->xdestroywindow.window);
  if (window == nullptr) return FALSE;
  aWindowDestroyed = true;
  OutputDebugStringA("Forms: another client destroyed a window; it closes");
  EndBehindTheHostsBack(window);
  return TRUE;
}

}  // namespace

int WatchX11Connection(GdkDisplay *display) {
  if (!GDK_IS_X11_DISPLAY(display)) return -1;
  Display *xdisplay = gdk_x11_display_get_xdisplay(display);
  XSetIOErrorHandler(&OnConnectionLost);
  DropResourceErrors(xdisplay, &AboutAWindowGone);
  g_signal_connect(display, "xevent", G_CALLBACK(OnXEvent), nullptr);
  return ConnectionNumber(xdisplay);
}

}  // namespace sorvela::forms::gtk
