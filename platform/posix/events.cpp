// Events: manual reset (stays signalled until reset) and automatic reset (one waiter takes it).
#include "objects.h"

namespace sorvela::platform {
namespace {

// The state is read and changed under the dispatcher lock only, once the event has a handle.
struct Event : Object {
  Event(bool manual, bool initial) : Object(ObjectKind::Event), manual_reset(manual), signalled(initial) {}
  bool signalled_for(const ThreadRecord *) const override { return signalled; }
  bool acquire(ThreadRecord *) override {
    // Clearing the flag as the wait takes the event lets one signal satisfy one wait; a manual
    // event stays set for the others.
    if (!manual_reset) signalled = false;
    return false;
  }
  const bool manual_reset;
  bool signalled;
};

HANDLE create_event(BOOL manual, BOOL initial, bool named) {
  if (refuse_named(named)) return nullptr;
  ForcedEndDeferral deferral;  // no parked thread inside the allocator
  auto *e = new Event(manual != FALSE, initial != FALSE);
  DispatcherGuard guard;
  // If the handle table is full, publish_locked drops the new object's reference and returns null.
  return publish_locked(e, EVENT_ALL_ACCESS);
}

BOOL set_state(HANDLE h, bool signalled) {
  DispatcherGuard guard;
  auto *e = static_cast<Event *>(resolve_locked(h, ObjectKind::Event, false, EVENT_MODIFY_STATE));
  if (!e) return FALSE;
  // The state changes before the waiters are told, as they check it again. Setting an event twice
  // before a wait takes it counts once. A reset wakes nobody.
  e->signalled = signalled;
  if (signalled) signal_waiters_locked(e);
  return TRUE;
}

}  // namespace
}  // namespace sorvela::platform

using namespace sorvela::platform;

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName) {
  return create_event(bManualReset, bInitialState, lpName && *lpName);
}

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName) {
  return create_event(bManualReset, bInitialState, lpName && *lpName);
}

BOOL WINAPI SetEvent(HANDLE hEvent) { return set_state(hEvent, true); }
BOOL WINAPI ResetEvent(HANDLE hEvent) { return set_state(hEvent, false); }
