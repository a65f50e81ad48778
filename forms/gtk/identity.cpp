#include "identity.h"

#include <gtk/gtk.h>

namespace sorvela::forms::gtk {

namespace {
// Where the backend's built-in resources keep the icon, laid out as an icon theme.
constexpr char kIconResources[] = "/org/sorvela/zephan/icons";
}  // namespace

void NameTheProgram() { g_set_prgname(kDesktopName); }

void GiveWindowsTheIcon() {
  gtk_icon_theme_add_resource_path(gtk_icon_theme_get_for_display(gdk_display_get_default()), kIconResources);
  gtk_window_set_default_icon_name(kDesktopName);
}

}  // namespace sorvela::forms::gtk
