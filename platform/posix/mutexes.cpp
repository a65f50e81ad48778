// Mutexes: owned by one thread at a time, recursively; a mutex whose owner ends is given to
// the next waiter with the abandoned mark.
#include "objects.h"

namespace sorvela::platform {

struct Mutex : Object {
  Mutex() : Object(ObjectKind::Mutex) {}
  bool signalled_for(const ThreadRecord *t) const override { return owner == nullptr || owner == t; }
  bool acquire(ThreadRecord *t) override;
  void give_up_locked();

  ThreadRecord *owner = nullptr;
  uint32_t recursion = 0;
  bool abandoned = false;
  Mutex *owned_prev = nullptr;
  Mutex *owned_next = nullptr;
};

bool Mutex::acquire(ThreadRecord *t) {
  if (owner == t) {
    ++recursion;
    return false;
  }
  owner = t;
  recursion = 1;
  owned_prev = nullptr;
  owned_next = t->owned_mutexes;
  if (owned_next) owned_next->owned_prev = this;
  t->owned_mutexes = this;
  add_ref_locked(this);  // the owner's list keeps it alive even when every handle is closed
  bool was_abandoned = abandoned;
  abandoned = false;
  return was_abandoned;
}

void Mutex::give_up_locked() {
  if (owned_prev)
    owned_prev->owned_next = owned_next;
  else
    owner->owned_mutexes = owned_next;
  if (owned_next) owned_next->owned_prev = owned_prev;
  owner = nullptr;
  recursion = 0;
  signal_waiters_locked(this);
  drop_ref_locked(this);
}

void abandon_mutexes_locked(ThreadRecord *t) {
  while (Mutex *m = t->owned_mutexes) {
    m->abandoned = true;
    m->give_up_locked();
  }
}

namespace {

HANDLE create_mutex(BOOL initial_owner, bool named) {
  if (refuse_named(named)) return nullptr;
  ForcedEndDeferral deferral;  // no parked thread inside the allocator
  auto *m = new Mutex;
  DispatcherGuard guard;
  if (initial_owner) m->acquire(current_thread_locked());
  return publish_locked(m, MUTEX_ALL_ACCESS);
}

}  // namespace
}  // namespace sorvela::platform

using namespace sorvela::platform;

HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCWSTR lpName) {
  return create_mutex(bInitialOwner, lpName && *lpName);
}

HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCSTR lpName) {
  return create_mutex(bInitialOwner, lpName && *lpName);
}

BOOL WINAPI ReleaseMutex(HANDLE hMutex) {
  DispatcherGuard guard;
  auto *m = static_cast<Mutex *>(resolve_locked(hMutex, ObjectKind::Mutex, false, 0));
  if (!m) return FALSE;
  if (m->owner != current_thread_locked()) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  if (--m->recursion == 0) m->give_up_locked();
  return TRUE;
}
