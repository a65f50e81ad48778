/*
 * Checks mutex ownership: repeated acquisition by the owner, release by the wrong thread, and what
 * the next taker sees when an owner ends without releasing. Because ownership belongs to a thread,
 * the tests use workers as the second party and pass wait results or error codes back as thread
 * exit codes. The abandonment cases use events to make sure the worker holds the mutex before it
 * returns or is terminated.
 */
#include <gtest/gtest.h>
#include <sorvela/platform.h>

#include "tests/common/test_thread.h"

using sorvela::test::join;
using sorvela::test::spawn;

namespace {

TEST(Mutex, OwnerMayTakeItAgainAndMustReleaseAsOften) {
  // TRUE makes this thread the owner at once, which is level one. The successful wait below adds
  // level two, so two releases are needed.
  HANDLE m = CreateMutexW(nullptr, TRUE, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  // Tries from another thread, because a wait by the owner would succeed whatever the level. The
  // worker releases what it took, so the attempt does not leave the mutex abandoned.
  auto other_can_take = [&] {
    HANDLE t = spawn([&] {
      DWORD r = WaitForSingleObject(m, 0);
      if (r == WAIT_OBJECT_0) ReleaseMutex(m);
      return unsigned(r);
    });
    DWORD code = 0;
    EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
    GetExitCodeThread(t, &code);
    CloseHandle(t);
    return code == WAIT_OBJECT_0;
  };
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(other_can_take()) << "still held once";
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(other_can_take());
  SetLastError(0);
  // Both levels are gone, so the former owner is now refused like any other thread.
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  CloseHandle(m);
}

TEST(Mutex, OnlyTheOwnerMayReleaseIt) {
  HANDLE m = CreateMutexW(nullptr, TRUE, nullptr);
  HANDLE t = spawn([&] {
    SetLastError(0);
    BOOL ok = ReleaseMutex(m);
    // The last error belongs to the thread that made the call, so the worker returns it as its
    // exit code. Zero would mean the release wrongly succeeded.
    return ok ? 0u : unsigned(GetLastError());
  });
  DWORD code = 0;
  ASSERT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, ERROR_NOT_OWNER);
  // Shows that the refused attempt did not take the mutex from its owner.
  EXPECT_TRUE(ReleaseMutex(m));
  CloseHandle(t);
  CloseHandle(m);
}

enum class OwnerEnd { Returns, Terminated };

struct AbandonCase {
  const char *name;
  OwnerEnd end;
  bool waiter_blocked_first;  // a waiter is already blocked when the owner ends
};

class MutexAbandoned : public ::testing::TestWithParam<AbandonCase> {};

TEST_P(MutexAbandoned, NextWaiterGetsItWithTheAbandonedMark) {
  const AbandonCase &c = GetParam();
  HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
  HANDLE owned = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE finish = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE owner = spawn([&] {
    WaitForSingleObject(m, INFINITE);
    WaitForSingleObject(m, INFINITE);  // held twice: abandonment drops every level
    SetEvent(owned);
    WaitForSingleObject(finish, INFINITE);
    return 0u;
  });
  // Ensures that the owner holds the mutex at both levels before a waiter starts or the owner is
  // ended.
  ASSERT_EQ(WaitForSingleObject(owned, 5000), WAIT_OBJECT_0);

  HANDLE waiter = nullptr;
  if (c.waiter_blocked_first) {
    waiter = spawn([&] {
      DWORD r = WaitForSingleObject(m, 5000);
      // Releasing here matters: if the waiter ended as owner, the mutex would be abandoned again
      // and the later check for an unmarked mutex would fail.
      if (r == WAIT_ABANDONED_0) ReleaseMutex(m);
      return unsigned(r);
    });
    // Gives the waiter time to block, so that the owner's end has to wake it rather than just
    // leave a mark for later.
    Sleep(50);
  }
  if (c.end == OwnerEnd::Terminated)
    ASSERT_TRUE(TerminateThread(owner, 3));
  else
    SetEvent(finish);
  ASSERT_EQ(WaitForSingleObject(owner, 5000), WAIT_OBJECT_0);

  if (waiter) {
    DWORD code = 0;
    ASSERT_EQ(WaitForSingleObject(waiter, 5000), WAIT_OBJECT_0);
    GetExitCodeThread(waiter, &code);
    EXPECT_EQ(code, WAIT_ABANDONED_0);
    CloseHandle(waiter);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "the mark is given once";
  } else {
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED_0);
  }
  // This thread took the mutex once in either branch, so one release must free it although the
  // dead owner had held it twice.
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m)) << "abandonment left no extra level";
  CloseHandle(owner);
  CloseHandle(finish);
  CloseHandle(owned);
  CloseHandle(m);
}

INSTANTIATE_TEST_SUITE_P(Ends, MutexAbandoned,
                         ::testing::Values(AbandonCase{"OwnerReturns", OwnerEnd::Returns, false},
                                           AbandonCase{"OwnerReturnsWhileWaited", OwnerEnd::Returns, true},
                                           AbandonCase{"OwnerTerminated", OwnerEnd::Terminated, false},
                                           AbandonCase{"OwnerTerminatedWhileWaited", OwnerEnd::Terminated, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Mutex, AbandonedMarkCarriesTheIndexInWaitForMany) {
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
  // The worker takes the free mutex and ends without releasing it.
  ASSERT_EQ(join(spawn([&] { return unsigned(WaitForSingleObject(m, 0)); })), WAIT_OBJECT_0);
  HANDLE both[2] = {e, m};
  // The event at index 0 is unsignalled, so the mutex at index 1 satisfies the wait and its index
  // is added to WAIT_ABANDONED_0.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_ABANDONED_0 + 1);
  EXPECT_TRUE(ReleaseMutex(m));
  CloseHandle(m);
  CloseHandle(e);
}

}  // namespace
