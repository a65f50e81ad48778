#include "message_dialog.h"

#include "display_connection.h"
#include "valid_text.h"
#include "window_roles.h"

#include <gtk/gtk.h>

namespace sorvela::forms::gtk {

namespace {

// Whoever ends the box (its OK button, the window manager's close, anyone destroying it), the
// loop waiting on it ends: a destroyed window is unrealized first.
void OnGone(GtkWidget *, gpointer closed) { *static_cast<bool *>(closed) = true; }

void OnOk(GtkButton *, gpointer box) { gtk_window_close(GTK_WINDOW(box)); }

// A shown window of the application, so the box sits on top of it; none at start-up.
GtkWindow *ShownWindow() {
  GListModel *windows = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
    auto *window = GTK_WINDOW(g_list_model_get_item(windows, i));
    g_object_unref(window);  // the toplevel list keeps it
    if (gtk_widget_get_visible(GTK_WIDGET(window))) return window;
  }
  return nullptr;
}

GtkWidget *Content(GtkWidget *box, const char *text) {
  GtkWidget *column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 18);
  for (auto side : {&gtk_widget_set_margin_top, &gtk_widget_set_margin_bottom, &gtk_widget_set_margin_start,
                    &gtk_widget_set_margin_end})
    side(column, 18);
  GtkWidget *label = gtk_label_new(ValidText(text).c_str());  // plain text, never markup
  gtk_label_set_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  gtk_label_set_selectable(GTK_LABEL(label), TRUE);
  gtk_box_append(GTK_BOX(column), label);
  GtkWidget *ok = gtk_button_new_with_mnemonic("_OK");
  gtk_widget_set_halign(ok, GTK_ALIGN_END);
  g_signal_connect(ok, "clicked", G_CALLBACK(OnOk), box);
  gtk_box_append(GTK_BOX(column), ok);
  gtk_window_set_default_widget(GTK_WINDOW(box), ok);
  return column;
}

}  // namespace

// A window of its own rather than GtkMessageDialog: a dialog without a parent, as every box
// before the main window is, makes GTK complain on standard error.
void *OpenMessageDialog(const char *text, const char *caption, bool *closed) {
  if (DisplayGone()) return nullptr;
  GtkWidget *box = gtk_window_new();
  if (box == nullptr) return nullptr;
  g_object_ref(box);  // so closing it after someone else destroyed it stays safe
  gtk_window_set_title(GTK_WINDOW(box), ValidText(caption).c_str());
  gtk_window_set_resizable(GTK_WINDOW(box), FALSE);
  if (GtkWindow *parent = ShownWindow()) {
    gtk_window_set_transient_for(GTK_WINDOW(box), parent);
    gtk_window_set_modal(GTK_WINDOW(box), TRUE);
  }
  gtk_window_set_child(GTK_WINDOW(box), Content(box, text));
  // Escape dismisses it, as it does a dialog.
  GtkEventController *keys = gtk_shortcut_controller_new();
  gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(keys),
                                       gtk_shortcut_new(gtk_keyval_trigger_new(GDK_KEY_Escape, GdkModifierType(0)),
                                                        gtk_named_action_new("window.close")));
  gtk_widget_add_controller(box, keys);
  SetClosedFlagOf(GTK_WINDOW(box), closed);
  g_signal_connect(box, "unrealize", G_CALLBACK(OnGone), closed);
  g_signal_connect(box, "destroy", G_CALLBACK(OnGone), closed);
  gtk_window_present(GTK_WINDOW(box));
  return box;
}

void CloseMessageDialog(void *dialog) {
  if (DisplayGone()) return;  // left as it is, like every window once the display is gone
  auto *window = GTK_WINDOW(dialog);
  g_signal_handlers_disconnect_matched(window, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr, reinterpret_cast<gpointer>(&OnGone),
                                       nullptr);
  gtk_window_destroy(window);
  g_object_unref(window);
}

}  // namespace sorvela::forms::gtk
