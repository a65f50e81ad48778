/*
 * Checks the lock order in debug builds through per-thread counts of holds. A take is tested
 * against what the thread already holds, then counted; a release must find a hold to take off.
 */
#include "core/core_lock.h"

#ifndef NDEBUG
#  include "support/debug_check.h"

namespace {

// Counts rather than flags, because the locks are re-entrant; the size must cover the LockKind
// values.
thread_local int tHeld[4];  // this thread's holds, by LockKind

int &Held(LockKind kind) { return tHeld[int(kind)]; }

}  // namespace

void NoteLockTaken(LockKind kind) {
  DEBUG_CHECK(kind != LockKind::Notify || Held(LockKind::Hooks) == 0,
              "lock order: an event's notify lock is taken while the event registry's lock is held");
  // The registry's own kind is exempt, so taking it again passes.
  DEBUG_CHECK(kind == LockKind::ThreadRegistry || Held(LockKind::ThreadRegistry) == 0,
              "lock order: a core lock is taken while the thread registry's mutex is held");
  DEBUG_CHECK(kind != LockKind::ThreadRegistry || (Held(LockKind::Services) == 0 && Held(LockKind::Hooks) == 0),
              "lock order: the thread registry's mutex is taken while csServices or csHooks is held");
  ++Held(kind);
}

void NoteLockLeft(LockKind kind) {
  DEBUG_CHECK(Held(kind) > 0, "lock order: a core lock is let go that this thread does not hold");
  --Held(kind);
}
#endif
