// What each of the host's GTK windows stands for, so that a window ended behind the host's
// back (the display gone, another client destroying it) ends the way its owner expects.
#pragma once

#include <sorvela/platform.h>

#include <gtk/gtk.h>

namespace sorvela::forms::gtk {

// The form window a GtkWindow shows.
void SetFormOf(GtkWindow *window, HWND form);
HWND FormOf(GtkWindow *window);
// The flag a message box's loop waits on.
void SetClosedFlagOf(GtkWindow *window, bool *closed);

// A form is asked to close (WM_CLOSE, the window manager's close), a message box counts as
// dismissed; any other window is left alone. Calls nothing that reaches the display.
void EndBehindTheHostsBack(GtkWindow *window);

}  // namespace sorvela::forms::gtk
