// The kernel half against what a caller would use instead: critical section enter/leave
// against std::recursive_mutex, an event ping-pong between two threads and a QueueUserAPC
// round trip (to a thread idle in an alertable wait, answering by setting an event) against a
// condition-variable ping-pong. Prints the ratios from this one run at the end.
#include <sorvela/platform.h>

#include "condvar_ping_pong.h"
#include "ratio_report.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

void BM_CriticalSection_EnterLeave(benchmark::State &state) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  for (auto _ : state) {
    EnterCriticalSection(&cs);
    benchmark::ClobberMemory();
    LeaveCriticalSection(&cs);
  }
  DeleteCriticalSection(&cs);
}
BENCHMARK(BM_CriticalSection_EnterLeave);

void BM_RecursiveMutex_LockUnlock(benchmark::State &state) {
  std::recursive_mutex m;
  for (auto _ : state) {
    m.lock();
    benchmark::ClobberMemory();
    m.unlock();
  }
}
BENCHMARK(BM_RecursiveMutex_LockUnlock);

void BM_EventPingPong(benchmark::State &state) {
  HANDLE ping = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE pong = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::atomic<bool> quit{false};
  std::thread partner([&] {
    for (;;) {
      WaitForSingleObject(ping, INFINITE);
      if (quit) return;
      SetEvent(pong);
    }
  });
  for (auto _ : state) {
    SetEvent(ping);
    WaitForSingleObject(pong, INFINITE);
  }
  quit = true;
  SetEvent(ping);
  partner.join();
  CloseHandle(ping);
  CloseHandle(pong);
}
BENCHMARK(BM_EventPingPong)->UseRealTime();

void WINAPI answer(ULONG_PTR event) { SetEvent(reinterpret_cast<HANDLE>(event)); }
void WINAPI stop_partner(ULONG_PTR quit) { *reinterpret_cast<bool *>(quit) = true; }

void BM_ApcRoundTrip(benchmark::State &state) {
  HANDLE answered = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE partner_handle = nullptr;
  bool quit = false;  // read and written only on the partner thread, by its queued calls
  std::thread partner([&] {
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &partner_handle, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    SetEvent(ready);
    while (!quit) SleepEx(INFINITE, TRUE);
  });
  WaitForSingleObject(ready, INFINITE);
  for (auto _ : state) {
    QueueUserAPC(answer, partner_handle, reinterpret_cast<ULONG_PTR>(answered));
    WaitForSingleObject(answered, INFINITE);
  }
  QueueUserAPC(stop_partner, partner_handle, reinterpret_cast<ULONG_PTR>(&quit));
  partner.join();
  CloseHandle(partner_handle);
  CloseHandle(ready);
  CloseHandle(answered);
}
BENCHMARK(BM_ApcRoundTrip)->UseRealTime();

void BM_CondvarPingPong(benchmark::State &state) { sorvela::bench::CondvarPingPong(state); }
BENCHMARK(BM_CondvarPingPong)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  sorvela::bench::RunAndPrintRatios({
      {"critical section enter/leave / std::recursive_mutex", "BM_CriticalSection_EnterLeave",
       "BM_RecursiveMutex_LockUnlock", 1.3},
      {"event ping-pong / condvar ping-pong", "BM_EventPingPong/real_time", "BM_CondvarPingPong/real_time", 2},
      {"QueueUserAPC round trip / condvar ping-pong", "BM_ApcRoundTrip/real_time", "BM_CondvarPingPong/real_time", 2},
  });
  benchmark::Shutdown();
  return 0;
}
