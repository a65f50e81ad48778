// Many registered threads hammer the core at once while the main thread runs its message loop
// and idle pump: services created, called and destroyed; subscriptions taken and dropped while
// the same event is notified, directly and through the main thread; blocking calls to the main
// thread; short-lived threads started and ended. Then shutdown begins in the middle of it all.
// Every answer must be right, every worker must end on its own (none ended by force), and the
// sanitizer builds must report nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "tests/reliability/registry_checks.h"
#include "tests/system/core_fixture.h"

namespace {

constexpr int kWorkersPerRole = 3;
constexpr int kRoles = 4;
constexpr ULONGLONG kRunMs = 3000;

struct Stress {
  HHOOKEVENT shared;
  std::atomic<int> running{0};
  std::atomic<int> wrong{0};
  std::atomic<long> operations{0};
  std::atomic<int> transientStarted{0};
  std::atomic<int> transientEnded{0};
};
Stress *stress;

int Sum(WPARAM w, LPARAM l) { return int(w) + int(l); }
int Silent(WPARAM, LPARAM) { return 0; }
int Answer7(WPARAM, LPARAM) { return 7; }

void Check(bool right) {
  if (!right) ++stress->wrong;
  ++stress->operations;
}

// Each role runs until shutdown has begun, testing the flag after every round.
template <typename Round>
void Loop(Round round) {
  for (int k = 0; !ShutdownHasBegun(); ++k) {
    round(k);
    SleepEx(0, TRUE);  // alertable, as a registered thread should be
  }
}

void __cdecl ServiceWorker(void *) {
  const std::string base = "Stress/Service/" + std::to_string(GetCurrentThreadId()) + "/";
  Loop([&](int k) {
    const std::string name = base + std::to_string(k % 8);
    HSERVICE h = CreateServiceFunction(name.c_str(), Sum);
    Check(h != nullptr);
    Check(CallService(name.c_str(), 2, 3) == 5);
    Check(CallService("Stress/Shared", 1, 1) == 2);
    DestroyServiceFunction(h);
    Check(ServiceExists(name.c_str()) == 0);
  });
}

void __cdecl SubscriberWorker(void *) {
  Loop([](int k) {
    HHOOKSUB sub = HookEvent("Stress/Event", k % 5 ? Silent : Answer7);
    Check(sub != nullptr);
    // Other threads subscribe and drop at the same time, so only the range is known.
    const int direct = CallHookSubscribers(stress->shared, 0, 0);
    Check(direct == 0 || direct == 7);
    Check(UnhookEvent(sub) == 0);
  });
}

void __cdecl MainThreadCaller(void *) {
  Loop([](int k) {
    Check(CallServiceSync("Stress/Shared", WPARAM(k), 1) == k + 1);
    const int notified = NotifyEventHooks(stress->shared, 0, 0);
    Check(notified == 0 || notified == 7);
  });
}

void __cdecl Transient(void *) {
  Check(CallService("Stress/Shared", 3, 4) == 7);
  ++stress->transientEnded;
}

void __cdecl ThreadStarter(void *) {
  Loop([](int) {
    // Own events come and go; each is notified only by this thread.
    const std::string name = "Stress/Own/" + std::to_string(GetCurrentThreadId());
    HHOOKEVENT own = CreateHookableEvent(name.c_str());
    Check(own != nullptr);
    Check(HookEvent(name.c_str(), Answer7) != nullptr);
    Check(NotifyEventHooks(own, 0, 0) == 7);
    Check(DestroyHookableEvent(own) == 0);
    if (CallService(SORVELA_SVC_FORK, reinterpret_cast<WPARAM>(Transient), 0) != -1) ++stress->transientStarted;
  });
}

// The shell's message loop (messages first, an idle pass when none is left) until `end`; the
// clock is read after every message, so a steady stream of requests cannot hold it. Answers the
// number of idle passes.
int RunMessageLoopUntil(ULONGLONG end) {
  UINT_PTR tick = SetTimer(nullptr, 0, 50, nullptr);  // wakes an idle pass to look at the clock
  int idlePasses = 0;
  while (GetTickCount64() < end) {
    MSG msg;
    if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    } else {
      RunIdlePass();
      ++idlePasses;
    }
  }
  KillTimer(nullptr, tick);
  return idlePasses;
}

void __cdecl Tracked(void *role) {
  reinterpret_cast<void(__cdecl *)(void *)>(role)(nullptr);
  --stress->running;
}

TEST(ConcurrencyStressTest, EverythingAtOnceThenShutdownInTheMiddle) {
  ASSERT_TRUE(StartCore());
  Stress state;
  stress = &state;
  ASSERT_NE(CreateServiceFunction("Stress/Shared", Sum), nullptr);
  state.shared = CreateHookableEvent("Stress/Event");
  ASSERT_NE(state.shared, nullptr);
  StartIdlePump();

  void(__cdecl *const roles[kRoles])(void *) = {ServiceWorker, SubscriberWorker, MainThreadCaller, ThreadStarter};
  for (auto role : roles)
    for (int i = 0; i < kWorkersPerRole; ++i) {
      ++state.running;
      ASSERT_NE(CallService(SORVELA_SVC_FORK, reinterpret_cast<WPARAM>(Tracked), reinterpret_cast<LPARAM>(role)), -1);
    }

  const ULONGLONG end = GetTickCount64() + kRunMs;
  const int idlePasses = RunMessageLoopUntil(end);
  const ULONGLONG shutdownBegins = GetTickCount64();
  SignalShutdownAndWait();
  // Generous: the forced end after 5 s would leave `running` above 0.
  EXPECT_LT(GetTickCount64() - shutdownBegins, 30000u);
  EXPECT_EQ(state.running.load(), 0) << "workers ended by force";
  EXPECT_EQ(state.transientEnded.load(), state.transientStarted.load());
  EXPECT_EQ(state.wrong.load(), 0);
  EXPECT_GT(state.operations.load(), 0);
  EXPECT_TRUE(RegistrySnapshot().empty());
  ExpectServicesConsistent();
  ExpectHooksConsistent();
  printf("%d threads for %llu ms: %ld checked operations, %d short-lived threads, %d idle passes\n",
         kRoles * kWorkersPerRole + 1, static_cast<unsigned long long>(kRunMs), state.operations.load(),
         state.transientStarted.load(), idlePasses);
  StopCore();
  extendedMessageWait = nullptr;
}

}  // namespace
