// The idle pump and the shutdown wait, each side by side with what a user would otherwise pick.
//
// Idle: the main thread sits in one idle pass for a few seconds with nothing to do. With the
// platform's extended wait present it should sleep outright, like a std::condition_variable
// wait; the polling fallback (no extended wait) is shown for contrast. Measured on the waiting
// thread itself: context switches and processor time (getrusage, RUSAGE_THREAD).
//
// Shutdown latency: from the moment the last cooperating registered thread leaves its function
// (its deregistration follows) to the return of SignalShutdownAndWait on the main thread, against a
// std::thread that leaves and is joined. Median and 90th percentile over many shutdowns.
#include <sorvela/platform.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "system/engine.h"
#include "core/services.h"
#include "system/idle_pump.h"
#include "system/message_wait.h"
#include "system/system_module.h"
#include "system/thread_registry.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kIdleSpan = std::chrono::seconds(3);

struct ThreadUsage {
  long voluntary, involuntary;
  double cpuMs;
};

ThreadUsage UsageOfThisThread() {
  rusage ru{};
  getrusage(RUSAGE_THREAD, &ru);
  auto ms = [](const timeval &t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return {ru.ru_nvcsw, ru.ru_nivcsw, ms(ru.ru_utime) + ms(ru.ru_stime)};
}

void ReportIdle(benchmark::State &state, const ThreadUsage &before, const ThreadUsage &after) {
  state.counters["voluntary_switches"] = double(after.voluntary - before.voluntary);
  state.counters["involuntary_switches"] = double(after.involuntary - before.involuntary);
  state.counters["cpu_ms"] = after.cpuMs - before.cpuMs;
}

// One idle pass of kIdleSpan: a helper thread ends it with a queued call, as a worker would.
void IdlePass(benchmark::State &state, bool extendedWait) {
  StartCore();
  if (extendedWait) StartIdlePump();
  for (auto _ : state) {
    std::atomic<bool> ended{false};
    std::thread waker([&] {
      std::this_thread::sleep_for(kIdleSpan);
      CallFunctionAsync([](void *flag) { static_cast<std::atomic<bool> *>(flag)->store(true); }, &ended);
    });
    const ThreadUsage before = UsageOfThisThread();
    for (;;) {  // as the message loop does: messages first, then an idle pass
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      // The call may have run in a message (the wake-up window's): no pass would end then.
      if (ended.load()) break;
      RunIdlePass();
    }
    const ThreadUsage after = UsageOfThisThread();
    waker.join();
    ReportIdle(state, before, after);
  }
  SignalShutdownAndWait();
  StopCore();
  extendedMessageWait = nullptr;
}

void IdlePumpExtendedWait(benchmark::State &state) { IdlePass(state, true); }
void IdlePumpPollingFallback(benchmark::State &state) { IdlePass(state, false); }

void IdleConditionVariable(benchmark::State &state) {
  for (auto _ : state) {
    std::mutex m;
    std::condition_variable cv;
    bool ended = false;
    std::thread waker([&] {
      std::this_thread::sleep_for(kIdleSpan);
      std::lock_guard<std::mutex> hold(m);
      ended = true;
      cv.notify_one();
    });
    const ThreadUsage before = UsageOfThisThread();
    {
      std::unique_lock<std::mutex> hold(m);
      cv.wait(hold, [&] { return ended; });
    }
    const ThreadUsage after = UsageOfThisThread();
    waker.join();
    ReportIdle(state, before, after);
  }
}

struct Latencies {
  std::vector<double> us;
  void Report(benchmark::State &state) {
    std::sort(us.begin(), us.end());
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p90_us"] = us[us.size() * 9 / 10];
  }
};

std::atomic<Clock::rep> lastLeft;
std::atomic<int> stillRunning;

void __cdecl Cooperate(void *) {
  while (!ShutdownHasBegun()) SleepEx(INFINITE, TRUE);
  if (--stillRunning == 0) lastLeft = Clock::now().time_since_epoch().count();
}

void ShutdownLatency(benchmark::State &state) {
  const int workers = int(state.range(0));
  Latencies latencies;
  for (auto _ : state) {
    StartCore();
    stillRunning = workers;
    for (int i = 0; i < workers; ++i) forkthread(Cooperate, 0, nullptr);
    SignalShutdownAndWait();
    const Clock::rep returned = Clock::now().time_since_epoch().count();
    const double us = std::chrono::duration<double, std::micro>(Clock::duration(returned - lastLeft.load())).count();
    state.SetIterationTime(us / 1e6);
    latencies.us.push_back(us);
    StopCore();
  }
  latencies.Report(state);
}

void JoinLatency(benchmark::State &state) {
  const int workers = int(state.range(0));
  Latencies latencies;
  for (auto _ : state) {
    std::mutex m;
    std::condition_variable cv;
    bool stop = false;
    std::vector<std::thread> pool;
    stillRunning = workers;
    for (int i = 0; i < workers; ++i)
      pool.emplace_back([&] {
        std::unique_lock<std::mutex> hold(m);
        cv.wait(hold, [&] { return stop; });
        hold.unlock();
        if (--stillRunning == 0) lastLeft = Clock::now().time_since_epoch().count();
      });
    {
      std::lock_guard<std::mutex> hold(m);
      stop = true;
    }
    cv.notify_all();
    for (std::thread &t : pool) t.join();
    const Clock::rep returned = Clock::now().time_since_epoch().count();
    const double us = std::chrono::duration<double, std::micro>(Clock::duration(returned - lastLeft.load())).count();
    state.SetIterationTime(us / 1e6);
    latencies.us.push_back(us);
  }
  latencies.Report(state);
}

}  // namespace

BENCHMARK(IdlePumpExtendedWait)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(IdlePumpPollingFallback)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(IdleConditionVariable)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ShutdownLatency)->Arg(1)->Arg(4)->Iterations(300)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(JoinLatency)->Arg(1)->Arg(4)->Iterations(300)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
