// The painting half (gdi.h, window_surface.h). A window's surface and the paint in progress
// live here, keyed by the window's handle; fonts are plain records.
#include <sorvela/posix/window_surface.h>

#include "text.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

namespace {

struct Font {
  LOGFONTW description;
  bool stock;
};

// One for each paint in progress, and one that draws nothing for a window without a surface.
struct DeviceContext {
  SOR_WINDOW_SURFACE surface{};
  void *canvas = nullptr;
  HWND window = nullptr;
  COLORREF textColor = RGB(0, 0, 0);
  int backgroundMode = OPAQUE;
  Font *font = nullptr;
};

struct Surface {
  SOR_WINDOW_SURFACE callbacks{};
  int width = 0;
  int height = 0;
  DeviceContext *painting = nullptr;  // during SorPaintWindow
};

std::mutex surfacesLock;
std::unordered_map<HWND, Surface> surfaces;

LOGFONTW MessageFont(UINT dpi) {
  LOGFONTW font{};
  font.lfHeight = -MulDiv(9, static_cast<int>(dpi), 72);  // 9 points
  font.lfWeight = FW_NORMAL;
  const char16_t face[] = u"Sans";
  std::memcpy(font.lfFaceName, face, sizeof face);
  return font;
}

Font stockGuiFont{MessageFont(USER_DEFAULT_SCREEN_DPI), true};

Surface *SurfaceOf(HWND window) {
  std::lock_guard<std::mutex> guard(surfacesLock);
  const auto found = surfaces.find(window);
  return found == surfaces.end() ? nullptr : &found->second;
}

DeviceContext *ContextOf(HDC dc) { return reinterpret_cast<DeviceContext *>(dc); }

}  // namespace

SOR_PLATFORM_API BOOL WINAPI SorSetWindowSurface(HWND hWnd, const SOR_WINDOW_SURFACE *surface) {
  if (GetWindowThreadProcessId(hWnd, nullptr) != GetCurrentThreadId()) {
    SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(surfacesLock);
  if (surface == nullptr)
    surfaces.erase(hWnd);
  else
    surfaces[hWnd].callbacks = *surface;
  return TRUE;
}

SOR_PLATFORM_API BOOL WINAPI SorPaintWindow(HWND hWnd, void *canvas, int width, int height) {
  Surface *surface = SurfaceOf(hWnd);
  if (surface == nullptr) return FALSE;
  DeviceContext context;
  context.surface = surface->callbacks;
  context.canvas = canvas;
  context.window = hWnd;
  context.font = &stockGuiFont;
  surface->width = width;
  surface->height = height;
  surface->painting = &context;
  SendMessageW(hWnd, WM_PAINT, 0, 0);
  // The window may have gone while it painted.
  if (Surface *still = SurfaceOf(hWnd)) still->painting = nullptr;
  return TRUE;
}

SOR_PLATFORM_API HDC WINAPI BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint) {
  // A paint asked for outside SorPaintWindow draws nothing, as does a window without a surface.
  static thread_local DeviceContext nowhere;
  nowhere = DeviceContext{};
  nowhere.font = &stockGuiFont;
  Surface *surface = SurfaceOf(hWnd);
  DeviceContext *context = surface != nullptr && surface->painting != nullptr ? surface->painting : &nowhere;
  if (lpPaint != nullptr) {
    *lpPaint = PAINTSTRUCT{};
    lpPaint->hdc = reinterpret_cast<HDC>(context);
    GetClientRect(hWnd, &lpPaint->rcPaint);
  }
  return reinterpret_cast<HDC>(context);
}

SOR_PLATFORM_API BOOL WINAPI EndPaint(HWND, const PAINTSTRUCT *) { return TRUE; }

SOR_PLATFORM_API BOOL WINAPI InvalidateRect(HWND hWnd, const RECT *, BOOL) {
  if (!IsWindow(hWnd)) return FALSE;
  SOR_WINDOW_SURFACE callbacks{};
  if (Surface *surface = SurfaceOf(hWnd)) callbacks = surface->callbacks;
  if (callbacks.invalidate != nullptr) callbacks.invalidate(callbacks.context);
  return TRUE;
}

SOR_PLATFORM_API BOOL WINAPI GetClientRect(HWND hWnd, LPRECT lpRect) {
  if (lpRect == nullptr || !IsWindow(hWnd)) return FALSE;
  *lpRect = RECT{};
  if (Surface *surface = SurfaceOf(hWnd)) *lpRect = RECT{0, 0, surface->width, surface->height};
  return TRUE;
}

// The toolkit scales what it draws itself; to a window, a pixel is a pixel at the usual DPI.
SOR_PLATFORM_API UINT WINAPI GetDpiForWindow(HWND hwnd) { return IsWindow(hwnd) ? USER_DEFAULT_SCREEN_DPI : 0; }

