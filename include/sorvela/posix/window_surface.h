/*
 * Where a window's paints go (Linux only): a desktop toolkit that shows a window of this layer
 * gives it a surface. The toolkit asks the window to paint when it draws (SorPaintWindow, with
 * its own canvas, a cairo context for GTK), and the window's WM_PAINT then draws on that canvas
 * through the surface's callbacks; InvalidateRect asks the toolkit for such a draw.
 *
 * Everything happens on the window's thread.
 */
#ifndef SORVELA_POSIX_WINDOW_SURFACE_H
#define SORVELA_POSIX_WINDOW_SURFACE_H

#include "gdi.h"

SOR_BEGIN_C

typedef struct SOR_WINDOW_SURFACE {
  /* The window wants to be painted again. */
  void(CALLBACK *invalidate)(void *context);
  /* Draws one line of UTF-8 text in `rect` (DT_* format) with `color` and `font` on `canvas`;
     answers the height of the line. */
  int(CALLBACK *draw_text)(void *context, void *canvas, const char *text, const RECT *rect, UINT format, COLORREF color,
                           const LOGFONTW *font);
  void *context;
} SOR_WINDOW_SURFACE;

/* Gives `hWnd` (copied) `surface`, replacing an earlier one; null takes it away. FALSE when the
   window is not the calling thread's. */
SOR_PLATFORM_API BOOL WINAPI SorSetWindowSurface(HWND hWnd, const SOR_WINDOW_SURFACE *surface);
/* Paints the window onto `canvas`, `width` by `height` pixels: sends it WM_PAINT, in which
   BeginPaint hands out a device context that draws there. FALSE without a surface. */
SOR_PLATFORM_API BOOL WINAPI SorPaintWindow(HWND hWnd, void *canvas, int width, int height);

SOR_END_C

#endif
