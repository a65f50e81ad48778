// A form's own drawing inside its GtkWindow: the window's content is a drawing area whose
// draws are the form window's paints (WM_PAINT, through the platform's device contexts), so a
// module draws in its form as it does on Windows. A module that puts widgets of its own into
// the window replaces the area.
#pragma once

#include <sorvela/platform.h>

#include <gtk/gtk.h>

namespace sorvela::forms::gtk {

void PaintFormInto(GtkWindow *window, HWND form);
// Before the window goes: the form's paints no longer reach it (the area goes with the window).
void StopPainting(HWND form);

}  // namespace sorvela::forms::gtk
