/*
 * Checks how the platform layer treats handles that are stale, of the wrong kind, duplicated or
 * short of rights. Calls on bad handles must report failure and set ERROR_INVALID_HANDLE, while a
 * missing right gives ERROR_ACCESS_DENIED. The duplication tests show that a new handle refers to
 * the same object, keeps it alive after the source is closed, and turns a pseudo handle into a
 * real one. Tests with a worker thread hold it in a wait on an event, so its handle can be
 * examined while it runs, and then set the event to let it end.
 */
#include <gtest/gtest.h>
#include <sorvela/platform.h>

#include "tests/common/test_thread.h"

#include <functional>

using sorvela::test::join;
using sorvela::test::spawn;

namespace {

// The argument carries the address of an int, so that int must still exist when the queued call
// runs.
void WINAPI count_call(ULONG_PTR p) { ++*reinterpret_cast<int *>(p); }
void WINAPI set_event_call(ULONG_PTR h) { SetEvent(reinterpret_cast<HANDLE>(h)); }

// Gives back a handle value that was valid a moment ago. The event is created signalled, so a wait
// that wrongly reached the object would succeed instead of failing.
HANDLE closed_event() {
  HANDLE h = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  CloseHandle(h);
  return h;
}

struct BadHandleCase {
  const char *name;
  std::function<bool(HANDLE)> call;  // true if the call reported failure
};

TEST(BadHandles, EveryFunctionFailsCleanly) {
  const BadHandleCase calls[] = {
      {"WaitForSingleObject", [](HANDLE h) { return WaitForSingleObject(h, 0) == WAIT_FAILED; }},
      {"WaitForMultipleObjects",
       [](HANDLE h) {
         // The first entry is a valid, unsignalled thread, so only the second can make the call
         // fail. If h were ignored, the result would be WAIT_TIMEOUT.
         HANDLE hs[2] = {GetCurrentThread(), h};
         return WaitForMultipleObjects(2, hs, FALSE, 0) == WAIT_FAILED;
       }},
      {"SetEvent", [](HANDLE h) { return SetEvent(h) == FALSE; }},
      {"ResetEvent", [](HANDLE h) { return ResetEvent(h) == FALSE; }},
      {"ReleaseMutex", [](HANDLE h) { return ReleaseMutex(h) == FALSE; }},
      {"CloseHandle", [](HANDLE h) { return CloseHandle(h) == FALSE; }},
      {"GetExitCodeThread",
       [](HANDLE h) {
         DWORD code;
         return GetExitCodeThread(h, &code) == FALSE;
       }},
      {"TerminateThread", [](HANDLE h) { return TerminateThread(h, 1) == FALSE; }},
      {"QueueUserAPC",
       [](HANDLE h) {
         // A local is enough here because the queueing is expected to fail, so no call should run
         // after the lambda returns.
         int n = 0;
         return QueueUserAPC(count_call, h, reinterpret_cast<ULONG_PTR>(&n)) == 0;
       }},
      {"DuplicateHandle",
       [](HANDLE h) {
         HANDLE d = nullptr;
         return DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &d, 0, FALSE, DUPLICATE_SAME_ACCESS) ==
                FALSE;
       }},
  };
  for (const auto &c : calls) {
    // The list is built anew for each function, so each gets its own freshly closed event, besides
    // null and an arbitrary value. Ten functions with three handles make 30 checks.
    for (HANDLE h : {static_cast<HANDLE>(nullptr), closed_event(), reinterpret_cast<HANDLE>(uintptr_t(0x7FFF1230))}) {
      // Clears the code left by the previous round, which would otherwise satisfy the check below
      // even if this call set nothing.
      SetLastError(0);
      EXPECT_TRUE(c.call(h)) << c.name << " with " << h;
      EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << c.name << " with " << h;
    }
  }
}

TEST(BadHandles, WrongKindOfObjectIsRefused) {
  HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetLastError(0);
  // Both handles are open here, so the refusal can only come from the object's type: a mutex is no
  // event, and an event is no thread.
  EXPECT_FALSE(SetEvent(m));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  int n = 0;
  EXPECT_EQ(QueueUserAPC(count_call, e, reinterpret_cast<ULONG_PTR>(&n)), 0u);
  CloseHandle(e);
  CloseHandle(m);
}

TEST(Duplicate, PseudoHandleOfTheThreadBecomesARealOne) {
  HANDLE real = nullptr;
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE finish = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD worker_id = 0;
  HANDLE t = spawn([&] {
    worker_id = GetCurrentThreadId();
    // Has to run in the worker: GetCurrentThread gives a pseudo handle that means whichever thread
    // uses it, so duplicating it on the test's thread would name that thread instead.
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &real, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    SetEvent(ready);
    WaitForSingleObjectEx(finish, INFINITE, TRUE);
    return 0u;
  });
  // The worker writes real and worker_id before it sets ready, so both may be read once this wait
  // succeeds.
  ASSERT_EQ(WaitForSingleObject(ready, 5000), WAIT_OBJECT_0);
  ASSERT_NE(real, nullptr);
  ASSERT_NE(real, GetCurrentThread());
  EXPECT_EQ(GetThreadId(real), worker_id) << "it names the worker, not whoever uses it";
  // The worker is still held by finish, so its thread object is not signalled yet. This must come
  // before SetEvent(finish).
  EXPECT_EQ(WaitForSingleObject(real, 0), WAIT_TIMEOUT);
  SetEvent(finish);
  EXPECT_EQ(join(t), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(real, 5000), WAIT_OBJECT_0) << "the duplicate outlives the original handle";
  CloseHandle(real);
  CloseHandle(finish);
  CloseHandle(ready);
}

