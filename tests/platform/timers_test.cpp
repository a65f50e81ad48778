// Timers: thread timers with callbacks run by DispatchMessageW, window timers, the place of
// WM_TIMER after posted messages, and a late timer firing once.
#include "user_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using sorvela::test::make_window;
using sorvela::test::WindowHandler;

struct TimerCall {
  HWND hwnd;
  UINT message;
  UINT_PTR id;
  DWORD thread;
};
// Needs no lock, because the callback runs on the thread that dispatches the message and the tests
// read it on that same thread. It keeps its contents between tests, so a test that counts calls
// clears it first.
std::vector<TimerCall> g_timer_calls;

void CALLBACK record_timer(HWND hwnd, UINT message, UINT_PTR id, DWORD) {
  g_timer_calls.push_back({hwnd, message, id, GetCurrentThreadId()});
}

// Takes every WM_TIMER waiting now, without waiting for more.
std::vector<MSG> take_timer_messages() {
  std::vector<MSG> got;
  MSG m;
  while (PeekMessageW(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE)) got.push_back(m);
  return got;
}

TEST(Timers, ThreadTimerCallbackRunsFromDispatchMessage) {
  g_timer_calls.clear();
  // Without a window the id passed in names no existing timer, so the system picks one and returns
  // it.
  const UINT_PTR id = SetTimer(nullptr, 0, 10, record_timer);
  ASSERT_NE(id, 0u);
  // Waiting for two calls shows that the timer repeats rather than firing once.
  EXPECT_TRUE(sorvela::test::pump_until([] { return g_timer_calls.size() >= 2; }, 5000));
  EXPECT_TRUE(KillTimer(nullptr, id));
  ASSERT_GE(g_timer_calls.size(), 2u);
  for (const TimerCall &c : g_timer_calls) {
    EXPECT_EQ(c.hwnd, nullptr);
    EXPECT_EQ(c.message, WM_TIMER);
    EXPECT_EQ(c.id, id);
    EXPECT_EQ(c.thread, GetCurrentThreadId());
  }
  // The timer is already gone, so killing it a second time fails.
  EXPECT_FALSE(KillTimer(nullptr, id));
}

TEST(Timers, ThreadTimersGetDistinctIds) {
  const UINT_PTR a = SetTimer(nullptr, 0, 1000, record_timer);
  const UINT_PTR b = SetTimer(nullptr, 0, 1000, record_timer);
  EXPECT_NE(a, 0u);
  EXPECT_NE(b, 0u);
  EXPECT_NE(a, b);
  EXPECT_EQ(SetTimer(nullptr, a, 500, record_timer), a);  // setting it again keeps its id
  EXPECT_TRUE(KillTimer(nullptr, a));
  EXPECT_TRUE(KillTimer(nullptr, b));
}

TEST(Timers, WindowTimerReachesTheWindowProcedure) {
  std::vector<WPARAM> ids;
  WindowHandler handler = [&](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_TIMER) ids.push_back(w);
    // The message is only recorded; nullopt still lets DefWindowProcW handle it.
    return std::nullopt;
  };
  HWND w = make_window(&handler);
  ASSERT_NE(w, nullptr);
  // With no callback, DispatchMessageW hands WM_TIMER to the window procedure, and so to the
  // handler.
  ASSERT_NE(SetTimer(w, 7, 10, nullptr), 0u);
  EXPECT_TRUE(sorvela::test::pump_until([&] { return !ids.empty(); }, 5000));
  EXPECT_TRUE(KillTimer(w, 7));
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(ids[0], 7u);
  DestroyWindow(w);
  EXPECT_FALSE(KillTimer(w, 7));
}

TEST(Timers, DueTimerComesAfterPostedMessages) {
  sorvela::test::drain_queue();
  const UINT_PTR id = SetTimer(nullptr, 0, 10, nullptr);
  ASSERT_NE(id, 0u);
  // The timer is long due before anything is posted, so coming out last is a matter of rank and
  // not of time.
  Sleep(100);
  for (UINT i = 0; i < 3; ++i) ASSERT_TRUE(PostMessageW(nullptr, WM_USER + i, 0, 0));
  // Reading stops at four messages, so a timer that comes due again cannot add a fifth entry.
  std::vector<UINT> order;
  MSG m;
  while (order.size() < 4 && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) order.push_back(m.message);
  KillTimer(nullptr, id);
  EXPECT_EQ(order, (std::vector<UINT>{WM_USER, WM_USER + 1, WM_USER + 2, WM_TIMER}));
  sorvela::test::drain_queue();
}

TEST(Timers, LateTimerFiresOnceNotOncePerMissedPeriod) {
  sorvela::test::drain_queue();
  const UINT_PTR id = SetTimer(nullptr, 0, 100, nullptr);
  ASSERT_NE(id, 0u);
  Sleep(1000);  // ten periods pass unserved
  // One WM_TIMER per missed period would give about ten entries here instead of one.
  std::vector<MSG> fired = take_timer_messages();
  KillTimer(nullptr, id);
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].wParam, id);
}

}  // namespace
