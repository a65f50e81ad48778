// GLib's default main context as the calling thread's outside event source, so the thread's
// message-aware waits run GTK's events in the one loop the host already turns.
#pragma once

#include <cstddef>

namespace sorvela::forms::gtk {

// Takes the context for the calling thread and hands it to the platform layer; false (with
// the reason in `why`) when either refuses.
bool ServeMainContext(char *why, size_t whySize);

}  // namespace sorvela::forms::gtk
