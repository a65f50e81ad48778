// The line is drawn by the form's window itself, through a window procedure put in front of
// the form's own: in the message font at the window's DPI, in the system's text colour.
#include "status_line.h"

#include <sorvela/platform.h>

#include <string>

namespace {

// Null until the first ShowStatusLine and again after WM_NCDESTROY; while set, formProcedure holds
// the procedure that this window had before.
HWND window = nullptr;
WNDPROC formProcedure = nullptr;
std::basic_string<WCHAR> line;
HFONT font = nullptr;

std::basic_string<WCHAR> Wide(const std::string &text) {
  if (text.empty()) return {};
  // The explicit length means size counts no terminating zero, so the string is filled exactly; a
  // failed conversion gives an empty line.
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::basic_string<WCHAR> wide(static_cast<size_t>(size > 0 ? size : 0), WCHAR{});
  if (size > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

void DropFont() {
  if (font != nullptr) DeleteObject(font);
  font = nullptr;
}

HFONT Font(HWND hwnd) {
  if (font != nullptr) return font;
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  // On failure font stays null: Draw falls back to the stock GUI font, and the next call tries
  // again.
  if (SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, GetDpiForWindow(hwnd)))
    font = CreateFontIndirectW(&metrics.lfMessageFont);
  return font;
}

void Draw(HWND hwnd, HDC dc) {
  RECT area;
  GetClientRect(hwnd, &area);
  // 12 pixels at 96 DPI, so 18 at 144 DPI.
  const int margin = MulDiv(12, static_cast<int>(GetDpiForWindow(hwnd)), 96);
  InflateRect(&area, -margin, -margin);
  const HGDIOBJ previous = SelectObject(dc, Font(hwnd) != nullptr ? Font(hwnd) : GetStockObject(DEFAULT_GUI_FONT));
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  SetBkMode(dc, TRANSPARENT);
  DrawTextW(dc, line.c_str(), static_cast<int>(line.size()), &area, DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
  // Deselects the cached font, which DropFont may delete later.
  SelectObject(dc, previous);
}

LRESULT CALLBACK StatusLineProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(hwnd, &paint);
      Draw(hwnd, dc);
      EndPaint(hwnd, &paint);
      return 0;
    }
    case WM_PRINTCLIENT:
      // The form paints first, so the line lands on top of its content.
      CallWindowProcW(formProcedure, hwnd, message, wParam, lParam);
      Draw(hwnd, reinterpret_cast<HDC>(wParam));
      return 0;
    case WM_DPICHANGED:
      // The next Draw creates the font again at the new DPI.
      DropFont();
      break;
    case WM_NCDESTROY: {
      // Copied so the last message still reaches the form's procedure after the state is reset.
      const WNDPROC own = formProcedure;
      SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(own));
      window = nullptr;
      DropFont();
      return CallWindowProcW(own, hwnd, message, wParam, lParam);
    }
  }
  return CallWindowProcW(formProcedure, hwnd, message, wParam, lParam);
}

}  // namespace

void ShowStatusLine(sorvela::forms::Form &form, const std::string &text) {
  HWND hwnd = form.Handle();
  if (hwnd == nullptr) return;
  // Hooking the same window twice would store StatusLineProcedure as its own predecessor and
  // recurse without end.
  if (window != hwnd) {
    window = hwnd;
    formProcedure = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&StatusLineProcedure)));
  }
  line = Wide(text);
  // TRUE erases the background; the text is drawn transparently, so the old line would otherwise
  // show through.
  InvalidateRect(hwnd, nullptr, TRUE);
}
