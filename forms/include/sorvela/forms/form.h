// A top-level window with a title. Modules create the main window as a Form (or a class
// derived from it) on the main thread; Application::Run shows it and runs until it closes.
//
// A Form belongs to the thread that created it, which runs its messages. From another thread
// Text, SetText and Show wait until that thread has run them (as any Win32 window does) and
// Close only posts the request. Closing destroys the window; the object stays valid
// (IsOpen() is then false), and its destructor destroys a window that is still open.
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

 private:
  friend struct FormWindowClass;
  std::atomic<HWND> handle_{nullptr};
};

}  // namespace sorvela::forms
