// Whether forms and message boxes on Linux have a desktop behind them.
//
// Decided once, by the first call on the process's main thread (the host makes it at start,
// in Application::EnableVisualStyles): with a display (WAYLAND_DISPLAY or DISPLAY) the GTK 4
// backend is loaded and started, and GLib's main context is served by the thread's message-
// aware waits; without one, or when GTK cannot start, forms run headless as platform windows
// and message boxes are lines on standard error. The decision is written on the debug channel.
#pragma once

#include "desktop_backend.h"

namespace sorvela::forms {

// The backend when the calling thread is the desktop thread (the main thread, with a desktop);
// null everywhere else.
const DesktopBackend *Desktop();

}  // namespace sorvela::forms
