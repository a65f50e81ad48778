// Core sections: stretches of core code during which the calling thread must not be ended by
// force, because it holds a core lock, reads a registry without one, or has a request of its
// own queued to the main thread. A forced end that arrives meanwhile is held back and carried
// out when the thread leaves its outermost section, so a forced end never leaves a lock held,
// a record half changed or a request pointing into a dead thread's stack.
//
// How it is used:
//  1. Core code opens a CoreSection (RAII) around the lock, lock-free read or request it guards.
//     Sections nest; only the outermost one counts.
//  2. The thread registry ends a thread through RequestForcedEnd: if the thread is outside any
//     section it is ended at once by the caller, otherwise it ends itself on leaving.
//  3. A thread that has been asked to end and then tries to enter a section ends right there,
//     before it touches anything, so a forced end can never be outrun into the core.
// Rules: a section runs no foreign code (no handler, hook or plug-in callback) and waits for
// nothing that could wait for ever, so a held-back end is short.
//
// Cost: one atomic add on a word of the calling thread on the way in and one on the way out;
// no system call, no lock.
#pragma once

#include <atomic>
#include <cstdint>

#include <sorvela/platform.h>

#include "core/thread_end_watch.h"

// What a thread holds across plug-in code: an event's chain (its count, and its notification
// lock once taken). Plug-in code may end the thread's way through it in two ways that skip the
// scope that lets go: a forced end of the thread, after which the ending side releases it, and
// on Windows a fault, after which the thread itself leaves it (plugin_faults.h). Both read this
// one list, innermost last.
struct HoldRelease {
  void (*afterFault)(void *what);                   // on the thread, once a fault abandoned the scope
  void (*forEnded)(void *what, DWORD endedThread);  // on the ending side, once the thread runs no more
};
struct HeldAcrossPluginCode {
  const HoldRelease *release;
  void *what;
};

// One per thread. The low bits count the open sections; kEndRequested is set once a forced
// end is waiting for the thread. What it holds is kept here, not in its frames: on Windows an
// ended thread's stack is freed, its thread-local state is not.
struct CoreSectionState {
  static constexpr uint32_t kEndRequested = 0x80000000u;
  static constexpr int kMostHeld = 32;  // nested chains; deeper ones are counted, not kept
  std::atomic<uint32_t> word{0};
  std::atomic<DWORD> exitCode{0};
  std::atomic<int> heldCount{0};
  HeldAcrossPluginCode held[kMostHeld] = {};
  bool endWatched = false;  // the thread's own end lets go of what it holds (thread_end_watch.h)
};

inline thread_local CoreSectionState tCoreSection;

// Ends the calling thread now with the exit code of its pending forced end.
[[noreturn]] void EndThisThreadByForce();

class CoreSection {
 public:
  CoreSection() { Enter(); }
  ~CoreSection() { Leave(); }
  CoreSection(const CoreSection &) = delete;
  CoreSection &operator=(const CoreSection &) = delete;

  static void Enter() {
    // acquire: nothing inside the section moves above the count.
    if (tCoreSection.word.fetch_add(1, std::memory_order_acquire) == CoreSectionState::kEndRequested)
      EndThisThreadByForce();
  }
  static void Leave() {
    // release: nothing inside the section moves below the count.
    if (tCoreSection.word.fetch_sub(1, std::memory_order_release) == (CoreSectionState::kEndRequested | 1))
      EndThisThreadByForce();
  }
};

// The calling thread now holds `what` (innermost), or lets go of its innermost hold. Each is one
// store that the ending side can see, so a forced end finds the record whole.
inline void KeepHeld(const HoldRelease *release, void *what) {
  CoreSectionState &state = tCoreSection;
  if (!state.endWatched) [[unlikely]]
    WatchOwnThreadEnd();
  const int depth = state.heldCount.load(std::memory_order_relaxed);
  if (depth < CoreSectionState::kMostHeld) state.held[depth] = {release, what};
  // release: the ending side reads the record after the count.
  state.heldCount.store(depth + 1, std::memory_order_release);
}
inline void ForgetInnermostHeld() {
  tCoreSection.heldCount.store(tCoreSection.heldCount.load(std::memory_order_relaxed) - 1, std::memory_order_release);
}
// The innermost hold is let go of by `release` from now on: what it holds has changed.
inline void RetagInnermostHeld(const HoldRelease *release) {
  const int depth = tCoreSection.heldCount.load(std::memory_order_relaxed);
  if (depth <= CoreSectionState::kMostHeld)
    std::atomic_ref(tCoreSection.held[depth - 1].release).store(release, std::memory_order_release);
}

// The ending side, once the thread whose state this is runs no more: lets go of what it held,
// innermost first, and returns how many holds were too deep to be kept (and stay held).
int ReleaseHeldByEndedThread(CoreSectionState &state, DWORD endedThread);

// The calling thread, after a fault abandoned the scopes of the holds above `depthAtEntry`
// (the count when the faulting call began): leaves them, innermost first, and returns how many
// were too deep to be kept (and stay held).
int LeaveHeldAfterFault(int depthAtEntry);

// Asks the thread whose state this is to end with exitCode. True when the thread is outside
// every section: the caller then ends it at once (it cannot enter one any more). False when it
// is inside one: it ends itself when it leaves the outermost.
bool RequestForcedEnd(CoreSectionState &state, DWORD exitCode);
