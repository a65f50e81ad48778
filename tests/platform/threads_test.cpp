/*
 * Covers the life of a thread as seen through its handle: start, suspension, priority, exit code,
 * and ending by return, by _endthreadex or by TerminateThread. Events hold most threads at a known
 * point while the test looks at them, and the handle is then waited on before the exit code is
 * read. The parameterized test terminates a thread in several kinds of wait and in a busy loop,
 * then starts another to show that the process still works.
 */
#include <gtest/gtest.h>
#include <sorvela/platform.h>

#include "tests/common/test_thread.h"

#include <atomic>
#include <string>
#include <thread>

using sorvela::test::join;
using sorvela::test::spawn;

#if defined(__SANITIZE_THREAD__)
// GCC announces ThreadSanitizer with a macro and Clang through __has_feature. The second check is
// nested because a preprocessor without __has_feature could not parse it in the same condition.
#  define SORVELA_UNDER_TSAN 1
#elif defined(__has_feature)
#  if __has_feature(thread_sanitizer)
#    define SORVELA_UNDER_TSAN 1
#  endif
#endif

namespace {

TEST(Thread, ExitCodeIsStillActiveUntilTheFunctionReturns) {
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  unsigned id = 0;
  std::atomic<DWORD> seen_id{0};
  // The thread function must be a lambda without captures to convert to a plain function pointer,
  // so its inputs travel through this struct. It lives on the test's stack, which the thread uses
  // until it is waited for below.
  struct Start {
    HANDLE go;
    std::atomic<DWORD> *seen;
  } start{go, &seen_id};
  HANDLE t = reinterpret_cast<HANDLE>(_beginthreadex(
      nullptr, 0,
      [](void *p) -> unsigned {
        auto *s = static_cast<Start *>(p);
        s->seen->store(GetCurrentThreadId());
        WaitForSingleObject(s->go, INFINITE);
        return 42;
      },
      &start, 0, &id));
  ASSERT_NE(t, nullptr);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  // The thread cannot have ended yet, because it waits for go, which is set only after this check.
  EXPECT_EQ(code, STILL_ACTIVE);
  SetEvent(go);
  ASSERT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(seen_id.load(), id);
  EXPECT_EQ(GetThreadId(t), id);
  EXPECT_NE(id, GetCurrentThreadId());
  CloseHandle(t);
  CloseHandle(go);
}

TEST(Thread, PlainStarterRunsTheFunction) {
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The runtime closes a _beginthread handle when the thread ends, so the test waits on its own
  // event and neither waits on h nor closes it.
  uintptr_t h = _beginthread([](void *e) { SetEvent(static_cast<HANDLE>(e)); }, 0, done);
  ASSERT_NE(h, uintptr_t(-1));
  EXPECT_EQ(WaitForSingleObject(done, 5000), WAIT_OBJECT_0);
  CloseHandle(done);
}

// A thread started by other means (std::thread) is a kernel object too once it uses the API.
TEST(Thread, ForeignThreadEndsLikeAnyOther) {
  HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
  HANDLE self = nullptr;
  HANDLE owned = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE finish = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread foreign([&] {
    // GetCurrentThread returns a pseudo handle that means whichever thread uses it. Duplicating it
    // gives a real handle that the main thread can wait on.
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    WaitForSingleObject(m, INFINITE);
    // Set last, so that self is filled in and the mutex is held once the main thread gets past its
    // wait.
    SetEvent(owned);
    WaitForSingleObject(finish, INFINITE);
  });
  ASSERT_EQ(WaitForSingleObject(owned, 5000), WAIT_OBJECT_0);
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(WaitForSingleObject(self, 0), WAIT_TIMEOUT);
  SetEvent(finish);
  foreign.join();
  EXPECT_EQ(WaitForSingleObject(self, 5000), WAIT_OBJECT_0);
  // The thread ended without releasing the mutex. The wait still takes ownership but reports it as
  // abandoned, so this thread has to release it.
  EXPECT_EQ(WaitForSingleObject(m, 5000), WAIT_ABANDONED_0);
  ReleaseMutex(m);
  CloseHandle(self);
  CloseHandle(finish);
  CloseHandle(owned);
  CloseHandle(m);
}

TEST(Thread, SmallAndLargeStackSizesAreHonoured) {
  // A stack of 1 byte is unusable as asked and has to be raised to a workable minimum. The thread
  // reads size through a pointer, which stays valid because each pass waits for its thread.
  for (unsigned size : {1u, 64u * 1024u, 4u * 1024u * 1024u}) {
    HANDLE t = reinterpret_cast<HANDLE>(_beginthreadex(
        nullptr, size,
        [](void *p) -> unsigned {
          // Touch a good part of the requested stack (a large request must really be there).
          unsigned want = *static_cast<unsigned *>(p) >= 1024u * 1024u ? 2u * 1024u * 1024u : 4096u;
          // The 4 MiB request touches 2 MiB, and the two smaller ones touch 4096 bytes. volatile
          // keeps the compiler from dropping writes that nobody reads.
          volatile char *buf = static_cast<volatile char *>(__builtin_alloca(want));
          for (unsigned i = 0; i < want; i += 512) buf[i] = char(i);
          return 7;
        },
        &size, 0, nullptr));
    ASSERT_NE(t, nullptr) << size;
    DWORD code = 0;
    ASSERT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0) << size;
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, 7u) << size;
    CloseHandle(t);
  }
}

