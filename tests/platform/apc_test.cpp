/*
 * Tests that calls queued with QueueUserAPC run in order, on the thread they were queued to, and
 * only once that thread waits alertably. Two parameterized suites get the wait as a function
 * pointer: one checks that a wait that is not alertable leaves the call queued, the other that a
 * call ends an alertable wait that is already blocked. The queued calls return nothing, so they
 * report through g_order or through an address passed as their argument.
 */
#include <gtest/gtest.h>
#include <sorvela/platform.h>

#include "tests/common/test_thread.h"

#include <vector>

using sorvela::test::join;
using sorvela::test::spawn;

namespace {

std::vector<int> g_order;  // touched only by the thread that runs the calls

void WINAPI record(ULONG_PTR n) { g_order.push_back(int(n)); }

// Queues a further call while it runs; that one must run in the same alertable wait.
void WINAPI record_and_queue(ULONG_PTR n) {
  g_order.push_back(int(n));
  // The factor 10 marks the further call in the recorded order: 2 queues 20.
  QueueUserAPC(record, GetCurrentThread(), n * 10);
}

TEST(Apc, RunsInQueueOrderIncludingCallsQueuedMeanwhile) {
  g_order.clear();
  ASSERT_NE(QueueUserAPC(record, GetCurrentThread(), 1), 0u);
  ASSERT_NE(QueueUserAPC(record_and_queue, GetCurrentThread(), 2), 0u);
  ASSERT_NE(QueueUserAPC(record, GetCurrentThread(), 3), 0u);
  EXPECT_EQ(SleepEx(0, TRUE), WAIT_IO_COMPLETION);
  // 20 joins the end of the queue while 3 is still waiting in it, so it runs last, yet before
  // SleepEx returns.
  EXPECT_EQ(g_order, (std::vector<int>{1, 2, 3, 20}));
  EXPECT_EQ(SleepEx(0, TRUE), 0u) << "nothing left to run";
}

struct NonAlertableCase {
  // Becomes the suffix of the test's name, so it may hold only letters, digits and underscores.
  const char *name;
  void (*wait)(HANDLE event);
};

class NonAlertableWait : public ::testing::TestWithParam<NonAlertableCase> {};

TEST_P(NonAlertableWait, LeavesQueuedCallsForLater) {
  g_order.clear();
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  QueueUserAPC(record, GetCurrentThread(), 7);
  // The event is never set, so each wait runs its full 20 ms with the call pending.
  GetParam().wait(e);
  EXPECT_TRUE(g_order.empty());
  // The event is still unsignalled and the time-out is zero, so only the call kept from before can
  // give this result instead of WAIT_TIMEOUT.
  EXPECT_EQ(WaitForSingleObjectEx(e, 0, TRUE), WAIT_IO_COMPLETION);
  EXPECT_EQ(g_order, std::vector<int>{7});
  CloseHandle(e);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, NonAlertableWait,
    ::testing::Values(
        NonAlertableCase{"Sleep", [](HANDLE) { Sleep(20); }},
        NonAlertableCase{"SleepExNotAlertable", [](HANDLE) { EXPECT_EQ(SleepEx(20, FALSE), 0u); }},
        NonAlertableCase{"WaitForSingleObject", [](HANDLE e) { EXPECT_EQ(WaitForSingleObject(e, 20), WAIT_TIMEOUT); }},
        NonAlertableCase{"WaitForSingleObjectExNotAlertable",
                         [](HANDLE e) { EXPECT_EQ(WaitForSingleObjectEx(e, 20, FALSE), WAIT_TIMEOUT); }},
        NonAlertableCase{"WaitForMultipleObjects",
                         [](HANDLE e) { EXPECT_EQ(WaitForMultipleObjects(1, &e, FALSE, 20), WAIT_TIMEOUT); }}),
    [](const auto &info) { return std::string(info.param.name); });

struct AlertableCase {
  const char *name;
  DWORD (*wait)(HANDLE never);
};

class AlertableWait : public ::testing::TestWithParam<AlertableCase> {};

// The argument is the address of a DWORD, which has to outlive the queued call.
void WINAPI note_thread(ULONG_PTR p) { *reinterpret_cast<DWORD *>(p) = GetCurrentThreadId(); }

TEST_P(AlertableWait, BlockedWaiterIsWokenByAQueuedCall) {
  HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD ran_on = 0, worker = 0;
  auto wait = GetParam().wait;
  HANDLE t = spawn([&] {
    worker = GetCurrentThreadId();
    return unsigned(wait(never));
  });
  // Gives the worker time to block. STILL_ACTIVE below then shows that its wait did not return
  // early.
  Sleep(50);
  DWORD code = 0;
  GetExitCodeThread(t, &code);
  ASSERT_EQ(code, STILL_ACTIVE);
  ASSERT_NE(QueueUserAPC(note_thread, t, reinterpret_cast<ULONG_PTR>(&ran_on)), 0u);
  ASSERT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  GetExitCodeThread(t, &code);
  // The worker returns its wait's result as its exit code, so this tells what ended the wait. Both
  // variables below are read only after the thread has ended.
  EXPECT_EQ(code, WAIT_IO_COMPLETION);
  EXPECT_EQ(ran_on, worker) << "the call runs on the thread it was queued to";
  CloseHandle(t);
  CloseHandle(never);
}

INSTANTIATE_TEST_SUITE_P(Forms, AlertableWait,
                         ::testing::Values(AlertableCase{"SleepEx", [](HANDLE) { return SleepEx(INFINITE, TRUE); }},
                                           AlertableCase{
                                               "WaitForSingleObjectEx",
                                               [](HANDLE e) { return WaitForSingleObjectEx(e, INFINITE, TRUE); }},
                                           AlertableCase{"WaitForMultipleObjectsEx",
                                                         [](HANDLE e) {
                                                           // The event is never signalled, so entering it twice
                                                           // just fills the array, and only the queued call can
                                                           // end the wait.
                                                           HANDLE hs[2] = {e, e};
                                                           return WaitForMultipleObjectsEx(2, hs, FALSE, INFINITE,
                                                                                           TRUE);
                                                         }}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Apc, EndedThreadTakesNoCalls) {
  HANDLE t = spawn([] { return 0u; });
  ASSERT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  // The open handle still names the thread, but a thread that has ended can no longer run calls,
  // so queuing has to fail with 0.
  EXPECT_EQ(QueueUserAPC(record, t, 1), 0u);
  CloseHandle(t);
}

}  // namespace
