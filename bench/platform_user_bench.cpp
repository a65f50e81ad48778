// SendMessageW against what a caller would use instead: a cross-thread send to a thread idle
// in MsgWaitForMultipleObjectsEx against a condition-variable ping-pong, and a same-thread send
// against calling the window procedure through its pointer. Prints the two ratios at the end,
// from this one run.
#include <sorvela/platform.h>

#include <benchmark/benchmark.h>

#include "condvar_ping_pong.h"
#include "ratio_report.h"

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

void BM_CondvarPingPong(benchmark::State &state) { sorvela::bench::CondvarPingPong(state); }
BENCHMARK(BM_CondvarPingPong)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  sorvela::bench::RunAndPrintRatios({
      {"cross-thread SendMessageW / condvar ping-pong", "BM_SendMessage_CrossThread/real_time",
       "BM_CondvarPingPong/real_time", 2},
      {"same-thread SendMessageW / direct window procedure call", "BM_SendMessage_SameThread",
       "BM_DirectWindowProcCall", 5},
  });
  benchmark::Shutdown();
  return 0;
}
