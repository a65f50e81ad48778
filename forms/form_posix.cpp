#include "form_platform.h"

#include "desktop_posix.h"
#include "utf8.h"

#include <string>

namespace sorvela::forms {

// Windows of the Win32 subset carry no look of their own and get no platform messages.
void PlatformFormClass(WNDCLASSW &) {}

bool PlatformFormMessage(HWND, UINT, WPARAM, LPARAM, LRESULT &) { return false; }

namespace {

// A form has no size in this API; its desktop window opens at one that fits small screens,
// and the user or the module (through the native window) may change it.
constexpr int kDefaultWidth = 800;
constexpr int kDefaultHeight = 600;

std::string Utf8(const WCHAR *text) {
  size_t length = 0;
  while (text != nullptr && text[length] != 0) ++length;
  return WideToUtf8(text, length);
}

}  // namespace

void *CreateFormView(HWND form, const WCHAR *title) {
  const DesktopBackend *desktop = Desktop();
  return desktop ? desktop->create_window(form, Utf8(title).c_str(), kDefaultWidth, kDefaultHeight) : nullptr;
}

void SetFormViewTitle(void *view, const WCHAR *title) {
  if (const DesktopBackend *desktop = Desktop()) desktop->set_title(view, Utf8(title).c_str());
}

void ShowFormView(void *view, bool show) {
  if (const DesktopBackend *desktop = Desktop()) desktop->show(view, show);
}

void DestroyFormView(void *view) {
  if (const DesktopBackend *desktop = Desktop()) desktop->destroy(view);
}

}  // namespace sorvela::forms
