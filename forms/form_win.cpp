#include "form_platform.h"

namespace sorvela::forms {

void PlatformFormClass(WNDCLASSW &windowClass) {
  // The executable's own icon (its first icon resource) where it has one; the small icon of
  // the title bar and the task bar comes from the same resource.
  windowClass.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
  if (windowClass.hIcon == nullptr) windowClass.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
  windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  // The system's window colour, so a form nobody draws in looks like an empty window.
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
  windowClass.style |= CS_HREDRAW | CS_VREDRAW;
}

bool PlatformFormMessage(HWND hwnd, UINT message, WPARAM, LPARAM lParam, LRESULT &result) {
  if (message != WM_DPICHANGED) return false;
  // Moved to a monitor of another scale: take the size the system suggests for it.
  const RECT *suggested = reinterpret_cast<const RECT *>(lParam);
  SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
               suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
  result = 0;
  return true;
}

// The form's own window is the native one: it carries its title and visibility itself.
void *CreateFormView(HWND form, const WCHAR *) { return form; }
void SetFormViewTitle(void *, const WCHAR *) {}
void ShowFormView(void *, bool) {}
void DestroyFormView(void *) {}

}  // namespace sorvela::forms