TEST(Duplicate, SharesTheObjectAndKeepsItAlive) {
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE d = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), e, GetCurrentProcess(), &d, 0, FALSE, DUPLICATE_SAME_ACCESS));
  ASSERT_NE(d, e);
  SetEvent(e);
  EXPECT_EQ(WaitForSingleObject(d, 0), WAIT_OBJECT_0);
  CloseHandle(e);
  // Works through d after e is closed, because an object lives until its last handle goes.
  EXPECT_TRUE(ResetEvent(d));
  EXPECT_EQ(WaitForSingleObject(d, 0), WAIT_TIMEOUT);

  HANDLE moved = nullptr;
  // DUPLICATE_CLOSE_SOURCE makes this a move: d is given up in the same call and moved takes its
  // place.
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), d, GetCurrentProcess(), &moved, 0, FALSE,
                              DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE));
  EXPECT_TRUE(SetEvent(moved));
  EXPECT_TRUE(CloseHandle(moved));
  // Comes after moved is closed, so the value of d is stale even if moved had been given the same
  // one.
  EXPECT_FALSE(CloseHandle(d)) << "the source was closed (its value may have been reused for the new one)";
}

TEST(Duplicate, ProcessPseudoHandleBecomesAWaitableProcessHandle) {
  HANDLE p = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &p, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  EXPECT_EQ(WaitForSingleObject(p, 0), WAIT_TIMEOUT) << "we are still running";
  EXPECT_TRUE(CloseHandle(p));
}

struct AccessCase {
  const char *name;
  DWORD access;
  bool same_access_again;  // duplicate the restricted handle once more with DUPLICATE_SAME_ACCESS
  bool can_queue, can_wait, can_terminate, can_query;
};

class ThreadAccess : public ::testing::TestWithParam<AccessCase> {};

TEST_P(ThreadAccess, FunctionsCheckTheRightTheyNeed) {
  const AccessCase &c = GetParam();
  HANDLE finish = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE t = spawn([&] {
    // A queued call ends an alertable wait with WAIT_IO_COMPLETION, so the worker waits again
    // until finish itself is set. Without the loop it would exit after the first call, and the
    // later checks expect a running thread.
    while (WaitForSingleObjectEx(finish, INFINITE, TRUE) != WAIT_OBJECT_0) {}
    return 0u;
  });
  HANDLE h = nullptr;
  // With options 0 the new handle gets just the rights in c.access, while t keeps its own.
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), t, GetCurrentProcess(), &h, c.access, FALSE, 0));
  if (c.same_access_again) {
    HANDLE again = nullptr;
    // The requested access of 0 is ignored under DUPLICATE_SAME_ACCESS, so the copy should carry
    // the same limits as h. The source is closed by the call, which is why h is replaced.
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &again, 0, FALSE,
                                DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE));
    h = again;
  }
  // Reads the thread's last error, so it must follow the call it judges before another call can
  // change it.
  auto denied = [] { return GetLastError() == ERROR_ACCESS_DENIED; };

  HANDLE ran = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetLastError(0);
  bool queued = QueueUserAPC(set_event_call, h, reinterpret_cast<ULONG_PTR>(ran)) != 0;
  EXPECT_EQ(queued, c.can_queue);
  if (queued) {
    // Waiting for ran shows that the call really ran in the worker, not merely that it was
    // accepted.
    EXPECT_EQ(WaitForSingleObject(ran, 5000), WAIT_OBJECT_0);
  } else {
    EXPECT_TRUE(denied());
  }

  SetLastError(0);
  DWORD w = WaitForSingleObject(h, 0);
  // WAIT_TIMEOUT counts as permitted: the right was there, but the thread is still running.
  EXPECT_EQ(w, c.can_wait ? WAIT_TIMEOUT : WAIT_FAILED);
  if (!c.can_wait) {
    EXPECT_TRUE(denied());
  }

  DWORD code = 0;
  SetLastError(0);
  EXPECT_EQ(GetExitCodeThread(h, &code) != FALSE, c.can_query);
  if (c.can_query) {
    EXPECT_EQ(code, STILL_ACTIVE);
  }
  if (!c.can_query) {
    EXPECT_TRUE(denied());
  }

  // Tried only where it must be refused, since a successful termination would end the worker
  // before it could return 0.
  if (!c.can_terminate) {
    SetLastError(0);
    EXPECT_FALSE(TerminateThread(h, 1));
    EXPECT_TRUE(denied());
  }
  SetEvent(finish);
  // Uses t rather than h, because h may lack the right to wait or to query.
  ASSERT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, 0u) << "the thread was not terminated";
  // The event is manual-reset, so it is still signalled if the call ran. If queueing was refused,
  // it must never have been set.
  EXPECT_EQ(WaitForSingleObject(ran, 0), queued ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
  CloseHandle(ran);
  CloseHandle(h);
  CloseHandle(t);
  CloseHandle(finish);
}

// The flags follow the order of AccessCase. The last row asks for wait and queue rights and copies
// the handle once more, so it expects both to survive while terminate and query stay refused.
INSTANTIATE_TEST_SUITE_P(
    Masks, ThreadAccess,
    ::testing::Values(AccessCase{"SynchronizeOnly", SYNCHRONIZE, false, false, true, false, false},
                      AccessCase{"SetContextOnly", THREAD_SET_CONTEXT, false, true, false, false, false},
                      AccessCase{"QueryOnly", THREAD_QUERY_INFORMATION, false, false, false, false, true},
                      AccessCase{"SameAccessKeepsTheLimit", SYNCHRONIZE, true, false, true, false, false},
                      AccessCase{"QueueAndWait", SYNCHRONIZE | THREAD_SET_CONTEXT, true, true, true, false, false}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
