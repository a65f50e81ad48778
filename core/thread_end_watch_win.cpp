#include "core/thread_end_watch.h"

#include <sorvela/platform.h>

#include <cstdio>

#include "core/core_section.h"
#include "support/function_cast.h"

namespace {

void WINAPI RunWatchedEnd(void *value);

// What the thread's end needs, found once before the first watch, outside any thread's end: the
// system's lookups take its loader's lock, which a thread's end must not wait for (a thread that
// holds it may be waiting for the end to finish).
struct EndWatchSetup {
  DWORD slot;                          // FLS_OUT_OF_INDEXES leaves a thread's end to the way back alone
  BOOLEAN(WINAPI *processIsEnding)();  // the loader's own word for it; null when it has none
};

const EndWatchSetup &Setup() {
  static const EndWatchSetup setup{
      FlsAlloc(RunWatchedEnd),
      function_cast<BOOLEAN(WINAPI *)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlDllShutdownInProgress"))};
  return setup;
}

// The system calls every fiber-local callback of the thread that runs ExitProcess too, after the
// other threads are gone. Decision: an ntdll without the query (none since Windows XP) counts
// as a thread's end alone.
bool ProcessIsEnding() { return Setup().processIsEnding && Setup().processIsEnding(); }

// The system runs it as a thread ends with its fiber-local value still set: the thread ended
// (ExitThread) without coming back through the scope that clears the value, so no scope inside
// it was left either. Other threads' starts and ends wait while it runs: it waits for none.
void WINAPI RunWatchedEnd(void *value) {
  if (!value || ProcessIsEnding()) return;
  const ThreadEndSteps &steps = *static_cast<const ThreadEndSteps *>(value);
  steps.endedWithoutUnwinding();
  if (steps.leave) steps.leave();
}

// A thread the core did not start: only what it still holds as it ends says it ended inside.
void LetGoIfHeld() {
  if (tCoreSection.heldCount.load(std::memory_order_relaxed) == 0) return;
  char who[64];
  snprintf(who, sizeof who, "thread %lu, which the core did not start,",
           static_cast<unsigned long>(GetCurrentThreadId()));
  LetGoAfterOwnEnd(who);
}

constexpr ThreadEndSteps kOwnThreadEnd{LetGoIfHeld, nullptr};

}  // namespace

void WatchThreadEnd(const ThreadEndSteps *steps) {
  tCoreSection.endWatched = true;
  if (Setup().slot != FLS_OUT_OF_INDEXES) FlsSetValue(Setup().slot, const_cast<ThreadEndSteps *>(steps));
}

void WatchOwnThreadEnd() { WatchThreadEnd(&kOwnThreadEnd); }
