// The desktop backend's entry (desktop_backend.h): starts GTK 4 on the calling thread.
#include "desktop_backend.h"

#include "main_context_source.h"
#include "message_dialog.h"
#include "window.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <string>

using namespace sorvela::forms;

extern "C" __attribute__((visibility("default"))) const DesktopBackend *SorvelaDesktopBackendStart(char *why,
                                                                                                   size_t whySize) {
  if (!gtk_init_check()) {
    std::snprintf(why, whySize, "the display cannot be opened");
    return nullptr;
  }
  if (!gtk::ServeMainContext(why, whySize)) return nullptr;
  // The icon the desktop entry installs.
  gtk_window_set_default_icon_name("zephan");
  GdkDisplay *display = gdk_display_get_default();
  static const std::string description = "GTK " + std::to_string(gtk_get_major_version()) + "." +
                                         std::to_string(gtk_get_minor_version()) + "." +
                                         std::to_string(gtk_get_micro_version()) + " on " +
                                         G_OBJECT_TYPE_NAME(display) + " " + gdk_display_get_name(display);
  static const DesktopBackend backend{
      description.c_str(), &gtk::CreateWindow,      &gtk::SetTitle,          &gtk::Show, &gtk::Destroy,
      &gtk::OpenMessageDialog, &gtk::CloseMessageDialog,
  };
  return &backend;
}
