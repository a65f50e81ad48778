// A top-level window with a title. Modules create the main window as a Form (or a class
// derived from it) on the main thread; Application::Run shows it and runs until it closes.
//
// A Form belongs to the thread that created it, which runs its messages. From another thread
// Text, SetText and Show wait until that thread has run them (as any Win32 window does) and
// Close only posts the request. Closing destroys the window; the object stays valid
// (IsOpen() is then false), and its destructor destroys a window that is still open.
//
// The native window: on a Linux desktop a form is shown by a GtkWindow (GTK 4), which the
// module may fill with its own widgets; closing it from the window manager closes the form in
// the usual way (WM_CLOSE, then the window is destroyed). Without a display the form is only a
// window of the platform layer and has no native window.
#pragma once

#include <sorvela/forms/export.h>
#include <sorvela/platform.h>

#include <atomic>
#include <string>

namespace sorvela::forms {

class SORVELA_FORMS_API Form {
 public:
  explicit Form(const std::string &text = {});
  virtual ~Form();
  Form(const Form &) = delete;
  Form &operator=(const Form &) = delete;

  // The title, UTF-8.
  std::string Text() const;
  void SetText(const std::string &text);

  void Show();
  // On the owning thread closes at once (the window gets WM_CLOSE and is destroyed); from
  // another thread posts WM_CLOSE and returns.
  void Close();

  // False when the window could not be created or has been destroyed.
  bool IsOpen() const;
  HWND Handle() const { return handle_.load(); }

  // What the user sees: on Linux the GtkWindow* (cast it; a module that adds widgets links
  // GTK 4 itself and uses it on the form's thread only), null when headless; on Windows the
  // form's HWND. Null once the form is closed. Destroying it is the form's job, not the module's.
  void *NativeWindow() const;

 private:
  friend struct FormWindowClass;
  std::atomic<HWND> handle_{nullptr};
  std::atomic<void *> view_{nullptr};
};

}  // namespace sorvela::forms
