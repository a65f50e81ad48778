// The platform half of Form's window: what its window class carries, the messages that only
// one platform sends, and the native window that shows it.
#pragma once

#include <sorvela/platform.h>

namespace sorvela::forms {

// Fills in the class's look (icon, cursor, background) before it is registered.
void PlatformFormClass(WNDCLASSW &windowClass);

// True when the platform has handled `message` for a form's window, with its answer in `result`.
bool PlatformFormMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT &result);

// The native window that shows a form. On Windows that is the form's own window. On Linux
// with a desktop it is a GtkWindow that follows the form's window (title, shown or hidden,
// destroyed with it) and turns the window manager's close request into WM_CLOSE; headless
// there is none (null). Called on the form's thread, from its window procedure.
void *CreateFormView(HWND form, const WCHAR *title);
void SetFormViewTitle(void *view, const WCHAR *title);
void ShowFormView(void *view, bool show);
void DestroyFormView(void *view);

}  // namespace sorvela::forms