TEST(Thread, EndThreadLeavesAtOnceWithItsCode) {
  std::atomic<bool> after{false};
  HANDLE t = reinterpret_cast<HANDLE>(_beginthreadex(
      nullptr, 0,
      [](void *p) -> unsigned {
        // Does not return, so the store and the return below must not run. An exit code of 12
        // rather than 1 shows which way the thread left.
        _endthreadex(12);
        static_cast<std::atomic<bool> *>(p)->store(true);
        return 1;
      },
      &after, 0, nullptr));
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, 12u);
  EXPECT_FALSE(after.load());
  CloseHandle(t);
}

TEST(Thread, SuspendedThreadStartsOnResume) {
  std::atomic<bool> ran{false};
  HANDLE t = spawn(
      [&] {
        ran = true;
        return 3u;
      },
      CREATE_SUSPENDED);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(WaitForSingleObject(t, 100), WAIT_TIMEOUT);
  EXPECT_FALSE(ran.load());
  // The result is the suspend count before the call: 1 drops to 0, and the thread starts.
  EXPECT_EQ(ResumeThread(t), 1u);
  ASSERT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  EXPECT_TRUE(ran.load());
  CloseHandle(t);
}

TEST(Thread, PriorityLevelIsKept) {
  HANDLE finish = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Keeps the thread alive while its priority is changed and read back.
  HANDLE t = spawn([&] { return unsigned(WaitForSingleObject(finish, INFINITE)); });
  EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_NORMAL);
  for (int level :
       {THREAD_PRIORITY_LOWEST, THREAD_PRIORITY_BELOW_NORMAL, THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_HIGHEST,
        THREAD_PRIORITY_IDLE, THREAD_PRIORITY_TIME_CRITICAL, THREAD_PRIORITY_NORMAL}) {
    EXPECT_TRUE(SetThreadPriority(t, level)) << level;
    EXPECT_EQ(GetThreadPriority(t), level);
  }
  SetLastError(0);
  // 5 lies between THREAD_PRIORITY_HIGHEST (2) and THREAD_PRIORITY_TIME_CRITICAL (15) and matches
  // no level, so it is refused.
  EXPECT_FALSE(SetThreadPriority(t, 5));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  HANDLE query_only = nullptr;
  // Options of 0 make the new handle carry only the access named here. It can query the thread but
  // not change it, although t itself can do both.
  ASSERT_TRUE(
      DuplicateHandle(GetCurrentProcess(), t, GetCurrentProcess(), &query_only, THREAD_QUERY_INFORMATION, FALSE, 0));
  SetLastError(0);
  EXPECT_FALSE(SetThreadPriority(query_only, THREAD_PRIORITY_LOWEST));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(query_only);
  SetEvent(finish);
  EXPECT_EQ(join(t), WAIT_OBJECT_0);
  CloseHandle(finish);
}

// What the thread is doing when TerminateThread hits it. Each value has its own case in the switch
// of the test below.
enum class Where { Spinning, Blocked, Sleeping, AlertableSleep, InCriticalSectionWait };

struct TerminateCase {
  const char *name;
  Where where;
};

