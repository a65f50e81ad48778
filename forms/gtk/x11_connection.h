// The X server's connection as the host meets it: the server going away and another client
// destroying one of the host's windows. Xlib and GDK would end the process on either (status
// 1, or an abort on the destroyed window); here the host notes it and ends in its own order.
#pragma once

#include <gtk/gtk.h>

namespace sorvela::forms::gtk {

// Takes over the connection's fatal paths when `display` is an X display; the connection's
// descriptor, or -1 for any other display.
int WatchX11Connection(GdkDisplay *display);

}  // namespace sorvela::forms::gtk
