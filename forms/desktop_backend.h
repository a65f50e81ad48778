// What the desktop backend (libsorvela_forms_gtk, loaded only when there is a display) offers
// the forms library: native windows for forms and modal message dialogs. Loading GTK costs a
// headless start far more than the host itself, so the library links none of it.
//
// Every function runs on the desktop thread, the thread that started the backend.
#pragma once

#include <sorvela/platform.h>

#include <cstddef>

namespace sorvela::forms {

struct DesktopBackend {
  // What runs, for the debug channel ("GTK 4.8.3 on X11 display :99").
  const char *description;

  // A top-level window for the form window `form`, hidden, with `title` (UTF-8). The window
  // manager's close request posts WM_CLOSE to `form`. Null when it cannot be made.
  void *(*create_window)(HWND form, const char *title, int width, int height);
  void (*set_title)(void *window, const char *title);
  void (*show)(void *window, bool show);
  void (*destroy)(void *window);

  // Shows a modal message dialog and returns at once; *closed becomes true when the user has
  // dismissed it (while the caller's loop serves the desktop). Null when it cannot be made.
  void *(*open_message_box)(const char *text, const char *caption, bool *closed);
  void (*close_message_box)(void *box);
};

// What the forms library offers the backend about the display's end.
struct DesktopHost {
  // The display has gone: an outside request to end, like a signal. The backend then closes
  // the windows, and the application ends in its normal order.
  void (*display_gone)();
  // The toolkit met the display's end inside a call and will end the process itself: the
  // application's exit runs now (when it runs at all), then the process ends with 0. Never returns.
  void (*end_now)();
};

// The backend's one export: starts the toolkit on the calling thread and hooks its event loop
// into the thread's message-aware waits. Null when it cannot start, with the reason in `why`.
using DesktopBackendStart = const DesktopBackend *(*)(const DesktopHost *host, char *why, size_t whySize);
inline constexpr char kDesktopBackendStart[] = "SorvelaDesktopBackendStart";
inline constexpr char kDesktopBackendFile[] = "libsorvela_forms_gtk.so";

}  // namespace sorvela::forms
