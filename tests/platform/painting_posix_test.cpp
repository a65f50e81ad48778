// A window's paint on our layer: the toolkit's surface asks for it (SorPaintWindow), the window
// draws in WM_PAINT through BeginPaint, DrawTextW and its font and colour, and the text reaches
// the surface as UTF-8 in the window's own coordinates; InvalidateRect asks the surface for a
// paint; without a surface a window paints onto nothing.
#include "user_support.h"

#include <sorvela/posix/window_surface.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using sorvela::test::make_window;
using sorvela::test::WindowHandler;

struct DrawnText {
  void *canvas;
  std::string text;
  RECT rect;
  UINT format;
  COLORREF color;
  LONG fontHeight;
};

struct Recorder {
  int invalidations = 0;
  std::vector<DrawnText> drawn;
};

void CALLBACK RecordInvalidate(void *context) { ++static_cast<Recorder *>(context)->invalidations; }

int CALLBACK RecordText(void *context, void *canvas, const char *text, const RECT *rect, UINT format, COLORREF color,
                        const LOGFONTW *font) {
  static_cast<Recorder *>(context)->drawn.push_back({canvas, text, *rect, format, color, font->lfHeight});
  return 17;
}

// Draws "Zéphan" 12 pixels in from the client area, in the message font and red.
WindowHandler StatusLinePainter(int *lineHeight) {
  return [lineHeight](HWND hwnd, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (message != WM_PAINT) return std::nullopt;
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(hwnd, &paint);
    RECT area;
    GetClientRect(hwnd, &area);
    InflateRect(&area, -12, -12);
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, GetDpiForWindow(hwnd));
    HFONT font = CreateFontIndirectW(&metrics.lfMessageFont);
    const HGDIOBJ previous = SelectObject(dc, font);
    SetTextColor(dc, RGB(200, 0, 0));
    *lineHeight = DrawTextW(dc, u"Z\u00e9phan", -1, &area, DT_SINGLELINE | DT_END_ELLIPSIS);
    SelectObject(dc, previous);
    DeleteObject(font);
    EndPaint(hwnd, &paint);
    return 0;
  };
}

TEST(Painting, TheWindowsPaintReachesItsSurfaceWithTextRectangleColourAndFont) {
  int lineHeight = 0;
  WindowHandler handler = StatusLinePainter(&lineHeight);
  HWND window = make_window(&handler, nullptr);
  ASSERT_NE(window, nullptr);
  Recorder recorder;
  const SOR_WINDOW_SURFACE surface{&RecordInvalidate, &RecordText, &recorder};
  ASSERT_TRUE(SorSetWindowSurface(window, &surface));

  ASSERT_TRUE(InvalidateRect(window, nullptr, TRUE));
  EXPECT_EQ(recorder.invalidations, 1);
  int canvas = 0;
  ASSERT_TRUE(SorPaintWindow(window, &canvas, 400, 300));
  ASSERT_EQ(recorder.drawn.size(), 1u);
  const DrawnText &drawn = recorder.drawn[0];
  EXPECT_EQ(drawn.canvas, &canvas);
  EXPECT_EQ(drawn.text, "Z\xC3\xA9phan");
  EXPECT_EQ(drawn.rect.left, 12);
  EXPECT_EQ(drawn.rect.top, 12);
  EXPECT_EQ(drawn.rect.right, 388);
  EXPECT_EQ(drawn.rect.bottom, 288);
  EXPECT_EQ(drawn.format, static_cast<UINT>(DT_SINGLELINE | DT_END_ELLIPSIS));
  EXPECT_EQ(drawn.color, RGB(200, 0, 0));
  EXPECT_EQ(drawn.fontHeight, -12) << "the 9-point message font at 96 DPI";
  EXPECT_EQ(lineHeight, 17) << "DrawTextW answers the surface's line height";

  // Taken away, the surface hears nothing more and a paint draws nowhere.
  ASSERT_TRUE(SorSetWindowSurface(window, nullptr));
  EXPECT_TRUE(InvalidateRect(window, nullptr, TRUE));
  EXPECT_FALSE(SorPaintWindow(window, &canvas, 400, 300));
  SendMessageW(window, WM_PAINT, 0, 0);
  EXPECT_EQ(recorder.invalidations, 1);
  EXPECT_EQ(recorder.drawn.size(), 1u);
  EXPECT_EQ(lineHeight, 12) << "without a surface DrawTextW answers the font's height";
  DestroyWindow(window);
}

TEST(Painting, OnlyTheWindowsOwnThreadGivesItASurface) {
  WindowHandler handler = [](HWND, UINT, WPARAM, LPARAM) -> std::optional<LRESULT> { return std::nullopt; };
  HWND window = make_window(&handler, nullptr);
  ASSERT_NE(window, nullptr);
  Recorder recorder;
  const SOR_WINDOW_SURFACE surface{&RecordInvalidate, &RecordText, &recorder};
  BOOL given = TRUE;
  DWORD error = 0;
  std::thread([&] {
    given = SorSetWindowSurface(window, &surface);
    error = GetLastError();
  }).join();
  EXPECT_FALSE(given);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_WINDOW_OF_OTHER_THREAD));
  DestroyWindow(window);
}

}  // namespace
