/*
 * Tests events with automatic and manual reset: whether a wait uses up the signal, and how many
 * blocked threads one SetEvent releases. The table-driven suite runs on one thread with zero
 * time-outs, which show the state without blocking. The other tests start threads that return
 * their wait's result as their exit code, which tells a woken thread from one that timed out.
 */
#include <gtest/gtest.h>
#include <sorvela/platform.h>

#include "tests/common/test_thread.h"

#include <atomic>

using sorvela::test::join;
using sorvela::test::spawn;

namespace {

struct ResetCase {
  const char *name;
  BOOL manual;
  BOOL initial;
  // For example, an automatic event created set satisfies the first wait, which resets it, so the
  // second times out; a manual one satisfies both.
  DWORD first, second;           // two zero-timeout waits on the new event
  DWORD after_set1, after_set2;  // the same after SetEvent
};

class EventReset : public ::testing::TestWithParam<ResetCase> {};

TEST_P(EventReset, WaitsConsumeOnlyAutomaticEvents) {
  const ResetCase &c = GetParam();
  HANDLE e = CreateEventW(nullptr, c.manual, c.initial, nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(WaitForSingleObject(e, 0), c.first);
  EXPECT_EQ(WaitForSingleObject(e, 0), c.second);
  ASSERT_TRUE(SetEvent(e));
  EXPECT_EQ(WaitForSingleObject(e, 0), c.after_set1);
  EXPECT_EQ(WaitForSingleObject(e, 0), c.after_set2);
  // A reset takes back a signal that nobody has waited for, with either kind of event.
  ASSERT_TRUE(SetEvent(e));
  ASSERT_TRUE(ResetEvent(e));
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseHandle(e));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, EventReset,
    ::testing::Values(ResetCase{"AutoSet", FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT, WAIT_OBJECT_0, WAIT_TIMEOUT},
                      ResetCase{"AutoClear", FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT, WAIT_OBJECT_0, WAIT_TIMEOUT},
                      ResetCase{"ManualSet", TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0, WAIT_OBJECT_0, WAIT_OBJECT_0},
                      ResetCase{"ManualClear", TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT, WAIT_OBJECT_0, WAIT_OBJECT_0}),
    [](const auto &info) { return std::string(info.param.name); });

// Two threads block on one event; counts how many a single SetEvent releases.
void release_two_waiters(BOOL manual, int expected_after_first_set) {
  HANDLE e = CreateEventW(nullptr, manual, FALSE, nullptr);
  std::atomic<int> released{0};
  HANDLE threads[2];
  for (HANDLE &t : threads) {
    t = spawn([&] {
      DWORD r = WaitForSingleObject(e, 5000);
      released++;
      return unsigned(r);
    });
    ASSERT_NE(t, nullptr);
  }
  Sleep(50);  // let both block
  SetEvent(e);
  // Waiting for any of the two returns index 0 or 1; WAIT_TIMEOUT is far above and fails here.
  ASSERT_LT(WaitForMultipleObjects(2, threads, FALSE, 5000), WAIT_OBJECT_0 + 2);
  // Waiting for both is right only for a manual event. With an automatic one the second thread is
  // still blocked and this would time out.
  if (expected_after_first_set == 2) {
    ASSERT_EQ(WaitForMultipleObjects(2, threads, TRUE, 5000), WAIT_OBJECT_0);
  }
  // Leaves a second thread that was wrongly released time to count itself.
  Sleep(50);
  EXPECT_EQ(released.load(), expected_after_first_set);
  // Frees the thread still blocked on an automatic event, which would otherwise time out and
  // return another code. A manual event is still set, so nothing changes.
  SetEvent(e);
  for (HANDLE t : threads) {
    // Starts at 1 because WAIT_OBJECT_0 is 0, and a code that was never read must not pass.
    DWORD code = 1;
    EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, WAIT_OBJECT_0);
    CloseHandle(t);
  }
  CloseHandle(e);
}

TEST(Event, AutomaticResetReleasesOneWaiterPerSet) { release_two_waiters(FALSE, 1); }
TEST(Event, ManualResetReleasesEveryWaiter) { release_two_waiters(TRUE, 2); }

TEST(Event, WaiterBlockedBeforeSetIsWoken) {
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE t = spawn([&] { return unsigned(WaitForSingleObject(e, INFINITE)); });
  Sleep(30);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  // The thread is still in its wait, so the SetEvent below meets a blocked waiter and not one that
  // has yet to arrive.
  EXPECT_EQ(code, STILL_ACTIVE);
  SetEvent(e);
  ASSERT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT) << "the waiter took the automatic event";
  CloseHandle(t);
  CloseHandle(e);
}

}  // namespace
