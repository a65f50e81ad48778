/*
 * Exercises waits on one or several handles: which index a wait-any reports, what a wait consumes,
 * the limits on the handle count and how long a timeout lasts. Most checks poll with a zero
 * timeout to read the state at once. Others park a spawned thread in a wait and signal it later;
 * that thread returns the wait's result as its exit code, read once the thread handle is
 * signalled.
 */
#include <gtest/gtest.h>
#include <sorvela/platform.h>

#include "tests/common/test_thread.h"

#include <vector>

using sorvela::test::join;
using sorvela::test::spawn;

namespace {

// Owns `n` unnamed events, unsignalled at first. With `manual` FALSE a satisfied wait resets the
// event; with TRUE it stays signalled until ResetEvent.
class Events {
 public:
  Events(size_t n, BOOL manual) {
    for (size_t i = 0; i < n; ++i) handles.push_back(CreateEventW(nullptr, manual, FALSE, nullptr));
  }
  ~Events() {
    for (HANDLE h : handles) CloseHandle(h);
  }
  DWORD count() const { return DWORD(handles.size()); }
  std::vector<HANDLE> handles;
};

TEST(WaitAny, LowestSignalledIndexWins) {
  Events ev(4, FALSE);
  SetEvent(ev.handles[3]);
  SetEvent(ev.handles[1]);
  EXPECT_EQ(WaitForMultipleObjects(ev.count(), ev.handles.data(), FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(ev.count(), ev.handles.data(), FALSE, 0), WAIT_OBJECT_0 + 3)
      << "only the winner is consumed";
  EXPECT_EQ(WaitForMultipleObjects(ev.count(), ev.handles.data(), FALSE, 0), WAIT_TIMEOUT);
}

TEST(WaitAny, TakesUpToSixtyFourHandles) {
  Events ev(MAXIMUM_WAIT_OBJECTS, TRUE);
  SetEvent(ev.handles.back());
  EXPECT_EQ(WaitForMultipleObjects(ev.count(), ev.handles.data(), FALSE, 0), WAIT_OBJECT_0 + MAXIMUM_WAIT_OBJECTS - 1);
  // The wait left this manual-reset event signalled; without the reset the waiter would return
  // index 63 at once.
  ResetEvent(ev.handles.back());
  HANDLE waiter = spawn([&] { return unsigned(WaitForMultipleObjects(ev.count(), ev.handles.data(), FALSE, 5000)); });
  // Gives the waiter time to block first, so that SetEvent has to wake it.
  Sleep(30);
  SetEvent(ev.handles[40]);
  DWORD code = 0;
  ASSERT_EQ(WaitForSingleObject(waiter, 5000), WAIT_OBJECT_0);
  GetExitCodeThread(waiter, &code);
  EXPECT_EQ(code, WAIT_OBJECT_0 + 40);
  CloseHandle(waiter);
}

TEST(WaitAny, RefusesBadCounts) {
  Events ev(MAXIMUM_WAIT_OBJECTS + 1, TRUE);
  for (DWORD n : {DWORD(0), DWORD(MAXIMUM_WAIT_OBJECTS + 1)}) {
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(n, ev.handles.data(), FALSE, 0), WAIT_FAILED) << n;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << n;
  }
}

TEST(WaitAll, TakesNothingUntilEveryObjectIsSignalled) {
  Events ev(3, FALSE);
  SetEvent(ev.handles[0]);
  SetEvent(ev.handles[2]);
  EXPECT_EQ(WaitForMultipleObjects(ev.count(), ev.handles.data(), TRUE, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(ev.handles[0], 0), WAIT_OBJECT_0) << "a failed wait-all consumed an event";
  // The check above consumed event 0, so it is set again; now only event 1 holds the waiter back.
  SetEvent(ev.handles[0]);

  HANDLE waiter = spawn([&] { return unsigned(WaitForMultipleObjects(ev.count(), ev.handles.data(), TRUE, 5000)); });
  Sleep(30);
  SetEvent(ev.handles[1]);
  // Starts nonzero because the expected WAIT_OBJECT_0 is 0 and would otherwise match an exit code
  // never fetched.
  DWORD code = 1;
  ASSERT_EQ(WaitForSingleObject(waiter, 5000), WAIT_OBJECT_0);
  GetExitCodeThread(waiter, &code);
  EXPECT_EQ(code, WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(ev.count(), ev.handles.data(), FALSE, 0), WAIT_TIMEOUT) << "all were consumed";
  CloseHandle(waiter);
}

TEST(Wait, TimeoutIsNotCutShort) {
  Events ev(1, TRUE);
  DWORD start = GetTickCount();
  EXPECT_EQ(WaitForSingleObject(ev.handles[0], 100), WAIT_TIMEOUT);
  // The 20 ms of slack allows for the coarse steps of GetTickCount. The unsigned difference stays
  // right even if the counter wraps.
  EXPECT_GE(GetTickCount() - start, 80u);
  start = GetTickCount();
  Sleep(100);
  EXPECT_GE(GetTickCount() - start, 80u);
}

TEST(Wait, ThreadHandleIsSignalledWhenTheThreadEnds) {
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE t = spawn([&] {
    WaitForSingleObject(go, INFINITE);
    return 5u;
  });
  EXPECT_EQ(WaitForSingleObject(t, 20), WAIT_TIMEOUT);
  SetEvent(go);
  EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0) << "stays signalled";
  CloseHandle(t);
  CloseHandle(go);
}

}  // namespace
