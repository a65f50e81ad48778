// The main window as a Windows user sees it: in the default place, with the main-window
// module's title, per-monitor DPI aware, and painted in the system's
// window colour with the module's status line in it (not the black rectangle of a window nobody
// paints).
#include "fixtures.h"
#include "running_host_win.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::string Title(HWND window) {
  wchar_t text[256] = {};
  const int length = GetWindowTextW(window, text, 256);
  std::string narrow;
  for (int i = 0; i < length; ++i) narrow.push_back(text[i] < 128 ? static_cast<char>(text[i]) : '?');
  return narrow;
}

TEST_F(RunningHost, MainWindowCarriesTheModulesTitle) {
  const std::string title = LastTitleSet();
  EXPECT_EQ(title, "Zephan - 0 command line(s) - ready");
  EXPECT_EQ(Title(window_), title);
}

// The system's default place and size: on the screen, and large enough to work in.
TEST_F(RunningHost, MainWindowTakesTheDefaultPlace) {
  RECT window, client;
  ASSERT_TRUE(GetWindowRect(window_, &window));
  ASSERT_TRUE(GetClientRect(window_, &client));
  MONITORINFO monitor = {};
  monitor.cbSize = sizeof monitor;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTONULL), &monitor)) << "off every screen";
  RECT visible;
  EXPECT_TRUE(IntersectRect(&visible, &window, &monitor.rcWork));
  EXPECT_GE(client.right, 320);
  EXPECT_GE(client.bottom, 200);
}

TEST_F(RunningHost, MainWindowIsPerMonitorDpiAware) {
  EXPECT_EQ(GetAwarenessFromDpiAwarenessContext(GetWindowDpiAwarenessContext(window_)),
            DPI_AWARENESS_PER_MONITOR_AWARE);
}

// The client area as it is on the screen, one 0x00RRGGBB value per pixel, row by row.
std::vector<DWORD> ClientPixels(HWND window, int &width, int &height) {
  RECT client;
  GetClientRect(window, &client);
  POINT origin = {0, 0};
  ClientToScreen(window, &origin);
  width = client.right;
  height = client.bottom;
  std::vector<DWORD> pixels;
  if (width <= 0 || height <= 0) return pixels;

  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  void *bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap != nullptr) {
    const HGDIOBJ previous = SelectObject(memory, bitmap);
    if (BitBlt(memory, 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY)) {
      GdiFlush();
      const auto *first = static_cast<const DWORD *>(bits);
      pixels.assign(first, first + static_cast<size_t>(width) * height);
    }
    SelectObject(memory, previous);
    DeleteObject(bitmap);
  }
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return pixels;
}

int Luminance(DWORD pixel) {
  const int red = (pixel >> 16) & 0xff, green = (pixel >> 8) & 0xff, blue = pixel & 0xff;
  return (red * 299 + green * 587 + blue * 114) / 1000;
}

struct Picture {
  double windowColoured = 0;  // fraction of pixels in the system's window colour
  double lit = 0;             // fraction of pixels brighter than mid-grey
  int inkInTopBand = 0;       // pixels of the text colour's kind in the top eighth
};

Picture Look(HWND window) {
  int width = 0, height = 0;
  const std::vector<DWORD> pixels = ClientPixels(window, width, height);
  Picture picture;
  if (pixels.empty()) return picture;
  const COLORREF system = GetSysColor(COLOR_WINDOW);
  const DWORD windowColour = (GetRValue(system) << 16) | (GetGValue(system) << 8) | GetBValue(system);
  const int background = Luminance(windowColour);
  size_t coloured = 0, lit = 0;
  for (size_t i = 0; i < pixels.size(); ++i) {
    const DWORD pixel = pixels[i] & 0xffffff;
    if (pixel == windowColour) ++coloured;
    if (Luminance(pixel) >= 128) ++lit;
    if (i / width < static_cast<size_t>(height / 8) && std::abs(Luminance(pixel) - background) > 96)
      ++picture.inkInTopBand;
  }
  picture.windowColoured = double(coloured) / pixels.size();
  picture.lit = double(lit) / pixels.size();
  return picture;
}

TEST_F(RunningHost, MainWindowIsPaintedWithTheStatusLine) {
  // Nothing else is on this display (the test runs alone); the host paints when its loop
  // next runs, so look again until the line is there.
  Picture picture;
  const auto deadline = std::chrono::steady_clock::now() + kStartBound;
  do {
    std::this_thread::sleep_for(100ms);
    picture = Look(window_);
  } while (picture.inkInTopBand == 0 && std::chrono::steady_clock::now() < deadline);
  EXPECT_GT(picture.lit, 0.5) << "mostly dark";
  EXPECT_GT(picture.windowColoured, 0.8) << "not the system's window colour";
  EXPECT_GT(picture.inkInTopBand, 20) << "no status line";
}

}  // namespace
