// SendMessageW: direct calls on the owner thread, sends to other threads in the ways those
// threads wait, mutual sends, and sends whose receiver goes away.
#include "tests/common/test_thread.h"
#include "user_support.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

using sorvela::test::Loop;
using sorvela::test::make_window;
using sorvela::test::Receiver;
using sorvela::test::WindowHandler;

TEST(Sends, OnTheOwnerThreadItIsADirectCall) {
  DWORD ran_on = 0;
  WindowHandler handler = [&](HWND, UINT m, WPARAM w, LPARAM l) -> std::optional<LRESULT> {
    // Creating and destroying a window also sends messages to this handler; nullopt passes them on
    // to DefWindowProcW.
    if (m != WM_USER) return std::nullopt;
    ran_on = GetCurrentThreadId();
    return LRESULT(w) + l;
  };
  HWND w = make_window(&handler);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(SendMessageW(w, WM_USER, 40, 2), 42);
  EXPECT_EQ(ran_on, GetCurrentThreadId());
  DestroyWindow(w);
}

TEST(Sends, ToAnotherThreadItRunsThereAndReturnsTheReply) {
  // The two loops wait in different calls, MsgWaitForMultipleObjectsEx and GetMessageW, and a send
  // has to be served from either one.
  for (Loop loop : {Loop::msg_wait, Loop::get_message}) {
    std::atomic<DWORD> ran_on{0};
    Receiver receiver(
        [&](HWND, UINT m, WPARAM w, LPARAM l) -> std::optional<LRESULT> {
          if (m != WM_USER + 1) return std::nullopt;
          ran_on = GetCurrentThreadId();
          return LRESULT(w) * 3 + l;
        },
        loop);
    ASSERT_NE(receiver.hwnd(), nullptr);
    // The reply depends on i, so a reply handed to the wrong send shows up: i = 2 gives 7 and i =
    // 49 gives 148.
    for (int i = 0; i < 50; ++i) ASSERT_EQ(SendMessageW(receiver.hwnd(), WM_USER + 1, WPARAM(i), 1), i * 3 + 1);
    EXPECT_EQ(ran_on.load(), receiver.id());
  }
}

TEST(Sends, ASendBackToTheWaitingSenderRunsInsideItsWait) {
  DWORD main_thread = GetCurrentThreadId();
  // A plain variable is enough, because the handler that writes it is expected to run on this same
  // thread.
  DWORD back_ran_on = 0;
  WindowHandler local = [&](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
    if (m != WM_USER + 2) return std::nullopt;
    back_ran_on = GetCurrentThreadId();
    return LRESULT(w) + 1;
  };
  HWND here = make_window(&local);
  ASSERT_NE(here, nullptr);
  Receiver there(
      [&](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
        if (m != WM_USER + 1) return std::nullopt;
        // Runs while the main thread is still blocked in its own send to this window. The main
        // thread pumps no messages there, so the inner send can finish only if the waiting
        // SendMessageW serves it.
        return SendMessageW(here, WM_USER + 2, w, 0) * 10;
      },
      Loop::msg_wait);
  // The receiver passes 4 back, the local handler answers 5, and the receiver returns 5 * 10 = 50.
  EXPECT_EQ(SendMessageW(there.hwnd(), WM_USER + 1, 4, 0), 50);
  EXPECT_EQ(back_ran_on, main_thread);
  DestroyWindow(here);
}