SOR_PLATFORM_API LRESULT WINAPI CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam,
                                                LPARAM lParam) {
  return lpPrevWndFunc != nullptr ? lpPrevWndFunc(hWnd, Msg, wParam, lParam) : 0;
}

SOR_PLATFORM_API int WINAPI DrawTextW(HDC hdc, LPCWSTR lpchText, int cchText, LPRECT lprc, UINT format) {
  DeviceContext *context = ContextOf(hdc);
  if (context == nullptr || lpchText == nullptr || lprc == nullptr) return 0;
  size_t length = 0;
  if (cchText < 0)
    while (lpchText[length] != 0) ++length;
  else
    length = static_cast<size_t>(cchText);
  const LONG lineHeight = -context->font->description.lfHeight;
  if (context->canvas == nullptr || context->surface.draw_text == nullptr) return lineHeight;
  const std::u16string line(lpchText, length);
  const std::string text = sorvela::platform::utf8_from_utf16(line.c_str());
  return context->surface.draw_text(context->surface.context, context->canvas, text.c_str(), lprc, format,
                                    context->textColor, &context->font->description);
}

SOR_PLATFORM_API HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h) {
  DeviceContext *context = ContextOf(hdc);
  if (context == nullptr || h == nullptr) return nullptr;
  Font *previous = context->font;
  context->font = static_cast<Font *>(h);  // fonts are the only objects of this subset
  return previous;
}

SOR_PLATFORM_API COLORREF WINAPI SetTextColor(HDC hdc, COLORREF color) {
  DeviceContext *context = ContextOf(hdc);
  if (context == nullptr) return 0xFFFFFFFFu;  // CLR_INVALID
  const COLORREF previous = context->textColor;
  context->textColor = color;
  return previous;
}

SOR_PLATFORM_API int WINAPI SetBkMode(HDC hdc, int mode) {
  DeviceContext *context = ContextOf(hdc);
  if (context == nullptr) return 0;
  const int previous = context->backgroundMode;
  context->backgroundMode = mode;
  return previous;
}

SOR_PLATFORM_API HFONT WINAPI CreateFontIndirectW(const LOGFONTW *lplf) {
  if (lplf == nullptr) return nullptr;
  return reinterpret_cast<HFONT>(new Font{*lplf, false});
}

SOR_PLATFORM_API BOOL WINAPI DeleteObject(HGDIOBJ ho) {
  auto *font = static_cast<Font *>(ho);
  if (font == nullptr || font->stock) return FALSE;
  delete font;
  return TRUE;
}

SOR_PLATFORM_API HGDIOBJ WINAPI GetStockObject(int i) { return i == DEFAULT_GUI_FONT ? &stockGuiFont : nullptr; }

// The light theme every desktop starts with: dark text on a light window.
SOR_PLATFORM_API DWORD WINAPI GetSysColor(int nIndex) {
  return nIndex == COLOR_WINDOW ? RGB(255, 255, 255) : RGB(0, 0, 0);
}

SOR_PLATFORM_API BOOL WINAPI SystemParametersInfoForDpi(UINT uiAction, UINT uiParam, PVOID pvParam, UINT, UINT dpi) {
  auto *metrics = static_cast<NONCLIENTMETRICSW *>(pvParam);
  if (uiAction != SPI_GETNONCLIENTMETRICS || metrics == nullptr || uiParam < sizeof *metrics) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const LOGFONTW font = MessageFont(dpi);
  *metrics = NONCLIENTMETRICSW{};
  metrics->cbSize = sizeof *metrics;
  metrics->lfCaptionFont = metrics->lfSmCaptionFont = metrics->lfMenuFont = metrics->lfStatusFont =
      metrics->lfMessageFont = font;
  return TRUE;
}

SOR_PLATFORM_API BOOL WINAPI InflateRect(LPRECT lprc, int dx, int dy) {
  if (lprc == nullptr) return FALSE;
  lprc->left -= dx;
  lprc->top -= dy;
  lprc->right += dx;
  lprc->bottom += dy;
  return TRUE;
}

SOR_PLATFORM_API int WINAPI MulDiv(int nNumber, int nNumerator, int nDenominator) {
  if (nDenominator == 0) return -1;
  const int64_t product = static_cast<int64_t>(nNumber) * nNumerator;
  int64_t result = product / nDenominator;
  // Rounded half away from zero, as Windows does.
  if (2 * std::abs(product % nDenominator) >= std::abs(static_cast<int64_t>(nDenominator)))
    result += (product < 0) != (nDenominator < 0) ? -1 : 1;
  if (result > INT32_MAX || result < INT32_MIN) return -1;
  return static_cast<int>(result);
}
