// The idle pump: requests of other threads served while the main thread sits in its idle
// pass, the wake-up window that serves them while it is busy with messages, the polling
// fallback, and the heap-compaction thread.
#include <atomic>
#include <optional>
#include <vector>

#include "core/hooks.h"
#include "core/main_thread.h"
#include "core/services.h"
#include "tests/common/one_processor.h"
#include "tests/system/core_fixture.h"
#include "system/idle_pump.h"

namespace {

using IdlePumpTest = CoreTest;

std::atomic<DWORD> ranOn;
int Double(WPARAM wParam, LPARAM) {
  ranOn = GetCurrentThreadId();
  return int(wParam) * 2;
}
int Subscriber(WPARAM wParam, LPARAM lParam) {
  ranOn = GetCurrentThreadId();
  return int(wParam + lParam);
}

TEST_F(IdlePumpTest, InitFindsTheExtendedWaitAndRegistersTheCompactionThread) {
  extendedMessageWait = nullptr;
  StartIdlePump();
  EXPECT_NE(hUser32, nullptr);
  EXPECT_NE(extendedMessageWait, nullptr);
  EXPECT_EQ(RegistrySnapshot().size(), 1u);
  const ULONGLONG begin = GetTickCount64();
  SignalShutdownAndWait();
  // The wake-up call cuts the compaction thread's five-minute sleep short.
  EXPECT_LT(GetTickCount64() - begin, 3000u);
  EXPECT_TRUE(RegistrySnapshot().empty());
}

TEST_F(IdlePumpTest, WorkerCallsRunOnTheMainThreadDuringIdlePasses) {
  StartIdlePump();
  CreateServiceFunction("test/double", Double);
  HHOOKEVENT event = CreateHookableEvent("test/event");
  HookEvent("test/event", Subscriber);

  struct Outcome {
    int service = 0, notification = 0;
    DWORD serviceOn = 0, notificationOn = 0;
  } outcome;
  std::atomic<bool> done{false};
  std::function<void()> worker = [&] {
    outcome.service = CallServiceSync("test/double", 21, 0);
    outcome.serviceOn = ranOn;
    outcome.notification = NotifyEventHooks(event, 3, 4);
    outcome.notificationOn = ranOn;
    done = true;
  };
  HANDLE thread = sorvela::test::spawn(worker);
  EXPECT_TRUE(PumpUntil([&] { return done.load(); }));
  EXPECT_EQ(sorvela::test::join(thread, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(outcome.service, 42);
  EXPECT_EQ(outcome.notification, 7);
  EXPECT_EQ(outcome.serviceOn, GetCurrentThreadId());
  EXPECT_EQ(outcome.notificationOn, GetCurrentThreadId());
}

// A caller spins briefly for its answer and then sleeps until the main thread answers: an
// answer that comes at once and one that comes long after any spin has given up both arrive,
// also with both threads on one processor, where the spins only yield it to each other.
TEST_F(IdlePumpTest, WorkerGetsItsAnswerWhetherItStillSpinsOrAlreadySleeps) {
  StartIdlePump();
  CreateServiceFunction("test/double", Double);
  HHOOKEVENT event = CreateHookableEvent("test/event");
  HookEvent("test/event", Subscriber);
  struct Case {
    DWORD mainThreadLateMs;
    bool oneProcessor;
  };
  for (Case c : {Case{0, false}, Case{300, false}, Case{0, true}, Case{300, true}}) {
    SCOPED_TRACE(testing::Message() << c.mainThreadLateMs << " ms late, one processor: " << c.oneProcessor);
    std::optional<OneProcessorScope> confined;
    if (c.oneProcessor) confined.emplace();
    std::atomic<int> queued{0};
    std::atomic<bool> done{false};
    int service = 0, notification = 0;
    // Enough that the main thread's spin looks at its processors again on the way.
    constexpr int kRoundTrips = 300;
    std::function<void()> worker = [&] {
      for (int i = 0; i < kRoundTrips; ++i) {
        ++queued;
        service += CallServiceSync("test/double", 21, 0);
        ++queued;
        notification += NotifyEventHooks(event, 3, 4);
      }
      done = true;
    };
    HANDLE thread = sorvela::test::spawn(worker);
    while (queued.load() == 0) Sleep(1);
    Sleep(c.mainThreadLateMs);  // the first request waits that long for the main thread
    EXPECT_TRUE(PumpUntil([&] { return done.load(); }));
    EXPECT_EQ(sorvela::test::join(thread, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(service, kRoundTrips * 42);
    EXPECT_EQ(notification, kRoundTrips * 7);
  }
}

// A main thread that only ever dispatches messages and never waits alertably (a modal loop,
// say) still serves a worker's request at once: the wake-up window runs it.
TEST_F(IdlePumpTest, BusyMainThreadServesRequestsThroughTheWakeUpWindow) {
  ASSERT_NE(hWakeUpWindow, nullptr);
  CreateServiceFunction("test/double", Double);
  ranOn = 0;
  std::atomic<int> result{0};
  std::function<void()> worker = [&] { result = CallServiceSync("test/double", 50, 0); };
  HANDLE thread = sorvela::test::spawn(worker);
  bool starved = false;
  while (ranOn.load() == 0 && !starved) {
    // Not alertable: queued calls cannot run in this wait itself.
    starved = MsgWaitForMultipleObjects(0, nullptr, FALSE, 5000, QS_ALLINPUT) == WAIT_TIMEOUT;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  EXPECT_FALSE(starved) << "the request was not served while the main thread dispatched messages";
  if (starved) SleepEx(0, TRUE);  // serve it now, so that the worker can be joined
  EXPECT_EQ(sorvela::test::join(thread, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(result.load(), 100);
  EXPECT_EQ(ranOn.load(), GetCurrentThreadId());
}

std::atomic<int> waitServed;
int CountWaitServed(WPARAM, LPARAM) { return ++waitServed, 0; }

// Workers that keep the main thread busy with requests must not keep its message queue from
// emptying: the idle pass still comes round and serves the wait table.
TEST_F(IdlePumpTest, SteadyRequestsFromWorkersLeaveRoomForIdlePasses) {
  StartIdlePump();
  CreateServiceFunction("test/double", Double);
  CreateServiceFunction("test/waitServed", CountWaitServed);
  waitServed = 0;
  HANDLE alwaysSignalled = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  ASSERT_EQ(CallService(SORVELA_SVC_WAITONHANDLE, reinterpret_cast<WPARAM>(alwaysSignalled),
                        reinterpret_cast<LPARAM>("test/waitServed")),
            0);
  std::atomic<bool> stop{false};
  std::atomic<int> running{0};
  std::function<void()> worker = [&] {
    ++running;
    while (!stop) CallServiceSync("test/double", 1, 0);
    --running;
  };
  std::vector<HANDLE> workers;
  for (int i = 0; i < 4; ++i) workers.push_back(sorvela::test::spawn(worker));
  EXPECT_TRUE(PumpUntil([&] { return running.load() == 4 && waitServed.load() >= 20; }, 5000))
      << "wait table served " << waitServed.load() << " times";
  stop = true;
  EXPECT_TRUE(PumpUntil([&] { return running.load() == 0; }));  // their last calls need the main thread
  for (HANDLE w : workers) EXPECT_EQ(sorvela::test::join(w, 10000), WAIT_OBJECT_0);
  CallService(SORVELA_SVC_REMOVEWAIT, reinterpret_cast<WPARAM>(alwaysSignalled), 0);
  CloseHandle(alwaysSignalled);
}

TEST_F(IdlePumpTest, FallbackPassWithNothingToDoReturns) {
  extendedMessageWait = nullptr;
  RunIdlePass();  // a hang here is the failure
  // The fallback still runs queued calls, even with an empty wait table.
  static std::atomic<int> ran;
  ran = 0;
  ASSERT_NE(CallFunctionAsync([](void *) { ran = 1; }, nullptr), 0);
  EXPECT_TRUE(PumpUntil([] { return ran.load() == 1; }));
}

TEST_F(IdlePumpTest, CompactionThreadStartedDuringShutdownEndsAtOnce) {
  SetEvent(hSorvelaShutdown);
  ASSERT_NE(forkthread(compactHeapsThread, 0, nullptr), uintptr_t(-1));
  EXPECT_EQ(WaitForSingleObject(hThreadRegistryEmpty, 3000), WAIT_OBJECT_0);
}

}  // namespace
