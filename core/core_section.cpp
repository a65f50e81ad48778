#include "core/core_section.h"

void EndThisThreadByForce() {
  // The thread is outside every section here: it holds no core lock.
  // Acquires the request's fetch_or, and with it the exit code stored before it.
  tCoreSection.word.load(std::memory_order_acquire);
  TerminateThread(GetCurrentThread(), tCoreSection.exitCode.load(std::memory_order_relaxed));
  // Only reached if the platform refused; a thread that cannot end must not go on either.
  for (;;) Sleep(INFINITE);
}

bool RequestForcedEnd(CoreSectionState &state, DWORD exitCode) {
  state.exitCode.store(exitCode, std::memory_order_relaxed);
  const uint32_t before = state.word.fetch_or(CoreSectionState::kEndRequested, std::memory_order_acq_rel);
  return (before & ~CoreSectionState::kEndRequested) == 0;
}

int ReleaseHeldByEndedThread(CoreSectionState &state, DWORD endedThread) {
  const int depth = state.heldCount.exchange(0, std::memory_order_acquire);
  const int kept = depth < CoreSectionState::kMostHeld ? depth : CoreSectionState::kMostHeld;
  for (int i = kept - 1; i >= 0; --i)
    std::atomic_ref(state.held[i].release).load(std::memory_order_acquire)->forEnded(state.held[i].what, endedThread);
  return depth - kept;
}

int LeaveHeldAfterFault(int depthAtEntry) {
  int tooDeep = 0;
  // Each release lets go of its own hold (ForgetInnermostHeld) at the point its kind needs.
  for (int depth = tCoreSection.heldCount.load(std::memory_order_relaxed); depth > depthAtEntry;
       depth = tCoreSection.heldCount.load(std::memory_order_relaxed)) {
    if (depth > CoreSectionState::kMostHeld) {
      ForgetInnermostHeld();
      ++tooDeep;
      continue;
    }
    const HeldAcrossPluginCode &held = tCoreSection.held[depth - 1];
    held.release->afterFault(held.what);
  }
  return tooDeep;
}
