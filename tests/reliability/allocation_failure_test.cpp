// Runs one whole-core scenario again and again, the n-th allocation of the core failing in run
// n, for every n the scenario reaches. Each failure must surface as the operation's failure
// result with "memory overflow" on the debug channel, the registries must stay in order, the
// rest of the run must behave, and nothing may leak (checked by the sanitizer builds).
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <string>
#include <vector>

#include "tests/common/debug_output.h"
#include "support/guarded_alloc.h"
#include "tests/reliability/registry_checks.h"
#include "tests/system/core_fixture.h"

namespace {

constexpr int kServices = 130;  // past the first growth steps of the service list and lookup table
constexpr int kEvents = 70;     // past the first growth step of the event lookup table
constexpr int kWorkers = 3;
const char *const kSystemServices[] = {SORVELA_SVC_FORK,         SORVELA_SVC_FORKEX,    SORVELA_SVC_PUSH,
                                       SORVELA_SVC_POP,          SORVELA_SVC_SYSTERM,   SORVELA_SVC_OKTOEXIT,
                                       SORVELA_SVC_WAITONHANDLE, SORVELA_SVC_REMOVEWAIT, SORVELA_SVC_GETVERSION};
const char *const kSystemEvents[] = {SORVELA_EV_MODULESLOADED, SORVELA_EV_MODULESLOADED2, SORVELA_EV_CMDLINEARGSAPPLY,
                                     SORVELA_EV_OKTOEXIT};

int Sum(WPARAM w, LPARAM l) { return int(w) + int(l); }

std::atomic<int> subscriberCalls;
int CountingSubscriber(WPARAM, LPARAM) { return ++subscriberCalls, 0; }

std::atomic<int> waitedCalls;
int Waited(WPARAM, LPARAM) { return ++waitedCalls, 0; }

struct WorkerShared {
  HHOOKEVENT event;
  int expectedNotify;  // what a notification answers
  bool sumExists;
  std::atomic<int> finished{0};
  std::atomic<int> wrong{0};
};

void __cdecl Worker(void *arg) {
  auto *shared = static_cast<WorkerShared *>(arg);
  if (NotifyEventHooks(shared->event, 0, 0) != shared->expectedNotify) ++shared->wrong;
  if (CallServiceSync("Fault/Sum", 4, 5) != (shared->sumExists ? 9 : int(SERVICE_NOT_FOUND))) ++shared->wrong;
  ++shared->finished;
}

std::string ServiceName(int i) { return "Fault/Service/" + std::to_string(i); }
std::string EventName(int i) { return "Fault/Events/" + std::to_string(i); }

int HookCount() {
  csHooks.Enter();
  const int count = hooks.count;
  csHooks.Leave();
  return count;
}

// Creates the event of `name` (with one counting subscriber when `subscribed`), checking that a
// failure leaves no trace and that a notification answers as the outcome says.
HHOOKEVENT CreateCheckedEvent(const std::string &name, bool subscribed) {
  const int before = HookCount();
  HHOOKEVENT event = CreateHookableEvent(name.c_str());
  if (!event) {
    EXPECT_EQ(HookCount(), before) << name;
    EXPECT_EQ(NotifyEventHooks(event, 0, 0), -1) << name;
    return nullptr;
  }
  const bool hooked = subscribed && HookEvent(name.c_str(), CountingSubscriber) != nullptr;
  subscriberCalls = 0;
  EXPECT_EQ(NotifyEventHooks(event, 0, 0), 0) << name;
  EXPECT_EQ(subscriberCalls.load(), hooked ? 1 : 0) << name;
  return event;
}

// Events past a growth of the lookup table; every other one destroyed and made again from the
// pooled records of destroyed events, with a subscriber this time.
void RunEventScenario() {
  std::vector<HHOOKEVENT> events(kEvents);
  for (int i = 0; i < kEvents; ++i) events[i] = CreateCheckedEvent(EventName(i), false);
  for (int i = 0; i < kEvents; i += 2)
    if (events[i]) {
      EXPECT_EQ(DestroyHookableEvent(events[i]), 0);
      EXPECT_EQ(NotifyEventHooks(events[i], 0, 0), -1) << i;
    }
  for (int i = 0; i < kEvents; i += 2) events[i] = CreateCheckedEvent(EventName(i), true);
  ExpectHooksConsistent();
  for (HHOOKEVENT event : events)
    if (event) {
      EXPECT_EQ(DestroyHookableEvent(event), 0);
    }
}

// The whole core once; every check made inside holds whether or not an allocation failed.
// False when the core refused to start.
bool RunScenario() {
  if (!StartCore()) return false;
  // A core that says it started has every built-in service and event.
  for (const char *name : kSystemServices) EXPECT_EQ(ServiceExists(name), 1) << name;
  csHooks.Enter();
  for (const char *name : kSystemEvents) EXPECT_NE(List_Find(&hooks, name), nullptr) << name;
  csHooks.Leave();
  StartIdlePump();

  // Services: each creation either works or leaves no trace.
  std::vector<bool> created(kServices);
  for (int i = 0; i < kServices; ++i) {
    const std::string name = ServiceName(i);
    const int before = services.count;
    created[i] = CreateServiceFunction(name.c_str(), Sum) != nullptr;
    if (!created[i]) {
      EXPECT_EQ(services.count, before) << name;
    }
    EXPECT_EQ(ServiceExists(name.c_str()), created[i] ? 1 : 0) << name;
  }
  ExpectServicesConsistent();
  for (int i = 0; i < kServices; i += 2)
    if (created[i])
      DestroyServiceFunction(reinterpret_cast<HSERVICE>(uintptr_t(NameHashFunction(ServiceName(i).c_str()))));
  for (int i = 0; i < kServices; ++i)
    EXPECT_EQ(CallService(ServiceName(i).c_str(), 1, 2), created[i] && i % 2 ? 3 : int(SERVICE_NOT_FOUND)) << i;
  const bool sumExists = CreateServiceFunction("Fault/Sum", Sum) != nullptr;

  // An event with three subscriptions, the middle one removed again.
  WorkerShared shared;
  shared.event = CreateHookableEvent("Fault/Event");
  int live = 0;
  if (shared.event) {
    HHOOKSUB subs[3];
    for (HHOOKSUB &sub : subs) {
      sub = HookEvent("Fault/Event", CountingSubscriber);
      live += sub != nullptr;
    }
    if (subs[1]) {
      EXPECT_EQ(UnhookEvent(subs[1]), 0);
      --live;
    }
    ExpectHooksConsistent();
    subscriberCalls = 0;
    EXPECT_EQ(NotifyEventHooks(shared.event, 0, 0), 0);
    EXPECT_EQ(subscriberCalls.load(), live);
  }
  RunEventScenario();
  shared.expectedNotify = shared.event ? 0 : -1;
  shared.sumExists = sumExists;

  // Workers through the thread service, notifying and calling the main thread.
  int started = 0;
  for (int i = 0; i < kWorkers; ++i)
    started += CallService(SORVELA_SVC_FORK, reinterpret_cast<WPARAM>(Worker), reinterpret_cast<LPARAM>(&shared)) != -1;
  subscriberCalls = 0;
  EXPECT_TRUE(PumpUntil([&] { return shared.finished.load() == started; }));
  EXPECT_EQ(shared.wrong.load(), 0);
  EXPECT_EQ(subscriberCalls.load(), started * live);

  // The wait table calls a service when its handle is signalled.
  HANDLE signal = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (CreateServiceFunction("Fault/Waited", Waited)) {
    waitedCalls = 0;
    EXPECT_EQ(CallService(SORVELA_SVC_WAITONHANDLE, reinterpret_cast<WPARAM>(signal),
                          reinterpret_cast<LPARAM>("Fault/Waited")),
              0);
    SetEvent(signal);
    EXPECT_TRUE(PumpUntil([] { return waitedCalls.load() > 0; }));
    EXPECT_EQ(CallService(SORVELA_SVC_REMOVEWAIT, reinterpret_cast<WPARAM>(signal), 0), 0);
  }
  CloseHandle(signal);

  ExpectServicesConsistent();
  ExpectHooksConsistent();
  SignalShutdownAndWait();
  StopCore();
  extendedMessageWait = nullptr;
  return true;
}

TEST(AllocationFailureTest, EveryFailingAllocationIsSurvived) {
  sor_fail_countdown = LONG_MAX;
  ASSERT_TRUE(RunScenario());
  const long reached = LONG_MAX - sor_fail_countdown.exchange(0);
  ASSERT_GT(reached, kServices);

  int injected = 0;
  // A few more than one clean run needed: thread timing can add an allocation or two.
  for (long n = 1; n <= reached + 8; ++n) {
    SCOPED_TRACE("failing allocation " + std::to_string(n));
    DebugOutputCapture output;
    sor_fail_countdown = n;
    const bool started = RunScenario();
    const bool failed = sor_fail_countdown.exchange(0) == 0;
    const std::string text = output.Take();
    if (!started) {
      EXPECT_TRUE(failed) << "the core refused to start without a failure";
    }
    if (failed) {
      ++injected;
      EXPECT_NE(text.find("memory overflow\n"), std::string::npos) << text;
    }
    if (HasFailure()) break;  // one broken run says it all
  }
  EXPECT_GE(injected, reached);
  RecordProperty("injected", injected);
  printf("allocation failures injected and survived: %d\n", injected);
  // And the core still runs cleanly afterwards.
  ASSERT_TRUE(RunScenario());
}

}  // namespace