TEST(Sends, TwoThreadsSendingToEachOtherAtOnceBothFinish) {
  constexpr int kSends = 200;
  HANDLE start = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE done[2] = {CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  HANDLE made[2] = {CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  HWND windows[2] = {nullptr, nullptr};
  std::atomic<int> wrong_replies{0};
  // Keeps no state, so both windows can share it while their threads run it at the same time.
  WindowHandler doubler = [](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
    if (m != WM_USER + 3) return std::nullopt;
    return LRESULT(w) * 2;
  };
  auto side = [&](int me) {
    // me is copied because it is a parameter of side and is gone once side returns, before the
    // thread need have run. The captures by reference belong to the test body, which joins both
    // threads.
    return [&, me] {
      windows[me] = make_window(&doubler);
      // Set only after the window handle is stored. The main thread waits for both events before
      // it sets start, so neither side reads an empty slot of windows.
      SetEvent(made[me]);
      WaitForSingleObject(start, 5000);
      for (int i = 0; i < kSends; ++i)
        if (SendMessageW(windows[1 - me], WM_USER + 3, WPARAM(i), 0) != i * 2) ++wrong_replies;
      // Announced before pumping, since each side waits for the other's event. A side that left
      // right after its own loop would destroy its window, and the other's remaining sends would
      // return 0 and be counted as wrong.
      SetEvent(done[me]);
      // Keep serving the other side until it has finished too.
      sorvela::test::pump_until_signalled(done[1 - me]);
      DestroyWindow(windows[me]);
      return 0u;
    };
  };
  HANDLE a = sorvela::test::spawn(side(0));
  HANDLE b = sorvela::test::spawn(side(1));
  ASSERT_TRUE(a && b);
  ASSERT_EQ(WaitForMultipleObjects(2, made, TRUE, 5000), WAIT_OBJECT_0);
  SetEvent(start);
  EXPECT_EQ(sorvela::test::join(a, 20000), WAIT_OBJECT_0);
  EXPECT_EQ(sorvela::test::join(b, 20000), WAIT_OBJECT_0);
  EXPECT_EQ(wrong_replies.load(), 0);
  for (HANDLE h : {start, done[0], done[1], made[0], made[1]}) CloseHandle(h);
}

// The receiver takes a message only when it pumps; these receivers block without pumping
// while a sender waits, then lose the window or end.
enum class Loss { window_destroyed, thread_returns, thread_terminated };

TEST(Sends, ASendWhoseReceiverGoesAwayReturnsZero) {
  for (Loss loss : {Loss::window_destroyed, Loss::thread_returns, Loss::thread_terminated}) {
    std::atomic<int> calls{0};
    WindowHandler handler = [&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
      if (m != WM_USER + 9) return std::nullopt;
      ++calls;
      // Differs from both the expected 0 and the initial -1, so a send that was answered after all
      // cannot pass for a lost one.
      return 42;
    };
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE go_on = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE sending = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE finish = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HWND w = nullptr;
    HANDLE receiver = sorvela::test::spawn([&] {
      w = make_window(&handler);
      SetEvent(ready);
      WaitForSingleObject(go_on, 10000);
      // In the thread_returns case the function simply ends with the window still in place, so the
      // window is lost along with its thread.
      if (loss == Loss::window_destroyed) {
        DestroyWindow(w);
        sorvela::test::pump_until_signalled(finish);  // stays alive: the loss is the window's
      }
      return 0u;
    });
    ASSERT_NE(receiver, nullptr);
    ASSERT_EQ(WaitForSingleObject(ready, 5000), WAIT_OBJECT_0);
    ASSERT_NE(w, nullptr);

    // Starts at a value SendMessageW should not give here, so a 0 below must come from the call.
    LRESULT result = -1;
    HANDLE sender = sorvela::test::spawn([&] {
      // Has to be set before the send, which does not return until the receiver is gone.
      SetEvent(sending);
      result = SendMessageW(w, WM_USER + 9, 0, 0);
      return 0u;
    });
    ASSERT_NE(sender, nullptr);
    ASSERT_EQ(WaitForSingleObject(sending, 5000), WAIT_OBJECT_0);
    Sleep(100);  // lets the send reach the receiver's queue; the outcome is the same either way
    // go_on stays unset in this case, so the thread is ended inside its wait and never gets to
    // return by itself.
    if (loss == Loss::thread_terminated)
      ASSERT_TRUE(TerminateThread(receiver, 9999));
    else
      SetEvent(go_on);

    // Joining first proves that the send did not hang, and it also makes the plain variable result
    // ready to read.
    EXPECT_EQ(sorvela::test::join(sender), WAIT_OBJECT_0) << int(loss);
    EXPECT_EQ(result, 0) << int(loss);
    EXPECT_EQ(calls.load(), 0) << int(loss);
    // Only the window_destroyed receiver is still alive and pumping at this point; the other two
    // have already ended.
    SetEvent(finish);
    EXPECT_EQ(sorvela::test::join(receiver), WAIT_OBJECT_0) << int(loss);
    // Wine keeps a terminated thread's windows for a while; our layer's answer is in its own tests.
    if (loss != Loss::thread_terminated) {
      EXPECT_FALSE(IsWindow(w)) << int(loss);
    }
    for (HANDLE h : {ready, go_on, sending, finish}) CloseHandle(h);
  }
}

}  // namespace
