// The X server's errors about resources that do not exist, caught before any error handler.
#pragma once

#include <X11/Xlib.h>

namespace sorvela::forms::gtk {

// Whether an error about a resource that does not exist (BadWindow, BadPixmap, BadDrawable) is
// to be dropped.
using ResourceErrorFilter = bool (*)(int errorCode, XID resource);

// Xlib turns an error from the wire into an event through per-code hooks before any handler
// sees it. GDK swaps the process-wide handler in and out around its error traps, and an error
// it did not trap ends the process; this hook is not swapped. Errors `drop` declines go on as
// before, to GDK's traps and handler.
void DropResourceErrors(Display *display, ResourceErrorFilter drop);

}  // namespace sorvela::forms::gtk
