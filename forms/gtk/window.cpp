#include "window.h"

#include "display_connection.h"
#include "valid_text.h"
#include "window_painting.h"
#include "window_roles.h"

#include <gtk/gtk.h>

namespace sorvela::forms::gtk {

namespace {

// The window manager's close goes the form's way: WM_CLOSE, then the form destroys the window.
gboolean OnCloseRequest(GtkWindow *, gpointer form) {
  PostMessageW(static_cast<HWND>(form), WM_CLOSE, 0, 0);
  // TRUE stops GTK's default handler, which would destroy the window before the form has seen
  // WM_CLOSE.
  return TRUE;
}

}  // namespace

void *CreateWindow(HWND form, const char *title, int width, int height) {
  if (DisplayGone()) return nullptr;
  GtkWidget *window = gtk_window_new();
  if (window == nullptr) return nullptr;
  gtk_window_set_title(GTK_WINDOW(window), ValidText(title).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  g_signal_connect(window, "close-request", G_CALLBACK(OnCloseRequest), form);
  SetFormOf(GTK_WINDOW(window), form);
  PaintFormInto(GTK_WINDOW(window), form);
  return window;
}

// Once the display is gone a window is left as it is: GTK would reach for the dead connection.
void SetTitle(void *window, const char *title) {
  if (!DisplayGone()) gtk_window_set_title(GTK_WINDOW(window), ValidText(title).c_str());
}

void Show(void *window, bool show) {
  if (DisplayGone()) return;
  if (show)
    gtk_window_present(GTK_WINDOW(window));
  else
    gtk_widget_hide(GTK_WIDGET(window));
}

void Destroy(void *window) {
  StopPainting(FormOf(GTK_WINDOW(window)));
  if (!DisplayGone()) gtk_window_destroy(GTK_WINDOW(window));
}

}  // namespace sorvela::forms::gtk
