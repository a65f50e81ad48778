// The core's locks: re-entrant critical sections that the thread-safety analysis knows
// (support/thread_safety.h) and that debug builds check for the lock order:
//  - an event's notify lock may be held when the event registry's lock (csHooks) is taken, never
//    the reverse;
//  - no other core lock is taken while the thread registry's mutex is held, and that mutex is
//    not taken under csServices or csHooks. (Plug-in code runs under a notify lock and may reach
//    the registry; the registry never notifies, so that order cannot deadlock.)
#ifndef SORVELA_CORE_CORE_LOCK_H
#define SORVELA_CORE_CORE_LOCK_H

#include <sorvela/platform.h>

#include "support/thread_safety.h"

enum class LockKind { Services, Hooks, Notify, ThreadRegistry };

#ifdef NDEBUG
inline void NoteLockTaken(LockKind) {}
inline void NoteLockLeft(LockKind) {}
#else
// This thread takes (or lets go of) one hold of a lock of `kind`; a take that breaks the lock
// order stops the program (support/debug_check.h).
void NoteLockTaken(LockKind kind);
void NoteLockLeft(LockKind kind);
#endif

// The lock's kind is part of its type: event records that hold one are zeroed memory, not built.
template <LockKind kind>
class CAPABILITY("core lock") CoreLock {
 public:
  constexpr CoreLock() = default;
  CoreLock(const CoreLock &) = delete;
  CoreLock &operator=(const CoreLock &) = delete;

  void Initialize() { InitializeCriticalSection(&section_); }
  void Delete() { DeleteCriticalSection(&section_); }
  void Enter() ACQUIRE() {
    EnterCriticalSection(&section_);
    NoteLockTaken(kind);
  }
  bool TryEnter() TRY_ACQUIRE(true) {
    if (!TryEnterCriticalSection(&section_)) return false;
    NoteLockTaken(kind);
    return true;
  }
  void Leave() RELEASE() {
    NoteLockLeft(kind);
    LeaveCriticalSection(&section_);
  }
  // The section itself, for reading its owner and for letting go of it on behalf of a thread
  // ended by force inside it (whose own holds end with it).
  CRITICAL_SECTION &Section() { return section_; }

 private:
  CRITICAL_SECTION section_{};
};

using ServicesLock = CoreLock<LockKind::Services>;
using HooksLock = CoreLock<LockKind::Hooks>;

// The registries' locks (services.cpp, hooks.cpp). No handler, hook or subscriber ever runs
// under either: the functions that run plug-in code exclude both.
extern ServicesLock csServices;
extern HooksLock csHooks;

// Holds a core lock for a scope.
template <typename Lock>
class SCOPED_CAPABILITY CoreLockHold {
 public:
  explicit CoreLockHold(Lock &lock) ACQUIRE(lock) : lock_(lock) { lock_.Enter(); }
  ~CoreLockHold() RELEASE() { lock_.Leave(); }
  CoreLockHold(const CoreLockHold &) = delete;
  CoreLockHold &operator=(const CoreLockHold &) = delete;

 private:
  Lock &lock_;
};

#endif
