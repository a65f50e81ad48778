// Start-up of the host with the nine sample plug-ins, from the process start to the first idle
// pass of its message loop (the main-window module reports it), against the floor of such a
// start (a C++ program that loads nine empty C++ shared objects) and the start of a process
// that does nothing, measured side by side. With a display (tools/bench-startup.sh makes one)
// also the start to its main window being viewable on the desktop. Each host is closed by
// SIGTERM afterwards, untimed.
#include "tests/common/host_process.h"
#include "ratio_report.h"
#ifdef SORVELA_BENCH_DESKTOP
#  include "window_map_watch.h"
#endif

#include <benchmark/benchmark.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace {

const auto kBound = std::chrono::seconds(30);

bool IsFirstIdle(const std::string &line) { return line.rfind("sample shellpanel FirstIdle ", 0) == 0; }

// The hosts see no display, whatever the benchmark runs under: each is handed both variables
// empty, which is no display. The benchmark's own environment is never changed: setenv while
// other threads of it run (each host's output reader) is not safe.
const std::vector<std::pair<std::string, std::string>> kHeadless = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};

// The time since start is the iteration's; the host is then closed by SIGTERM, untimed. False,
// with the benchmark stopped, when it does not shut down cleanly.
bool TimeThenClose(benchmark::State &state, std::chrono::steady_clock::time_point start, HostProcess &host) {
  state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  host.Signal(SIGTERM);
  if (host.WaitForExit(kBound) == 0) return true;
  state.SkipWithError("the host did not shut down cleanly");
  return false;
}

void BM_HostToFirstIdle(benchmark::State &state) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    HostProcess host(SORVELA_HOST_PATH, {}, "/", kHeadless);
    if (!host.WaitForLine(IsFirstIdle, kBound)) {
      state.SkipWithError("the host did not reach its message loop");
      break;
    }
    if (!TimeThenClose(state, start, host)) break;
  }
}

#ifdef SORVELA_BENCH_DESKTOP
// The same host on the desktop of DISPLAY, to the moment its main window is viewable there.
void BM_HostToWindowMapped(benchmark::State &state) {
  WindowMapWatch watch;
  if (!watch.Ok()) {
    state.SkipWithError("no X display (run it through tools/bench-startup.sh)");
    return;
  }
  for (auto _ : state) {
    watch.Arm();
    const auto start = std::chrono::steady_clock::now();
    HostProcess host(SORVELA_HOST_PATH, {}, "/");
    if (!watch.WaitForViewable(host.ProcessId(), start + kBound)) {
      state.SkipWithError("the host's window did not appear");
      break;
    }
    if (!TimeThenClose(state, start, host)) break;
  }
}
#endif

// To its line after the ninth load, the same signal path as the host's line.
void BM_FloorToReady(benchmark::State &state) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    HostProcess floor(SORVELA_FLOOR_PATH, {}, "/");
    if (!floor.WaitForLine([](const std::string &line) { return line == "floor ready"; }, kBound)) {
      state.SkipWithError("the floor program did not load its nine objects");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (floor.WaitForExit(kBound) != 0) {
      state.SkipWithError("the floor program failed");
      break;
    }
  }
}

// Timed to the end of its output (its exit closes the pipe), the same signal path as the host's line.
void BM_ProcessThatDoesNothing(benchmark::State &state) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    HostProcess idle("/bin/true", {}, "/");
    idle.WaitForLine([](const std::string &) { return false; }, kBound);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (idle.WaitForExit(kBound) != 0) {
      state.SkipWithError("/bin/true failed");
      break;
    }
  }
}

// Each figure is the median of many rounds of ten starts, and the rounds of all of them are
// shuffled into one another: a load that comes and goes during the run falls on the host and on
// the floor alike instead of on whichever happened to run then.
constexpr int kStartsPerRound = 10;
constexpr int kRounds = 15;

void StartupFigure(benchmark::internal::Benchmark *figure) {
  figure->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(kStartsPerRound)
      ->Repetitions(kRounds)
      ->ReportAggregatesOnly(true);
}

std::string MedianOf(const std::string &figure) {
  return figure + "/iterations:" + std::to_string(kStartsPerRound) + "/repeats:" + std::to_string(kRounds) +
         "/manual_time_median";
}

}  // namespace

BENCHMARK(BM_HostToFirstIdle)->Apply(StartupFigure);
#ifdef SORVELA_BENCH_DESKTOP
BENCHMARK(BM_HostToWindowMapped)->Apply(StartupFigure);
#endif
BENCHMARK(BM_FloorToReady)->Apply(StartupFigure);
BENCHMARK(BM_ProcessThatDoesNothing)->Apply(StartupFigure);

int main(int argc, char **argv) {
  // Interleaved unless the command line says otherwise: a flag given later wins.
  std::vector<char *> args(argv, argv + argc);
  char interleaved[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + (argc > 0 ? 1 : 0), interleaved);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  sorvela::bench::RunAndPrintRatios({{"host start-up to first idle / the 9-library C++ floor (medians)",
                                      MedianOf("BM_HostToFirstIdle"), MedianOf("BM_FloorToReady"), 1.5},
                                     {"host start-up to first idle / bare process start (medians)",
                                      MedianOf("BM_HostToFirstIdle"), MedianOf("BM_ProcessThatDoesNothing"), 8.0}});
  benchmark::Shutdown();
}
