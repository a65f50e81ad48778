// The desktop backend's entry (desktop_backend.h): starts GTK 4 on the calling thread.
#include "forms/desktop_backend.h"

#include "display_connection.h"
#include "identity.h"
#include "main_context_source.h"
#include "message_dialog.h"
#include "window.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace sorvela::forms;

extern "C" __attribute__((visibility("default"))) const DesktopBackend *SorvelaDesktopBackendStart(
    const DesktopHost *host, char *why, size_t whySize) {
  gtk::NameTheProgram();
  // Forms are plain windows, which GTK's cairo renderer draws as well as its GL one; opening
  // GL (the driver, and with Mesa the compiler behind it) costs a start more than everything
  // else together. Whoever names a renderer or sets GTK's debug flags gets GTK's own choice.
  const bool withoutGl = getenv("GSK_RENDERER") == nullptr && getenv("GDK_DEBUG") == nullptr;
  if (withoutGl) setenv("GDK_DEBUG", "gl-disable", 1);
  const bool started = gtk_init_check();
  // Read while the display opens only; the processes the host starts do not inherit it.
  if (withoutGl) unsetenv("GDK_DEBUG");
  if (!started) {
    std::snprintf(why, whySize, "the display cannot be opened");
    return nullptr;
  }
  if (!gtk::ServeMainContext(why, whySize)) return nullptr;
  GdkDisplay *display = gdk_display_get_default();
  // GTK tries GL first and says so when GL is off; its renderer hook on the display names the
  // cairo renderer straight away, without an environment variable the host's children inherit.
  if (withoutGl) g_object_set_data(G_OBJECT(display), "gsk-renderer", const_cast<char *>("cairo"));
  gtk::GiveWindowsTheIcon();
  gtk::WatchDisplayConnection(display, host);
  static const std::string description =
      "GTK " + std::to_string(gtk_get_major_version()) + "." + std::to_string(gtk_get_minor_version()) + "." +
      std::to_string(gtk_get_micro_version()) + " on " + G_OBJECT_TYPE_NAME(display) + " " +
      gdk_display_get_name(display) + (withoutGl ? ", drawn without GL" : "");
  static const DesktopBackend backend{
      description.c_str(), &gtk::CreateWindow,      &gtk::SetTitle,           &gtk::Show,
      &gtk::Destroy,       &gtk::OpenMessageDialog, &gtk::CloseMessageDialog,
  };
  return &backend;
}
