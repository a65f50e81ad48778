// A core stopped and started again in the same process serves main-thread requests as the
// first one did: nothing of the first run's wake-up state (a post still pending, an idle wait
// that never ended) stays behind to keep the second run's requests from waking the main thread,
// and nothing of its shutdown (the deadline) reaches the second run's threads.
#include <atomic>

#include "core/main_thread.h"
#include "core/services.h"
#include "tests/system/core_fixture.h"

namespace {

std::atomic<bool> ran;
void WINAPI MarkRan(void *) { ran.store(true); }
void WINAPI Nothing(void *) {}

// The main thread only handles its messages, with no idle pass: a request reaches it only
// through the wake-up post.
bool RunsThroughTheWakeUpPost() {
  ran.store(false);
  HANDLE t = sorvela::test::spawn([] { CallFunctionAsync(MarkRan, nullptr); });
  const ULONGLONG deadline = GetTickCount64() + 5000;
  while (!ran.load() && GetTickCount64() < deadline) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(1);
  }
  EXPECT_EQ(sorvela::test::join(t, 10000), WAIT_OBJECT_0);
  return ran.load();
}

TEST(CoreRestartTest, SecondRunIsWokenAsTheFirst) {
  struct Case {
    const char *leftBehind;
    std::function<void()> leave;
  };
  const Case cases[] = {
      // Queued on the main thread while it is busy: a post that is never dispatched.
      {"a pending wake-up post", [] { CallFunctionAsync(Nothing, nullptr); }},
      {"an idle wait that never ended", [] { BeginIdleWait(); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.leftBehind);
    ASSERT_TRUE(StartCore());
    EXPECT_TRUE(RunsThroughTheWakeUpPost());
    c.leave();
    SignalShutdownAndWait();
    StopCore();

    ASSERT_TRUE(StartCore());
    EXPECT_TRUE(RunsThroughTheWakeUpPost());
    SignalShutdownAndWait();
    StopCore();
  }
}

HANDLE release;
unsigned __stdcall RunUntilReleased(void *) {
  WaitForSingleObject(release, INFINITE);
  return 7;
}

// A shutdown that drained by itself leaves no deadline behind: a thread of the next run, still
// running when that deadline would have come, is not ended by it.
TEST(CoreRestartTest, ADrainedShutdownsDeadlineDoesNotReachTheNextRun) {
  ASSERT_TRUE(StartCore());
  SignalShutdownAndWait();
  StopCore();
  const ULONGLONG drained = GetTickCount64();

  ASSERT_TRUE(StartCore());
  release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE t = reinterpret_cast<HANDLE>(forkthreadex(nullptr, 0, RunUntilReleased, nullptr, nullptr, 0, nullptr));
  ASSERT_NE(t, nullptr);
  // The main thread serves its messages well past the first run's deadline, so a timer left
  // behind would have fired.
  while (GetTickCount64() < drained + kShutdownDeadlineMs + 1000) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(10);
  }
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT) << "the thread was ended by the last run's deadline";
  SetEvent(release);
  SignalShutdownAndWait();
  StopCore();
  ASSERT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 7u);
  CloseHandle(t);
  CloseHandle(release);
}

}  // namespace
