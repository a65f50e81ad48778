// The core through its plug-in function table, measured the way the peers are: a service called
// by name, an event notified on the main thread, a worker's synchronous call into the main
// thread idle in RunIdlePass, and that thread idle.
#include <sorvela/platform.h>

#include <atomic>
#include <cstdio>

#include "harness.h"
#include "support/guarded_alloc.h"
#include "system/engine.h"
#include "system/idle_pump.h"
#include "system/system_module.h"

namespace {

int AddService(WPARAM wParam, LPARAM lParam) { return peers::AddArguments(wParam, lParam); }

int ChainSubscriber(WPARAM wParam, LPARAM lParam) { return peers::CountingSubscriber(wParam, lParam); }

void WINAPI RaiseFlag(void *flag) { static_cast<std::atomic<bool> *>(flag)->store(true); }

void RegisterServices() {
  for (int i = 0; i < peers::kOtherServices; ++i) {
    char name[48];
    std::snprintf(name, sizeof name, "Sorvela/Bench/Other%d", i);
    functionTable.CreateServiceFunction(name, AddService);
  }
  functionTable.CreateServiceFunction(peers::kServiceName, AddService);
}

void CallByName(benchmark::State &state) {
  const char *volatile name = peers::kServiceName;
  peers::MeasureCall(state, [&] { return functionTable.CallService(name, peers::kFirst, peers::kSecond); });
}

// A name created and destroyed again beside the populated registry.
void Lifecycle(benchmark::State &state) {
  const char *volatile name = peers::kPassingName;
  peers::MeasureOperation(
      state, [&] { functionTable.DestroyServiceFunction(functionTable.CreateServiceFunction(name, AddService)); });
}

void Alloc(benchmark::State &state) {
  peers::MeasureOperation(state, [] {
    void *block = sor_alloc(peers::kBlockSize);
    benchmark::DoNotOptimize(block);
    sor_free(block);
  });
}

void Notify(benchmark::State &state) {
  const char *name = "Sorvela/Bench/Chain";
  HHOOKEVENT event = functionTable.CreateHookableEvent(name);
  for (int i = 0; i < state.range(0); ++i) functionTable.HookEvent(name, ChainSubscriber);
  peers::MeasureNotify(state, [&] { return functionTable.NotifyEventHooks(event, peers::kFirst, peers::kSecond); });
  functionTable.DestroyHookableEvent(event);
}

// The host's run loop in miniature: dispatch every queued message (the wake-up window's
// included), then one idle pass, as the application framework does around its Idle event.
class SorvelaLoop {
 public:
  void Run() {
    for (;;) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      // Looked at after the messages too: the stop call may have run in one of them (the
      // wake-up window's), and the idle pass would then wait for a call that already ran.
      if (stopping_.exchange(false)) return;
      RunIdlePass();
    }
  }

  // The flag is set by the queued call itself, on the loop's thread, so it is never seen
  // before the call has run.
  void Stop() { functionTable.CallFunctionAsync(RaiseFlag, &stopping_); }

 private:
  std::atomic<bool> stopping_{false};
};

void RoundTrip(benchmark::State &state) {
  SorvelaLoop loop;
  peers::MeasureRoundTrips(
      state, loop, [] { return functionTable.CallServiceSync(peers::kServiceName, peers::kFirst, peers::kSecond); });
}

void Idle(benchmark::State &state) {
  SorvelaLoop loop;
  peers::MeasureIdle(state, loop);
}

}  // namespace

int main(int argc, char **argv) {
  if (!StartCore()) {
    std::fprintf(stderr, "the core did not start\n");
    return 1;
  }
  StartIdlePump();
  RegisterServices();
  peers::RegisterCall("sorvela", CallByName);
  peers::RegisterScale("sorvela", CallByName);
  peers::RegisterLifecycle("sorvela", Lifecycle);
  peers::RegisterAlloc("sorvela", Alloc);
  peers::RegisterNotify("sorvela", Notify);
  peers::RegisterRoundTrip("sorvela", RoundTrip);
  peers::RegisterIdle("sorvela", Idle);
  const int result = peers::RunRegisteredBenchmarks(argc, argv);
  SignalShutdownAndWait();
  StopCore();
  return result;
}
