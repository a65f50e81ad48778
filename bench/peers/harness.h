// The four measurements every system goes through, with the same settings and the same checks.
//
// Benchmark names are "<figure>/<system>[/<subscribers>]": tools/bench-peers.sh builds its
// table from them. Figures: "call" (same-thread call by name), "notify" (one notification to
// 1, 10 or 100 subscribers on the main thread), "roundtrip" (a worker's synchronous call into
// an idle main thread), "onecore" (the same, run with both threads on one processor), "idle"
// (the main thread idle in its loop for five seconds), "scale"
// (calls by name from 1, 2, 4 and N threads at once, N = min(8, cores / 2), the aggregate
// rate counted), "lifecycle" (a named handler created and destroyed) and "alloc" (a 64-byte
// block allocated and released).
//
// The cross-thread figures need a main-thread loop: any type with Run(), which blocks the
// calling (main) thread serving requests, and Stop(), which any other thread may call, also
// before Run() has begun, to make Run() return.
#ifndef SORVELA_BENCH_PEERS_HARNESS_H
#define SORVELA_BENCH_PEERS_HARNESS_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "thread_usage.h"
#include "workload.h"

namespace peers {

// Enough round trips per timed batch that starting the worker and the loop does not count.
inline constexpr int kRoundTripsPerBatch = 2000;
inline constexpr std::chrono::seconds kIdleSpan{5};

// Keeps a result alive. The library's overload for modifiable values lets GCC 12 read back
// garbage (its "+m,r" constraint), so results go through the read-only one.
inline void Keep(const int &result) { benchmark::DoNotOptimize(result); }

// One notification per iteration; fails the run unless every subscriber was called every time.
template <class Notify>
void MeasureNotify(benchmark::State &state, Notify notify) {
  const long long subscribers = state.range(0);
  const long long callsBefore = subscriberCalls;
  for (auto _ : state) Keep(notify());
  if (subscriberCalls - callsBefore != state.iterations() * subscribers)
    state.SkipWithError("a subscriber was not called");
  state.SetItemsProcessed(state.iterations());
}

// One call per iteration; fails the run on a wrong result.
template <class Call>
void MeasureCall(benchmark::State &state, Call call) {
  int result = 0;
  for (auto _ : state) {
    result = call();
    Keep(result);
  }
  if (result != kExpectedSum) state.SkipWithError("wrong result");
  state.SetItemsProcessed(state.iterations());
}

// Each iteration runs the loop on this (main) thread while a worker makes a batch of round trips
// and times them; the time reported is the worker's. Also counted: how often the main thread
// waited per round trip (one for a hand-over that sleeps between requests), and the processor
// time of both threads per round trip (a hand-over that spins trades it for speed).
template <class Loop, class Call>
void MeasureRoundTrips(benchmark::State &state, Loop &loop, Call call) {
  bool correct = true;
  long mainThreadWaits = 0;
  double cpuSeconds = 0;
  for (auto _ : state) {
    const ThreadUsage before = CurrentThreadUsage();
    double seconds = 0;
    double workerCpuSeconds = 0;
    std::thread worker([&] {
      correct = call() == kExpectedSum && correct;  // waits for the loop to start serving
      const double cpuBefore = CurrentThreadUsage().cpuSeconds;
      const auto start = std::chrono::steady_clock::now();
      int result = 0;
      for (int i = 0; i < kRoundTripsPerBatch; ++i) {
        result = call();
        Keep(result);
      }
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      workerCpuSeconds = CurrentThreadUsage().cpuSeconds - cpuBefore;
      correct = result == kExpectedSum && correct;
      loop.Stop();
    });
    loop.Run();
    const ThreadUsage after = CurrentThreadUsage();
    mainThreadWaits += after.waits - before.waits;
    worker.join();
    cpuSeconds += workerCpuSeconds + (after.cpuSeconds - before.cpuSeconds);
    state.SetIterationTime(seconds);
  }
  if (!correct) state.SkipWithError("wrong result");
  state.SetItemsProcessed(state.iterations() * kRoundTripsPerBatch);
  const double calls = static_cast<double>(state.iterations() * (kRoundTripsPerBatch + 1));
  state.counters["main_waits_per_call"] = static_cast<double>(mainThreadWaits) / calls;
  state.counters["cpu_us_per_call"] = cpuSeconds * 1e6 / calls;
}

// The loop idles on this thread for kIdleSpan, then another thread stops it.
template <class Loop>
void MeasureIdle(benchmark::State &state, Loop &loop) {
  for (auto _ : state) {
    const ThreadUsage before = CurrentThreadUsage();
    std::thread stopper([&] {
      std::this_thread::sleep_for(kIdleSpan);
      loop.Stop();
    });
    loop.Run();
    const ThreadUsage after = CurrentThreadUsage();
    stopper.join();
    state.SetIterationTime(std::chrono::duration<double>(kIdleSpan).count());
    // The stop request ends one wait; every further wait was ended by the loop's own wake-up.
    state.counters["wakeups"] = static_cast<double>(after.waits - before.waits - 1);
    state.counters["preemptions"] = static_cast<double>(after.preemptions - before.preemptions);
    state.counters["cpu_ms"] = (after.cpuSeconds - before.cpuSeconds) * 1e3;
  }
}

// One operation per iteration, nothing to check.
template <class Operation>
void MeasureOperation(benchmark::State &state, Operation operation) {
  for (auto _ : state) operation();
  state.SetItemsProcessed(state.iterations());
}

// 1, 2, 4 and N = min(8, cores / 2) threads.
inline std::set<int> ScaleThreadCounts() {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  return {1, 2, 4, std::max(1, std::min(8, cores / 2))};
}

// Every thread runs the body at once; with wall-clock time the rate is that of all together.
template <class Body>
void RegisterScale(const std::string &system, Body body) {
  auto *benchmark = benchmark::RegisterBenchmark(("scale/" + system).c_str(), body)->UseRealTime();
  for (int threads : ScaleThreadCounts()) benchmark->Threads(threads);
}

template <class Body>
void RegisterLifecycle(const std::string &system, Body body) {
  benchmark::RegisterBenchmark(("lifecycle/" + system).c_str(), body);
}

template <class Body>
void RegisterAlloc(const std::string &system, Body body) {
  benchmark::RegisterBenchmark(("alloc/" + system).c_str(), body);
}

template <class Body>
void RegisterCall(const std::string &system, Body body) {
  benchmark::RegisterBenchmark(("call/" + system).c_str(), body);
}

template <class Body>
void RegisterNotify(const std::string &system, Body body) {
  benchmark::RegisterBenchmark(("notify/" + system).c_str(), body)->Arg(1)->Arg(10)->Arg(100);
}

// Registered twice: "roundtrip" and "onecore", which tools/bench-peers.sh runs pinned to one
// processor. A hand-over that only spins has no "onecore" figure: there it would wait for the
// scheduler to take the processor from it.
template <class Body>
void RegisterRoundTrip(const std::string &system, Body body, bool alsoOnOneCore = true) {
  auto add = [&](const std::string &figure) {
    benchmark::RegisterBenchmark((figure + "/" + system).c_str(), body)->UseManualTime()->Unit(benchmark::kMicrosecond);
  };
  add("roundtrip");
  if (alsoOnOneCore) add("onecore");
}

template <class Body>
void RegisterIdle(const std::string &system, Body body) {
  benchmark::RegisterBenchmark(("idle/" + system).c_str(), body)
      ->Iterations(1)
      ->Repetitions(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

inline int RunRegisteredBenchmarks(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace peers

#endif
