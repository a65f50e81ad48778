/*
 * Tests critical sections: entering again by the holder, handing over to a blocked thread, and
 * exclusion under load. Ownership belongs to a thread, so whether the section is taken can only be
 * tested from a second thread; a try by the holder would succeed.
 */
#include <gtest/gtest.h>
#include <sorvela/platform.h>

#include "tests/common/test_thread.h"

#include <vector>

using sorvela::test::join;
using sorvela::test::spawn;

namespace {

TEST(CriticalSection, HolderMayEnterAgainOthersMayNot) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  EnterCriticalSection(&cs);
  // The probing thread leaves again at once if it gets in, so asking does not change who holds the
  // section. The code starts at 2, which neither outcome returns.
  auto other_gets_it = [&] {
    HANDLE t = spawn([&] {
      if (!TryEnterCriticalSection(&cs)) return 0u;
      LeaveCriticalSection(&cs);
      return 1u;
    });
    DWORD code = 2;
    EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
    GetExitCodeThread(t, &code);
    CloseHandle(t);
    return code == 1;
  };
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  EXPECT_FALSE(other_gets_it()) << "entered three times, left twice";
  LeaveCriticalSection(&cs);
  EXPECT_TRUE(other_gets_it());
  DeleteCriticalSection(&cs);
}

TEST(CriticalSection, BlockedEnterProceedsWhenTheHolderLeaves) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  HANDLE t = spawn([&] {
    EnterCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    return 0u;
  });
  EXPECT_EQ(WaitForSingleObject(t, 50), WAIT_TIMEOUT);
  LeaveCriticalSection(&cs);
  EXPECT_EQ(join(t), WAIT_OBJECT_0);
  DeleteCriticalSection(&cs);
}

// Threads add to a plain counter under the lock; any lost update shows a broken exclusion.
TEST(CriticalSection, ExcludesUnderContention) {
  // With a spin count of 0 a blocked thread waits at once; with 4000 it may retry first. Both ways
  // have to exclude.
  for (DWORD spin : {0u, 4000u}) {
    CRITICAL_SECTION cs;
    InitializeCriticalSectionAndSpinCount(&cs, spin);
    long counter = 0;
    constexpr int kThreads = 4, kRounds = 20000;
    std::vector<HANDLE> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.push_back(spawn([&] {
        for (int r = 0; r < kRounds; ++r) {
          EnterCriticalSection(&cs);
          // Entering twice also tests the nesting count under load: the first leave must not let
          // another thread in.
          EnterCriticalSection(&cs);
          counter = counter + 1;
          LeaveCriticalSection(&cs);
          LeaveCriticalSection(&cs);
        }
        return 0u;
      }));
    ASSERT_EQ(WaitForMultipleObjects(kThreads, threads.data(), TRUE, 60000), WAIT_OBJECT_0);
    for (HANDLE t : threads) CloseHandle(t);
    // Four threads with 20000 rounds each make 80000; one lost update leaves the counter below
    // that.
    EXPECT_EQ(counter, long(kThreads) * kRounds) << "spin count " << spin;
    DeleteCriticalSection(&cs);
  }
}

}  // namespace
