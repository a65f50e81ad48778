// SendMessageW against what a caller would use instead: a cross-thread send to a thread idle
// in MsgWaitForMultipleObjectsEx against a condition-variable ping-pong, and a same-thread send
// against calling the window procedure through its pointer. Prints the two ratios at the end,
// from this one run.
#include <sorvela/platform.h>

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace {

LRESULT CALLBACK answering_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_USER) return LRESULT(w) + 1;
  return DefWindowProcW(h, m, w, l);
}

HWND make_answering_window() {
  static const bool registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = answering_proc;
    wc.lpszClassName = SOR_W("SorvelaBenchWindow");
    return RegisterClassW(&wc) != 0;
  }();
  if (!registered) return nullptr;
  return CreateWindowExW(0, SOR_W("SorvelaBenchWindow"), SOR_W(""), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                         nullptr);
}

void check(benchmark::State &state, LRESULT last, int64_t iterations) {
  if (last != LRESULT(iterations)) state.SkipWithError("wrong reply");
}

void BM_SendMessage_SameThread(benchmark::State &state) {
  HWND w = make_answering_window();
  WPARAM i = 0;
  LRESULT r = 0;
  for (auto _ : state) {
    r = SendMessageW(w, WM_USER, i++, 0);
    benchmark::DoNotOptimize(r);
  }
  check(state, r, state.iterations());
  DestroyWindow(w);
}
BENCHMARK(BM_SendMessage_SameThread);

void BM_DirectWindowProcCall(benchmark::State &state) {
  HWND w = make_answering_window();
  WNDPROC proc = answering_proc;
  benchmark::DoNotOptimize(proc);  // called through the pointer, as a caller holding one would
  WPARAM i = 0;
  LRESULT r = 0;
  for (auto _ : state) {
    r = proc(w, WM_USER, i++, 0);
    benchmark::DoNotOptimize(r);
  }
  check(state, r, state.iterations());
  DestroyWindow(w);
}
BENCHMARK(BM_DirectWindowProcCall);

// The receiver idles the way the host's idle pump does: alertable, all input, pumping on input.
void BM_SendMessage_CrossThread(benchmark::State &state) {
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HWND w = nullptr;
  std::thread receiver([&] {
    w = make_answering_window();
    SetEvent(ready);
    for (;;) {
      DWORD r = MsgWaitForMultipleObjectsEx(1, &stop, INFINITE, QS_ALLINPUT, MWMO_ALERTABLE);
      if (r == WAIT_OBJECT_0 || r == WAIT_FAILED) break;
      MSG m;
      while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    }
    DestroyWindow(w);
  });
  WaitForSingleObject(ready, INFINITE);
  WPARAM i = 0;
  LRESULT r = 0;
  for (auto _ : state) {
    r = SendMessageW(w, WM_USER, i++, 0);
    benchmark::DoNotOptimize(r);
  }
  check(state, r, state.iterations());
  SetEvent(stop);
  receiver.join();
  CloseHandle(ready);
  CloseHandle(stop);
}
BENCHMARK(BM_SendMessage_CrossThread)->UseRealTime();

// The same round trip with a mutex and a condition variable: request, answer, wait for it.
void BM_CondvarPingPong(benchmark::State &state) {
  std::mutex lock;
  std::condition_variable cv;
  bool pending = false, quit = false;
  int64_t request = 0, reply = 0;
  std::thread partner([&] {
    std::unique_lock<std::mutex> g(lock);
    for (;;) {
      cv.wait(g, [&] { return pending || quit; });
      if (quit) return;
      reply = request + 1;
      pending = false;
      cv.notify_all();
    }
  });
  int64_t i = 0;
  int64_t r = 0;
  for (auto _ : state) {
    std::unique_lock<std::mutex> g(lock);
    request = i++;
    pending = true;
    cv.notify_all();
    cv.wait(g, [&] { return !pending; });
    r = reply;
    benchmark::DoNotOptimize(r);
  }
  check(state, LRESULT(r), state.iterations());
  {
    std::lock_guard<std::mutex> g(lock);
    quit = true;
  }
  cv.notify_all();
  partner.join();
}
BENCHMARK(BM_CondvarPingPong)->UseRealTime();

// Keeps each benchmark's time per iteration so that the ratios come from this run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs)
      if (!r.error_occurred) ns[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> ns;
};

void print_ratio(const RatioReporter &r, const char *what, const std::string &ours, const std::string &theirs,
                 double goal) {
  auto a = r.ns.find(ours), b = r.ns.find(theirs);
  if (a == r.ns.end() || b == r.ns.end()) return;
  std::printf("%-58s %6.2fx (goal within %.0fx)\n", what, a->second / b->second, goal);
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratio(reporter, "cross-thread SendMessageW / condvar ping-pong", "BM_SendMessage_CrossThread/real_time",
              "BM_CondvarPingPong/real_time", 2);
  print_ratio(reporter, "same-thread SendMessageW / direct window procedure call", "BM_SendMessage_SameThread",
              "BM_DirectWindowProcCall", 5);
  benchmark::Shutdown();
  return 0;
}
