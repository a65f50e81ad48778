// The two registries against what a plug-in author would write by hand, side by side in one run:
// a call by name against a std::unordered_map of std::function, a worker's CallServiceSync into
// a main thread waiting alertably against a std::condition_variable hand-over, and a
// notification against a loop over a std::vector of std::function. The ratios are printed at
// the end (ours / theirs: below 1 is faster).
//
// Notifying costs a fixed part (the handle's validation in a lock-free table, and two atomic
// steps: the chain counted in with the event's notify lock taken, and both undone) plus a part
// per subscriber; the 100-subscriber figure shows the latter.
#include <sorvela/platform.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "system/engine.h"
#include "core/hooks.h"
#include "condvar_ping_pong.h"
#include "core/services.h"
#include "ratio_report.h"

namespace {

int calls;

int Add(WPARAM w, LPARAM l) {
  calls++;
  return int(w) + int(l);
}

// Names are looked up round-robin from this many, so each call hashes and searches anew.
constexpr int kProbeNames = 64;

struct ServiceSet {
  std::vector<std::string> names;
  std::unordered_map<std::string, std::function<int(WPARAM, LPARAM)>> map;
};

// The first `count` names that the registry accepts (a name whose hash is taken is skipped),
// registered in both.
ServiceSet &Services(int count) {
  static std::map<int, ServiceSet> sets;
  ServiceSet &set = sets[count];
  if (!set.names.empty()) return set;
  for (int i = 0; int(set.map.size()) < count; i++) {
    const std::string name = "Bench/Services" + std::to_string(count) + "/Service" + std::to_string(i);
    if (!CreateServiceFunction(name.c_str(), Add)) continue;
    set.map.emplace(name, Add);
    if (int(set.names.size()) < kProbeNames) set.names.push_back(name);
  }
  return set;
}

void CallServiceByName(benchmark::State &state) {
  ServiceSet &set = Services(int(state.range(0)));
  size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(CallService(set.names[next].c_str(), 1, 2));
    next = (next + 1) % set.names.size();
  }
}

void MapLookupAndCall(benchmark::State &state) {
  ServiceSet &set = Services(int(state.range(0)));
  size_t next = 0;
  for (auto _ : state) {
    const auto found = set.map.find(set.names[next].c_str());  // from the text, as a caller has it
    benchmark::DoNotOptimize(found == set.map.end() ? int(0x80000000) : found->second(1, 2));
    next = (next + 1) % set.names.size();
  }
}

constexpr int kRoundTrips = 1000;
constexpr int kBatches = 20;

// A batch of round trips per iteration, timed on the worker while this (main) thread serves
// them in its idle wait; the time recorded is that of one round trip.
void CallServiceSyncFromWorker(benchmark::State &state) {
  static bool created = CreateServiceFunction("Bench/RoundTrip", Add) != nullptr;
  for (auto _ : state) {
    double seconds = 0;
    int last = 0;
    const std::function<void()> work = [&] {
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < kRoundTrips; i++) last = CallServiceSync("Bench/RoundTrip", 1, 2);
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    std::thread worker(work);
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread watcher([&] {
      worker.join();
      SetEvent(done);
    });
    // The main thread's idle wait: alertable, and draining the wake-up posts.
    for (;;) {
      const DWORD woke = MsgWaitForMultipleObjectsEx(1, &done, INFINITE, QS_ALLINPUT, MWMO_ALERTABLE);
      if (woke == WAIT_OBJECT_0 || woke == WAIT_FAILED) break;
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    watcher.join();
    CloseHandle(done);
    if (!created || last != 3) state.SkipWithError("wrong result");
    state.SetIterationTime(seconds / kRoundTrips);
  }
}

// The same round trip between two threads with one mutex and one condition variable.
void ConditionVariablePingPong(benchmark::State &state) { sorvela::bench::CondvarPingPong(state); }

int Subscriber(WPARAM, LPARAM) {
  calls++;
  return 0;
}

void NotifyOnMainThread(benchmark::State &state) {
  const std::string name = "Bench/Notify" + std::to_string(state.range(0));
  HHOOKEVENT event = CreateHookableEvent(name.c_str());
  for (int i = 0; i < state.range(0); i++) HookEvent(name.c_str(), Subscriber);
  for (auto _ : state) benchmark::DoNotOptimize(NotifyEventHooks(event, 1, 2));
  DestroyHookableEvent(event);
}

void FunctionVectorLoop(benchmark::State &state) {
  std::vector<std::function<int(WPARAM, LPARAM)>> subscribers(size_t(state.range(0)), Subscriber);
  for (auto _ : state) {
    int result = 0;
    for (const auto &subscriber : subscribers)
      if ((result = subscriber(1, 2)) != 0) break;
    benchmark::DoNotOptimize(result);
  }
}

BENCHMARK(CallServiceByName)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(MapLookupAndCall)->Arg(10)->Arg(1000)->Arg(100000);
// A fixed number of batches: the time of one round trip would mislead the choice of a count.
BENCHMARK(CallServiceSyncFromWorker)->UseManualTime()->Iterations(kBatches)->Unit(benchmark::kMicrosecond);
BENCHMARK(ConditionVariablePingPong)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(NotifyOnMainThread)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(FunctionVectorLoop)->Arg(1)->Arg(10)->Arg(100);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!StartCore()) return 1;
  std::vector<sorvela::bench::Ratio> ratios;
  for (const char *size : {"10", "1000", "100000"})
    ratios.push_back({std::string("CallServiceByName/") + size, std::string("CallServiceByName/") + size,
                      std::string("MapLookupAndCall/") + size, 1.5});
  ratios.push_back({"CallServiceSyncFromWorker", "CallServiceSyncFromWorker/iterations:20/manual_time",
                    "ConditionVariablePingPong/real_time", 2.0});
  for (const char *subscribers : {"1", "10", "100"})
    ratios.push_back({std::string("NotifyOnMainThread/") + subscribers,
                      std::string("NotifyOnMainThread/") + subscribers,
                      std::string("FunctionVectorLoop/") + subscribers, 2.0});
  sorvela::bench::RunAndPrintRatios(ratios);
  StopCore();
  benchmark::Shutdown();
  return 0;
}
