// Ending one owner's threads by force while the application runs: whatever the threads were
// doing in the core (starting threads, calling and changing the registries, waiting for the
// main thread), every starter gets its answer and every core lock is free afterwards.
#include <atomic>
#include <string>
#include <vector>

#include "core/hooks.h"
#include "core/services.h"
#include "support/function_cast.h"
#include "tests/common/debug_output.h"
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

// A registered thread of `owner` that never stops using the core.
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
  const int result = RegisterThreadService(wParam, lParam);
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
    for (int kind = 0; kind < 4; ++kind)
      loops[kind] = StartOwned(LoopInTheCore, reinterpret_cast<void *>(intptr_t(kind)));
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

// Threads of `owner` ended inside the chain of an event of their own: inside its subscriber,
// inside a nested chain of the same event, or waiting for the lock another one holds. The next
// notification must go ahead, the debug channel must name each thread and the event, and a
// destroyed event's record must be counted out.
struct HeldChainCase {
  const char *name;
  WPARAM depth;  // chains of the event nested on the holding thread
  bool waiter;   // a second thread waits for the event's lock
};

void PrintTo(const HeldChainCase &c, std::ostream *out) { *out << c.name; }

HHOOKEVENT heldEvent = nullptr;
std::atomic<int> holding{0};

// wParam: the chains still to nest; 0 is a notification that just wants an answer.
int HoldsOn(WPARAM depth, LPARAM) {
  if (depth == 0) return 7;
  if (depth > 1) return CallHookSubscribers(heldEvent, depth - 1, 0);
  holding.fetch_add(1);
  for (;;) Sleep(1);
}

unsigned __stdcall NotifiesHeld(void *, void *depth) {
  return unsigned(CallHookSubscribers(heldEvent, reinterpret_cast<WPARAM>(depth), 0));
}

class ThreadEndedInsideChainTest : public CoreTest, public testing::WithParamInterface<HeldChainCase> {};

TEST_P(ThreadEndedInsideChainTest, NextNotificationGoesAheadAndTheChainIsNamed) {
  const HeldChainCase &c = GetParam();
  DebugOutputCapture debug;
  holding.store(0);
  heldEvent = CreateHookableEvent("Test/Held");
  ASSERT_NE(heldEvent, nullptr);
  ASSERT_NE(HookEvent("Test/Held", HoldsOn), nullptr);
  std::vector<HANDLE> ended = {StartOwned(NotifiesHeld, reinterpret_cast<void *>(c.depth))};
  ASSERT_TRUE(PumpUntil([] { return holding.load() == 1; })) << "the worker never reached its subscriber";
  if (c.waiter) {
    ended.push_back(StartOwned(NotifiesHeld, reinterpret_cast<void *>(WPARAM(1))));
    // Time to reach the lock; one that has not yet is ended on its way there, also a case.
    Sleep(50);
  }
  KillObjectThreads(&owner);
  std::string said = debug.Take();
  for (HANDLE h : ended) {
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(IsSignalled(h)) << "KillObjectThreads returned before the thread was gone";
    const std::string line = "event \"Test/Held\": its chain was left by thread " + std::to_string(GetThreadId(h)) +
                             ", which was ended inside it";
    EXPECT_NE(said.find(line), std::string::npos) << said;
    CloseHandle(h);
  }
  // From another thread first, bounded: a lock still held would hang the main thread itself.
  std::atomic<int> answer{0};
  HANDLE probe = sorvela::test::spawn([&] { answer.store(CallHookSubscribers(heldEvent, 0, 0)); });
  const bool answered = PumpUntil([&] { return answer.load() == 7; });
  EXPECT_EQ(sorvela::test::join(probe, answered ? 5000 : 0), answered ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
  ASSERT_TRUE(answered) << "the event's lock is still held by the ended thread";
  EXPECT_EQ(NotifyEventHooks(heldEvent, 0, 0), 7);
  // Counted out: the destroyed event's record goes to the pool and serves the next event.
  ASSERT_EQ(DestroyHookableEvent(heldEvent), 0);
  EXPECT_EQ(CreateHookableEvent("Test/Fresh"), heldEvent) << "a chain of the ended thread is still counted in";
  EXPECT_TRUE(RegistrySnapshot().empty());
}

const HeldChainCase kHeldChainCases[] = {
    {"InsideItsSubscriber", 1, false},
    {"InsideANestedChainOfTheSameEvent", 3, false},
    {"WaitingForTheLockAnotherEndedThreadHolds", 1, true},
};

INSTANTIATE_TEST_SUITE_P(Chains, ThreadEndedInsideChainTest, testing::ValuesIn(kHeldChainCases),
                         [](const testing::TestParamInfo<HeldChainCase> &info) { return info.param.name; });

}  // namespace
