// Helpers for the window and message tests: windows whose procedure is a test's lambda, a
// bounded message pump, and a thread that serves one window.
#pragma once

#include <sorvela/platform.h>

#include "tests/common/test_thread.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <utility>

namespace sorvela::test {

// What a test window does with a message; nullopt leaves it to DefWindowProcW.
using WindowHandler = std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)>;

inline LRESULT CALLBACK handler_window_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_NCCREATE) {
    auto *cs = reinterpret_cast<CREATESTRUCTW *>(l);
    SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto *handler = reinterpret_cast<WindowHandler *>(GetWindowLongPtrW(h, GWLP_USERDATA));
  if (handler && *handler) {
    if (std::optional<LRESULT> r = (*handler)(h, m, w, l)) return *r;
  }
  return DefWindowProcW(h, m, w, l);
}

inline LPCWSTR handler_window_class() {
  static const ATOM atom = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = handler_window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = SOR_W("SorvelaTestWindow");
    return RegisterClassW(&wc);
  }();
  return atom ? SOR_W("SorvelaTestWindow") : nullptr;
}

// A window of the calling thread driven by `handler`, which must outlive it. Message-only
// unless a parent of null asks for a top-level window.
inline HWND make_window(WindowHandler *handler, HWND parent = HWND_MESSAGE, LPCWSTR title = SOR_W("")) {
  return CreateWindowExW(0, handler_window_class(), title, 0, 0, 0, 100, 100, parent, nullptr,
                         GetModuleHandleW(nullptr), handler);
}

// Dispatches every message in the calling thread's queue.
inline void drain_queue() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// Waits message-aware on `stop` and pumps until it is signalled; false if that takes longer
// than `bound_ms` (a hang, not a timing check).
inline bool pump_until_signalled(HANDLE stop, DWORD bound_ms = 10000) {
  const DWORD start = GetTickCount();
  for (;;) {
    const DWORD spent = GetTickCount() - start;
    if (spent >= bound_ms) return false;
    DWORD r = MsgWaitForMultipleObjectsEx(1, &stop, bound_ms - spent, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (r == WAIT_OBJECT_0) return true;
    if (r == 1)
      drain_queue();
    else if (r == WAIT_FAILED)
      return false;
  }
}

// Pumps until `done()` holds; false after `bound_ms`.
inline bool pump_until(const std::function<bool()> &done, DWORD bound_ms = 10000) {
  const DWORD start = GetTickCount();
  while (!done()) {
    const DWORD spent = GetTickCount() - start;
    if (spent >= bound_ms) return false;
    MsgWaitForMultipleObjectsEx(0, nullptr, bound_ms - spent, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    drain_queue();
  }
  return true;
}

enum class Loop { msg_wait, get_message };

// A thread that owns one window and serves it in the given kind of loop until destroyed.
class Receiver {
 public:
  Receiver(WindowHandler handler, Loop loop) : handler_(std::move(handler)) {
    ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = spawn([this, loop] {
      hwnd_ = make_window(&handler_);
      id_ = GetCurrentThreadId();
      SetEvent(ready_);
      if (loop == Loop::msg_wait) {
        for (;;) {
          DWORD r = MsgWaitForMultipleObjectsEx(1, &stop_, INFINITE, QS_ALLINPUT, MWMO_ALERTABLE);
          if (r != 1 && r != WAIT_IO_COMPLETION) break;
          drain_queue();
        }
      } else {
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
      }
      DestroyWindow(hwnd_);
      return 0u;
    });
    if (thread_) WaitForSingleObject(ready_, 5000);
  }
  ~Receiver() {
    SetEvent(stop_);
    PostThreadMessageW(id_, WM_QUIT, 0, 0);
    EXPECT_EQ(join(thread_), WAIT_OBJECT_0);
    CloseHandle(ready_);
    CloseHandle(stop_);
  }
  // Ends the thread by force wherever it is; false if it did not end.
  bool terminate() { return TerminateThread(thread_, 9999) && WaitForSingleObject(thread_, 5000) == WAIT_OBJECT_0; }
  HWND hwnd() const { return hwnd_; }
  DWORD id() const { return id_; }

 private:
  WindowHandler handler_;
  HANDLE ready_, stop_, thread_;
  HWND hwnd_ = nullptr;
  DWORD id_ = 0;
};

}  // namespace sorvela::test
