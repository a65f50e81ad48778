// Ending one owner's threads by force while the application runs: whatever the threads were
// doing in the core (starting threads, calling and changing the registries, waiting for the
// main thread), every starter gets its answer and every core lock is free afterwards.
#include <atomic>

#include "core/hooks.h"
#include "core/services.h"
#include "support/function_cast.h"
#include "tests/system/core_fixture.h"

namespace {

using ForcedEndWhileRunningTest = CoreTest;

int owner;  // the address is the owner object

unsigned __stdcall Forever(void *, void *) {
  for (;;) Sleep(1);
}

int Answer(WPARAM w, LPARAM l) { return int(w + l); }
int Zero(WPARAM, LPARAM) { return 0; }
// Calls queued and not yet run; the queueing thread stays below a bound so that it cannot
// flood the main thread, which runs every queued call in each of its waits.
std::atomic<int> pendingCalls{0};
void WINAPI Counted(void *) { pendingCalls.fetch_sub(1); }

// A registered thread of `owner` that never stops using the core. (No chain: a thread ended
// while one of its subscribers runs keeps that event's notification lock, as on any platform.)
unsigned __stdcall LoopInTheCore(void *, void *arg) {
  const int kind = int(reinterpret_cast<intptr_t>(arg));
  for (;;) {
    switch (kind) {
      case 0: {
        HSERVICE h = CreateServiceFunction("Test/Loop", Answer);
        CallService("Test/Loop", 1, 2);
        DestroyServiceFunction(h);
        break;
      }
      case 1: {
        HHOOKSUB h = HookEvent("Test/Loop", Zero);
        UnhookEvent(h);
        break;
      }
      case 2:
        CallServiceSync("Test/Answer", 1, 2);
        break;
      default:
        if (pendingCalls.load() < 100 && CallFunctionAsync(Counted, nullptr)) pendingCalls.fetch_add(1);
        Sleep(0);
        break;
    }
  }
}

HANDLE StartOwned(SOR_THREADFUNCOWNER code, void *arg) {
  return reinterpret_cast<HANDLE>(
      forkthreadex(nullptr, 0, function_cast<SOR_THREADFUNCEX>(code), &owner, arg, 0, nullptr));
}

// Registration that lingers before it returns, as a preempted thread does: the forced end has
// time to come between the registration and the signal to the starter.
int SlowPush(WPARAM wParam, LPARAM lParam) {
  const int result = UnwindThreadPush(wParam, lParam);
  Sleep(5);
  return result;
}

// Threads started one after another from a thread the registry does not know, each ended by
// force as soon as it has registered: a start must still return every time.
TEST_F(ForcedEndWhileRunningTest, StarterIsAnsweredWhenTheNewThreadIsEndedRightAfterRegistering) {
  DestroyServiceFunction(reinterpret_cast<HSERVICE>(uintptr_t(NameHashFunction(SORVELA_SVC_PUSH))));
  ASSERT_NE(CreateServiceFunction(SORVELA_SVC_PUSH, SlowPush), nullptr);
  constexpr int kStarts = 50;
  // Static: a starter left waiting must not outlive what it counts in.
  static std::atomic<int> started{0};
  HANDLE t = sorvela::test::spawn([] {
    for (int i = 0; i < kStarts; ++i) {
      HANDLE h = StartOwned(Forever, nullptr);
      if (h) CloseHandle(h);
      started.fetch_add(h ? 1 : 0);
    }
  });
  const ULONGLONG deadline = GetTickCount64() + 20000;
  while (started.load() < kStarts && GetTickCount64() < deadline) KillObjectThreads(&owner);
  KillObjectThreads(&owner);
  ASSERT_EQ(started.load(), kStarts) << "a starter was left waiting for its thread";
  EXPECT_EQ(sorvela::test::join(t, 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(RegistrySnapshot().empty());
}

// The handler, run on the main thread as the caller's request, ends its caller by force. The
// request item lives in the caller's frame and is answered after the handler returns (on
// Windows an ended thread's stack is freed), so the caller must outlive its request.
HANDLE requestingThread = nullptr;
std::atomic<bool> endedUnderItsRequest{false};

int EndTheCaller(WPARAM, LPARAM) {
  KillObjectThreads(&owner);
  // Bounded: an end that landed would have the thread gone long before.
  endedUnderItsRequest.store(WaitForSingleObject(requestingThread, 200) == WAIT_OBJECT_0);
  return 42;
}

unsigned __stdcall CallsEndTheCaller(void *, void *) {
  CallServiceSync("Test/EndTheCaller", 0, 0);
  for (;;) Sleep(1);
}

TEST_F(ForcedEndWhileRunningTest, ThreadEndedWhileItsRequestRunsOutlivesTheRequest) {
  ASSERT_NE(CreateServiceFunction("Test/EndTheCaller", EndTheCaller), nullptr);
  // The request runs only once this thread pumps, so the handler finds the handle stored.
  requestingThread = StartOwned(CallsEndTheCaller, nullptr);
  ASSERT_NE(requestingThread, nullptr);
  ASSERT_TRUE(PumpUntil([] { return IsSignalled(requestingThread); })) << "the thread was never ended";
  EXPECT_FALSE(endedUnderItsRequest.load()) << "the thread was ended while its request was still being served";
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(requestingThread, &code));
  EXPECT_EQ(code, kForcedEndExitCode);
  CloseHandle(requestingThread);
  EXPECT_TRUE(RegistrySnapshot().empty());
}

TEST_F(ForcedEndWhileRunningTest, CoreLocksAreFreeAfterEndingThreadsThatLoopInTheCore) {
  ASSERT_NE(CreateServiceFunction("Test/Answer", Answer), nullptr);
  HHOOKEVENT event = CreateHookableEvent("Test/Loop");
  ASSERT_NE(event, nullptr);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    HANDLE loops[6];
    for (int kind = 0; kind < 4; ++kind) loops[kind] = StartOwned(LoopInTheCore, reinterpret_cast<void *>(intptr_t(kind)));
    // Threads of a plug-in's own that register themselves, for the registry changes.
    for (int kind = 0; kind < 2; ++kind)
      loops[4 + kind] = sorvela::test::spawn([kind] {
        CallService(SORVELA_SVC_PUSH, reinterpret_cast<WPARAM>(&owner), 0);
        LoopInTheCore(nullptr, reinterpret_cast<void *>(intptr_t(kind)));
      });
    // Let them get going, serving the sync calls and queued calls meanwhile.
    const ULONGLONG busyUntil = GetTickCount64() + 50;
    PumpUntil([&] { return GetTickCount64() >= busyUntil; });
    KillObjectThreads(&owner);
    // A thread waiting for its own request ends once the request has run.
    for (HANDLE h : loops) {
      ASSERT_TRUE(PumpUntil([&] { return IsSignalled(h); })) << "a thread ended by force is still running";
      DWORD code = 0;
      EXPECT_TRUE(GetExitCodeThread(h, &code));
      EXPECT_EQ(code, kForcedEndExitCode);
      CloseHandle(h);
    }
    // Every lock the threads used is free: the main thread and a fresh thread get through.
    HSERVICE probe = CreateServiceFunction("Test/Probe", Answer);
    EXPECT_EQ(CallService("Test/Probe", 20, 22), 42);
    DestroyServiceFunction(probe);
    HHOOKSUB sub = HookEvent("Test/Loop", Zero);
    EXPECT_NE(sub, nullptr);
    EXPECT_EQ(NotifyEventHooks(event, 0, 0), 0);
    EXPECT_EQ(UnhookEvent(sub), 0);
    std::atomic<int> answer{0};
    HANDLE t = sorvela::test::spawn([&] { answer.store(CallServiceSync("Test/Answer", 40, 2)); });
    EXPECT_TRUE(PumpUntil([&] { return answer.load() == 42; }));
    EXPECT_EQ(sorvela::test::join(t, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(RegistrySnapshot().empty());
  }
}

}  // namespace
