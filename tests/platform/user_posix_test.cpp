// What only our window half promises beyond Wine's behaviour: a terminated thread's windows
// are dead at once, a send whose receiver is terminated while running it returns 0 instead of
// hanging, senders terminated mid-send leave the receiver working, a forged timer procedure is
// not called, and an idle message-aware wait uses no processor time even with input present
// that was already seen.
#include "tests/common/test_thread.h"
#include "user_support.h"

#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <functional>
#include <vector>

namespace {

using sorvela::test::Loop;
using sorvela::test::make_window;
using sorvela::test::Receiver;
using sorvela::test::WindowHandler;

TEST(UserLayer, WindowsOfATerminatedThreadAreDeadAtOnce) {
  WindowHandler handler = [](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_USER) return 5;
    return std::nullopt;
  };
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HWND w = nullptr;
  HANDLE t = sorvela::test::spawn([&] {
    w = make_window(&handler);
    SetEvent(ready);
    Sleep(INFINITE);
    return 0u;
  });
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(WaitForSingleObject(ready, 5000), WAIT_OBJECT_0);
  ASSERT_TRUE(IsWindow(w));
  ASSERT_TRUE(TerminateThread(t, 9999));
  ASSERT_EQ(sorvela::test::join(t), WAIT_OBJECT_0);
  EXPECT_FALSE(IsWindow(w));
  EXPECT_EQ(SendMessageW(w, WM_USER, 0, 0), 0);
  EXPECT_FALSE(PostMessageW(w, WM_USER, 0, 0));
  // Its slot is reclaimed by later creations; new windows work as ever.
  WindowHandler plain;
  HWND fresh = make_window(&plain);
  ASSERT_NE(fresh, nullptr);
  EXPECT_FALSE(IsWindow(w));
  DestroyWindow(fresh);
  CloseHandle(ready);
}

TEST(UserLayer, ASendWhoseReceiverIsTerminatedWhileRunningItReturnsZero) {
  HANDLE running = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  WindowHandler handler = [&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m != WM_USER + 9) return std::nullopt;
    SetEvent(running);
    WaitForSingleObject(never, INFINITE);
    return 42;
  };
  Receiver receiver(handler, Loop::msg_wait);
  ASSERT_NE(receiver.hwnd(), nullptr);
  LRESULT result = -1;
  HANDLE sender = sorvela::test::spawn([&] {
    result = SendMessageW(receiver.hwnd(), WM_USER + 9, 0, 0);
    return 0u;
  });
  ASSERT_NE(sender, nullptr);
  ASSERT_EQ(WaitForSingleObject(running, 5000), WAIT_OBJECT_0);
  ASSERT_TRUE(receiver.terminate());
  EXPECT_EQ(sorvela::test::join(sender), WAIT_OBJECT_0);
  EXPECT_EQ(result, 0);
  CloseHandle(running);
  CloseHandle(never);
}

// Senders ended by force in the middle of their sends leave records behind that the receiver
// still runs and frees; the receiver keeps serving everyone else.
TEST(UserLayer, SendersTerminatedWhileSendingLeaveTheReceiverWorking) {
  std::atomic<int> received{0};
  Receiver receiver(
      [&](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
        if (m != WM_USER) return std::nullopt;
        ++received;
        return LRESULT(w) + 1;
      },
      Loop::msg_wait);
  ASSERT_NE(receiver.hwnd(), nullptr);
  std::atomic<int> wrong{0};
  std::vector<HANDLE> senders;
  for (int t = 0; t < 6; ++t) {
    senders.push_back(sorvela::test::spawn([&, t] {
      for (WPARAM i = 0;; ++i)
        if (SendMessageW(receiver.hwnd(), WM_USER, i * 8 + t, 0) != LRESULT(i * 8 + t + 1)) ++wrong;
      return 0u;
    }));
    ASSERT_NE(senders.back(), nullptr);
  }
  for (const DWORD start = GetTickCount(); received < 200 && GetTickCount() - start < 10000;) Sleep(1);
  ASSERT_GE(received.load(), 200);
  for (HANDLE s : senders) {
    EXPECT_TRUE(TerminateThread(s, 9999));
    EXPECT_EQ(sorvela::test::join(s), WAIT_OBJECT_0);
  }
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(SendMessageW(receiver.hwnd(), WM_USER, 41, 0), 42);
}

bool g_forged_called = false;
void CALLBACK forged_timer(HWND, UINT, UINT_PTR, DWORD) { g_forged_called = true; }

// lParam of a posted WM_TIMER is anyone's to write; only a real timer's procedure is called.
TEST(UserLayer, DispatchDoesNotCallAForgedTimerProcedure) {
  ASSERT_TRUE(PostMessageW(nullptr, WM_TIMER, 1, reinterpret_cast<LPARAM>(forged_timer)));
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  DispatchMessageW(&m);
  EXPECT_FALSE(g_forged_called);
}

double thread_cpu_ms() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

TEST(UserLayer, IdleMessageWaitUsesNoProcessorTime) {
  struct Case {
    const char *name;
    std::function<void()> prepare;
  };
  UINT_PTR timer = 0;
  const Case cases[] = {
      {"empty queue", [] {}},
      {"a posted message already seen",
       [] {
         PostMessageW(nullptr, WM_USER, 0, 0);
         GetQueueStatus(QS_ALLINPUT);
       }},
      {"a due timer already seen",
       [&] {
         timer = SetTimer(nullptr, 0, 10, nullptr);
         Sleep(30);
         GetQueueStatus(QS_ALLINPUT);
       }},
  };
  for (const Case &c : cases) {
    sorvela::test::drain_queue();
    c.prepare();
    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const double before = thread_cpu_ms();
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &never, 500, QS_ALLINPUT, MWMO_ALERTABLE), WAIT_TIMEOUT) << c.name;
    EXPECT_LT(thread_cpu_ms() - before, 50.0) << c.name;
    CloseHandle(never);
  }
  KillTimer(nullptr, timer);
  sorvela::test::drain_queue();
}

}  // namespace