class TerminateThreadAnywhere : public ::testing::TestWithParam<TerminateCase> {};

// At file scope because spin_forever is a plain function and cannot capture. The test clears it
// before each case, since an earlier one may have left it true.
std::atomic<bool> g_spinning{false};
CRITICAL_SECTION g_held;

unsigned __stdcall spin_forever(void *) {
  g_spinning = true;
  // volatile makes each step a real memory access, so the compiler may not remove the endless
  // loop.
  volatile unsigned long n = 0;
  for (;;) n = n + 1;  // no calls at all
}

TEST_P(TerminateThreadAnywhere, EndsWithTheGivenCodeAndTheProcessGoesOn) {
  const TerminateCase &c = GetParam();
#if defined(SORVELA_UNDER_TSAN)
  if (c.where == Where::Spinning)
    GTEST_SKIP() << "ThreadSanitizer delivers signals only when a thread enters its runtime; a loop "
                    "without calls never does";
#endif
  HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE t = nullptr;
  g_spinning = false;
  switch (c.where) {
    case Where::Spinning:
      t = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, spin_forever, nullptr, 0, nullptr));
      while (!g_spinning) Sleep(1);
      break;
    case Where::Blocked:
      t = spawn([&] { return unsigned(WaitForSingleObject(never, INFINITE)); });
      break;
    case Where::Sleeping:
      t = spawn([] {
        Sleep(INFINITE);
        return 0u;
      });
      break;
    case Where::AlertableSleep:
      t = spawn([] { return unsigned(SleepEx(INFINITE, TRUE)); });
      break;
    case Where::InCriticalSectionWait:
      InitializeCriticalSection(&g_held);
      // The test thread owns the section before the other one starts, so the other is sure to
      // block on it.
      EnterCriticalSection(&g_held);
      t = spawn([] {
        EnterCriticalSection(&g_held);
        return 0u;
      });
      break;
  }
  ASSERT_NE(t, nullptr);
  // Gives the thread time to reach its wait. Only the spinning case has confirmed its position by
  // now.
  Sleep(50);
  ASSERT_TRUE(TerminateThread(t, 9999));
  ASSERT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 9999u);
  CloseHandle(t);
  // Left only after the thread has ended. Leaving earlier would let it enter the section and
  // return 0 instead of being terminated there.
  if (c.where == Where::InCriticalSectionWait) LeaveCriticalSection(&g_held);

  // The rest of the process keeps working: threads start, wait and end.
  HANDLE later = spawn([&] { return unsigned(WaitForSingleObject(never, 10)); });
  EXPECT_EQ(WaitForSingleObject(later, 5000), WAIT_OBJECT_0);
  GetExitCodeThread(later, &code);
  EXPECT_EQ(code, WAIT_TIMEOUT);
  CloseHandle(later);
  CloseHandle(never);
}

// The names become part of the test names, where GoogleTest accepts only letters, digits and
// underscores, so they have no spaces.
INSTANTIATE_TEST_SUITE_P(Places, TerminateThreadAnywhere,
                         ::testing::Values(TerminateCase{"Spinning", Where::Spinning},
                                           TerminateCase{"BlockedInWait", Where::Blocked},
                                           TerminateCase{"Sleeping", Where::Sleeping},
                                           TerminateCase{"AlertableSleep", Where::AlertableSleep},
                                           TerminateCase{"WaitingForCriticalSection", Where::InCriticalSectionWait}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Thread, TerminatedThreadRunsNoQueuedCalls) {
  // Static, so that the queued functions can reach it without a capture and still convert to
  // function pointers.
  static std::atomic<int> ran{0};
  HANDLE t = spawn([] {
    Sleep(INFINITE);
    return 0u;
  });
  Sleep(30);
  // Sleep is not an alertable wait, so this call stays queued and is still pending when the thread
  // is terminated.
  QueueUserAPC([](ULONG_PTR) { ran++; }, t, 0);
  ASSERT_TRUE(TerminateThread(t, 9999));
  ASSERT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(QueueUserAPC([](ULONG_PTR) { ran++; }, t, 0), 0u) << "an ended thread takes no calls";
  Sleep(30);
  EXPECT_EQ(ran.load(), 0);
  CloseHandle(t);
}

}  // namespace
