// The display's end as the host meets it: the X server or the Wayland compositor going away
// (the end of a session, a crash, xkill) and, on X, another client destroying one of the host's
// windows. GTK would end the process on the spot (status 1, or an abort on the destroyed
// window); the host instead stops using the display and closes its windows, so the application
// ends in its normal order and with its normal status.
#pragma once

#include "forms/desktop_backend.h"

#include <gtk/gtk.h>

namespace sorvela::forms::gtk {

// Once the display is open: takes over the toolkit's handling of the connection's end, which
// it reports to `host`.
void WatchDisplayConnection(GdkDisplay *display, const DesktopHost *host);

// Looks at the connection (without reading from it) before GLib's main context is turned, so
// GTK never meets a dead connection itself. The first time it is found gone, every window is
// ended behind the host's back (window_roles.h). True from then on.
bool DisplayConnectionEnded();

// True once the connection has been found gone: nothing may call GTK about a window any more.
bool DisplayGone();

// The connection's end met inside a call to GTK, which cannot go on: the application's exit
// runs now and the process ends. Never returns.
void EndInsideTheToolkit(const char *why);

}  // namespace sorvela::forms::gtk
