// The GtkWindow behind a form (form_platform.h).
#pragma once

#include <sorvela/platform.h>

namespace sorvela::forms::gtk {

void *CreateWindow(HWND form, const char *title, int width, int height);
void SetTitle(void *window, const char *title);
void Show(void *window, bool show);
void Destroy(void *window);

}  // namespace sorvela::forms::gtk
