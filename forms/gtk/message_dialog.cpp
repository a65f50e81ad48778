#include "message_dialog.h"

#include "valid_text.h"

#include <gtk/gtk.h>

namespace sorvela::forms::gtk {

namespace {

void OnResponse(GtkDialog *, int, gpointer closed) { *static_cast<bool *>(closed) = true; }

// Whoever destroys the dialog (the toolkit, at the end of a parent), the loop waiting on it ends.
void OnDestroy(GtkWidget *, gpointer closed) { *static_cast<bool *>(closed) = true; }

// A shown window of the application, so the dialog sits on top of it; none at start-up.
GtkWindow *ShownWindow() {
  GListModel *windows = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
    auto *window = GTK_WINDOW(g_list_model_get_item(windows, i));
    g_object_unref(window);  // the toplevel list keeps it
    if (gtk_widget_get_visible(GTK_WIDGET(window))) return window;
  }
  return nullptr;
}

}  // namespace

void *OpenMessageDialog(const char *text, const char *caption, bool *closed) {
  // OK and no icon, as the host's message boxes are; the text is never a format.
  GtkWidget *dialog = gtk_message_dialog_new(ShownWindow(), GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER, GTK_BUTTONS_OK, "%s",
                                             ValidText(text).c_str());
  if (dialog == nullptr) return nullptr;
  g_object_ref(dialog);  // so closing it after someone else destroyed it stays safe
  gtk_window_set_title(GTK_WINDOW(dialog), ValidText(caption).c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(OnResponse), closed);
  g_signal_connect(dialog, "destroy", G_CALLBACK(OnDestroy), closed);
  gtk_window_present(GTK_WINDOW(dialog));
  return dialog;
}

void CloseMessageDialog(void *dialog) {
  auto *window = GTK_WINDOW(dialog);
  g_signal_handlers_disconnect_matched(window, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                       reinterpret_cast<gpointer>(&OnDestroy), nullptr);
  gtk_window_destroy(window);
  g_object_unref(window);
}

}  // namespace sorvela::forms::gtk
