#include "core/hooks.h"

#include <atomic>
#include <cstring>

#include "core/contained_call.h"
#include "core/core_section.h"
#include "core/lookup_table.h"
#include "core/main_thread.h"
#include "core/main_thread_end.h"
#include "core/plugin_call.h"
#include "core/window_calls.h"
#include "support/debug_check.h"
#include "support/debug_line.h"
#include "support/guarded_alloc.h"

SortedList hooks;
HooksLock csHooks;
int hookId = 1;
THook *pLastHook;

namespace {

// The registered events by address, for notifications, which take no lock.
LookupTable<0> registeredEvents;
// Records of destroyed events whose last chain has ended, kept for the next event created
// (under csHooks). Records never go back to the heap while the core runs.
THook *pooledEvents;

uint64_t EventKey(const void *event) { return reinterpret_cast<uintptr_t>(event); }

bool IsRegisteredEvent(HHOOKEVENT event) {
  LookupTable<0>::Words none;
  return event && registeredEvents.Find(EventKey(event), &none);
}

// Fields that a chain reads without csHooks (count, array, a slot's kind and handler, the
// default hook) are written under csHooks and read with atomic loads; count and array in the
// single total order of sequentially consistent operations, which the hand-over of leftovers
// below relies on.
template <typename T>
T LoadShared(T &field) {
  return std::atomic_ref<T>(field).load();
}
template <typename T>
void StoreShared(T &field, T value) {
  std::atomic_ref<T>(field).store(value);
}

HHOOKSUB MakeHookHandle(int id, int slotNumber) {
  return reinterpret_cast<HHOOKSUB>((uintptr_t(id) << 16) | uintptr_t(slotNumber));
}

uint32_t SlotBytes(int slots) { return uint32_t(slots) * uint32_t(sizeof(THookSubscriber)); }

// Blocks taken out under csHooks and released once it is left, chained through their own first
// word (no one reads them any more, and each is at least a pointer wide).
class FreeAfterLock {
 public:
  FreeAfterLock() = default;
  FreeAfterLock(const FreeAfterLock &) = delete;
  FreeAfterLock &operator=(const FreeAfterLock &) = delete;
  ~FreeAfterLock() {
    while (head_) {
      void *next = *static_cast<void **>(head_);
      sor_free(head_);
      head_ = next;
    }
  }
  void Add(void *block) {
    if (!block) return;
    *static_cast<void **>(block) = head_;
    head_ = block;
  }

 private:
  void *head_ = nullptr;
};

// Running chains. A chain counts itself in and out of the event's chain state without a lock.
// A change under csHooks that finds no chain running may free what chains would have read
// (retired arrays, an emptied array); a chain that counts in later reads only the current count
// and array. What a change must leave for running chains is flagged and freed by whichever sees
// no chain running last: the change itself, or the chain that counts out (each stores first,
// then reads the other's word).
std::atomic_ref<uint64_t> ChainState(THook *hook) { return std::atomic_ref<uint64_t>(hook->chainState); }
std::atomic_ref<bool> LeftoversFlag(THook *hook) { return std::atomic_ref<bool>(hook->leftoversPending); }

bool ChainsRunning(THook *hook) { return (ChainState(hook).load() & kChainCount) != 0; }

// Under csHooks, with no chain running.
void ReleaseLeftovers(THook *hook, FreeAfterLock &later) REQUIRES(csHooks) {
  for (int i = 0; i < hook->retiredArrays.count; i++) later.Add(hook->retiredArrays.items[i]);
  hook->retiredArrays.count = 0;
  if (hook->subscriberCount == 0 && hook->subscribers) {
    later.Add(hook->subscribers);
    StoreShared(hook->subscribers, static_cast<THookSubscriber *>(nullptr));
    hook->slotCapacity = 0;
  }
  LeftoversFlag(hook).store(false);
}

// Under csHooks, after a change that running chains may still read.
void LeaveForLastChain(THook *hook, FreeAfterLock &later) REQUIRES(csHooks) {
  LeftoversFlag(hook).store(true);
  if (!ChainsRunning(hook)) ReleaseLeftovers(hook, later);
}

// Under csHooks: a destroyed event with no chain counted in any more goes to the pool, and what
// it owned is released after the lock. While chains (or a notifier holding a stale handle) are
// counted in, the last of them to count out does it.
void PoolIfIdle(THook *hook, FreeAfterLock &later) REQUIRES(csHooks) {
  uint64_t idle = kEventDestroyed;
  if (!ChainState(hook).compare_exchange_strong(idle, kEventDestroyed | kEventPooled)) return;
  StoreShared(hook->subscriberCount, 0);
  ReleaseLeftovers(hook, later);
  hook->nextPooled = pooledEvents;
  pooledEvents = hook;
}

// What the last chain to count out leaves (`after`: the chain state it left) is handed on.
[[gnu::noinline]] void HandOnLeftovers(THook *hook) {
  FreeAfterLock later;
  CoreSection section;
  csHooks.Enter();
  const uint64_t state = ChainState(hook).load();
  if (state == kEventDestroyed)
    PoolIfIdle(hook, later);
  else if (state == 0 && LeftoversFlag(hook).load())
    ReleaseLeftovers(hook, later);
  csHooks.Leave();
}

// Inlined into the end of every chain, which rarely leaves anything.
[[gnu::always_inline]] inline void AfterCountingOut(THook *hook, uint64_t after) {
  if ((after & kChainCount) || (after & kEventPooled) || (after == 0 && !LeftoversFlag(hook).load())) return;
  HandOnLeftovers(hook);
}

void CountChainOut(THook *hook) { AfterCountingOut(hook, ChainState(hook).fetch_sub(kOneChain) - kOneChain); }

// Fills a slot that running chains may read (one beyond the count, which a chain that read an
// older count still visits): bound values first, the handler last, so that a chain that sees
// the new handler sees its values too.
void FillSlot(THookSubscriber &slot, const THookSubscriber &subscriber) {
  StoreShared(slot.object, subscriber.object);
  StoreShared(slot.param, subscriber.param);
  StoreShared(slot.type, subscriber.type);
  StoreShared(slot.hookProc, subscriber.hookProc);
}

// Under csHooks. Puts `subscriber` into the slot after the last one in use; false (nothing
// changed) when memory runs out. Chains may count in at any moment, so an array in use is never
// moved or shrunk: a slot beyond the count is filled in place, else a filled copy is published
// and the old array retired.
bool AppendSlot(THook *hook, const THookSubscriber &subscriber, FreeAfterLock &later) REQUIRES(csHooks) {
  const int index = hook->subscriberCount;
  if (index < hook->slotCapacity) {
    FillSlot(hook->subscribers[index], subscriber);
    StoreShared(hook->subscriberCount, index + 1);
    return true;
  }
  THookSubscriber *slots = static_cast<THookSubscriber *>(sor_alloc(SlotBytes(index + 1)));
  if (!slots) return false;
  THookSubscriber *old = hook->subscribers;
  if (old && !List_Insert(&hook->retiredArrays, old, hook->retiredArrays.count)) {
    sor_free(slots);
    return false;
  }
  if (index > 0) memcpy(slots, old, SlotBytes(index));
  slots[index] = subscriber;
  hook->slotCapacity = index + 1;
  StoreShared(hook->subscribers, slots);
  StoreShared(hook->subscriberCount, index + 1);
  if (old) LeaveForLastChain(hook, later);
  return true;
}

// The one subscribing routine of all five kinds.
HHOOKSUB AddSubscriber(const char *name, const THookSubscriber &subscriber) {
  if (!name) return nullptr;
  CoreSection section;
  FreeAfterLock later;
  HHOOKSUB handle = nullptr;
  csHooks.Enter();
  THook *hook = static_cast<THook *>(List_Find(&hooks, name));
  // A slot number above 0xFFFF would name another slot or event: refused.
  if (hook && hook->subscriberCount < MAX_HOOK_SLOTS && AppendSlot(hook, subscriber, later))
    handle = MakeHookHandle(hook->id, hook->subscriberCount);
  csHooks.Leave();
  if (handle) SAY_DETAIL(DebugCategory::kEvents, "hooked \"%.120s\"\n", name);
  // A hook made before the event's owner loaded: the usual reason a subscriber never runs.
  if (!hook)
    SAY_DETAIL(DebugCategory::kEvents, "hook on \"%.120s\": no event has the name (yet), so it is refused\n", name);
  return handle;
}

// Calls one slot as its kind says; the handler is read first, its values after it.
template <class Scope>
int CallSlot(THookSubscriber &slot, Scope &call, WPARAM wParam, LPARAM lParam) {
  const THookProc proc = LoadShared(slot.hookProc);
  const SubscriberKind type = LoadShared(slot.type);
  void *const object = LoadShared(slot.object);
  const LPARAM param = LoadShared(slot.param);
  // Every handler form is one code address; a message slot's window is not code.
  const void *code;
  memcpy(&code, &proc, sizeof code);
  [[maybe_unused]] const auto handler = call.MovesTo(type == SubscriberKind::Message ? nullptr : code);
  switch (type) {
    [[likely]] case SubscriberKind::Plain : return proc.plain ? proc.plain(wParam, lParam) : 0;
    case SubscriberKind::WithParam:
      return proc.withParam ? proc.withParam(wParam, lParam, param) : 0;
    case SubscriberKind::WithObject:
      return proc.withObject ? proc.withObject(object, wParam, lParam) : 0;
    case SubscriberKind::WithObjectParam:
      return proc.withObjectParam ? proc.withObjectParam(object, wParam, lParam, param) : 0;
    case SubscriberKind::Message: {
      UINT message;  // shares the object's storage
      memcpy(&message, &object, sizeof message);
      return proc.hwnd ? SendWindowMessage(proc.hwnd, message, wParam, lParam) : 0;
    }
    case SubscriberKind::Free:
      break;
  }
  return 0;
}

// The notify lock lives in the chain state: taking it and counting the chain in is one atomic
// step, and so is letting go of it and counting out, where a separate lock would cost two
// more read-modify-writes per notification.
uint64_t HolderBits(DWORD thread) { return uint64_t(thread) << kHolderShift; }
DWORD HolderOf(uint64_t state) { return DWORD(state >> kHolderShift); }
constexpr uint64_t kHolder = ~uint64_t(0) << kHolderShift;

// `state` with the lock taken by `me`; chains already counted in (`others`) wait for it, and
// the holder's end wakes one of them.
uint64_t TakenBy(uint64_t state, DWORD me, uint64_t others) {
  return state | HolderBits(me) | (others ? kChainsWaiting : 0);
}

// Lets go of the lock and counts the holder's chain out in one step, waking a chain that waits
// for the lock.
void LetGoOfLock(THook *hook) {
  uint64_t state = ChainState(hook).load();
  uint64_t after;
  do after = (state & ~(kHolder | kChainsWaiting)) - kOneChain;
  while (!ChainState(hook).compare_exchange_weak(state, after));
  if (state & kChainsWaiting)
    if (HANDLE freed = std::atomic_ref<HANDLE>(hook->lockFreed).load()) SetEvent(freed);
  AfterCountingOut(hook, after);
}

// For a thread ended by force inside a chain, on the ending side once that thread runs no
// more: one of these is kept for each chain the thread is in, named by what the chain holds at
// the moment, and each is as exact as the record is. Inherent: a forced end in the one
// instruction between a step and the record of it leaves the chain counted in (a destroyed
// event's record is then not reused), or at worst the lock held.
void SayChainLeftBy(const THook *hook, DWORD endedThread) {
  SayOnDebugChannel("event \"%s\": its chain was left by thread %lu, which was ended inside it\n", hook->name,
                    static_cast<unsigned long>(endedThread));
}

// A chain counted in, nested in one of the thread's own chains of the event (which lets go of
// the lock).
void ReleaseChainOfEndedThread(void *record, DWORD endedThread) {
  THook *hook = static_cast<THook *>(record);
  SayChainLeftBy(hook, endedThread);
  CountChainOut(hook);
}

// The outermost chain, from just before it takes the lock to just after it lets go: counted in
// and holding the lock exactly while the state names the thread as the holder.
void ReleaseLockOfEndedThread(void *record, DWORD endedThread) {
  THook *hook = static_cast<THook *>(record);
  if (HolderOf(ChainState(hook).load()) != endedThread) return;
  SayChainLeftBy(hook, endedThread);
  hook->holderDepth = 0;
  LetGoOfLock(hook);
}

// A chain counted in that waits for the lock, until it holds it.
void ReleaseWaitOfEndedThread(void *record, DWORD endedThread) {
  if (HolderOf(ChainState(static_cast<THook *>(record)).load()) == endedThread)
    ReleaseLockOfEndedThread(record, endedThread);
  else
    ReleaseChainOfEndedThread(record, endedThread);
}

// Counts the chain out and lets go of the lock as its outermost chain ends.
void EndChain(THook *hook) {
  NoteLockLeft(LockKind::Notify);
  if (hook->holderDepth > 1) {
    hook->holderDepth--;
    // Forgotten first: a forced end between the two steps leaves the count raised, never
    // counts it out twice.
    ForgetInnermostHeld();
    CountChainOut(hook);
    return;
  }
  hook->holderDepth = 0;
  LetGoOfLock(hook);
  ForgetInnermostHeld();
}

// On this thread, once a fault abandoned the chain's frame (plugin_faults.h): each of the three
// lets go of what the chain holds at that point, as its counterpart for an ended thread does.
void NestedChainAfterFault(void *record) { EndChain(static_cast<THook *>(record)); }

void LockingChainAfterFault(void *record) {
  THook *hook = static_cast<THook *>(record);
  if (HolderOf(ChainState(hook).load()) == GetCurrentThreadId())
    EndChain(hook);
  else
    ForgetInnermostHeld();
}

void WaitingChainAfterFault(void *record) {
  THook *hook = static_cast<THook *>(record);
  if (HolderOf(ChainState(hook).load()) == GetCurrentThreadId()) return EndChain(hook);
  ForgetInnermostHeld();
  CountChainOut(hook);
}

// What a thread holds for a chain (core_section.h), by what the chain holds: nested in one of
// the thread's own (counted in), the outermost (counted in and holding the lock exactly while
// the state names the thread), or waiting for the lock (counted in, and holding it once it took it).
constexpr HoldRelease kNestedChain{NestedChainAfterFault, ReleaseChainOfEndedThread};
constexpr HoldRelease kLockingChain{LockingChainAfterFault, ReleaseLockOfEndedThread};
constexpr HoldRelease kWaitingChain{WaitingChainAfterFault, ReleaseWaitOfEndedThread};

// Takes the lock once it is free, for a chain counted in; wait() sleeps a while.
template <typename Wait>
void TakeLockWhenFree(THook *hook, DWORD me, Wait wait) {
  for (uint64_t state = ChainState(hook).load();;) {
    if (!HolderOf(state)) {
      if (ChainState(hook).compare_exchange_weak(state, TakenBy(state, me, (state & kChainCount) - kOneChain))) return;
      continue;
    }
    // Marked first, so that the holder's end wakes this thread.
    if (!(state & kChainsWaiting) && !ChainState(hook).compare_exchange_weak(state, state | kChainsWaiting)) continue;
    wait();
    state = ChainState(hook).load();
  }
}

// The event the holder sets for waiters, made at the first wait; null when it cannot be made
// (the wait then polls).
HANDLE LockFreedEvent(THook *hook) {
  std::atomic_ref<HANDLE> lockFreed(hook->lockFreed);
  HANDLE freed = lockFreed.load();
  if (freed) return freed;
  HANDLE made = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (made && !lockFreed.compare_exchange_strong(freed, made)) CloseHandle(made);
  return lockFreed.load();
}

// A waiting chain thrown out of its wait (by a queued call or a message served meanwhile) counts
// out and lets go of its hold; it never took the lock.
class WaitScope {
 public:
  explicit WaitScope(THook *hook) : hook_(hook) {}
  ~WaitScope() {
    if (!hook_) return;
    ForgetInnermostHeld();
    CountChainOut(hook_);
  }
  WaitScope(const WaitScope &) = delete;
  WaitScope &operator=(const WaitScope &) = delete;
  void TookLock() { hook_ = nullptr; }

 private:
  THook *hook_;
};

// The wait of a chain counted in while another thread holds the lock. That thread's subscribers
// may run long, or wait for the main thread themselves: the main thread goes on serving queued
// calls and messages meanwhile, recorded as waiting for that thread so the watch can name it.
// Apart from WaitServingMessages (system/): the lock is taken by a compare-and-swap between
// waits, each woken by the holder's event or after a short bound.
[[gnu::noinline]] void AwaitNotifyLock(THook *hook, DWORD me) {
  constexpr DWORD kRetryMs = 10;  // the longest a freed lock waits for a waiter that missed its wake-up
  WaitScope wait(hook);
  HANDLE freed = LockFreedEvent(hook);
  if (!IsMainThread()) {
    TakeLockWhenFree(hook, me, [freed] {
      if (freed)
        WaitForSingleObject(freed, kRetryMs);
      else
        Sleep(1);
    });
  } else {
    const DWORD holder = HolderOf(ChainState(hook).load());
    PluginCallScope waiting(PluginCallKind::NotifyLockWait, hook->name,
                            reinterpret_cast<const void *>(uintptr_t(holder)));
    NestedMessageServing serving;
    const DWORD handles = freed ? 1 : 0;
    TakeLockWhenFree(hook, me, [&serving, &freed, handles] {
      if (MsgWaitForMultipleObjectsEx(handles, &freed, kRetryMs, QS_ALLINPUT, MWMO_ALERTABLE) == WAIT_OBJECT_0 + handles)
        serving.DispatchWaiting();
    });
  }
  wait.TookLock();
  hook->holderDepth = 1;
  RetagInnermostHeld(&kLockingChain);
}

// EnterChain's other cases: the lock held (by this thread: a nested chain; by another: a wait),
// the event destroyed, or the first attempt lost a race.
[[gnu::noinline]] bool EnterChainOtherwise(THook *hook, DWORD me, uint64_t state) {
  while (!(state & kEventDestroyed) && !HolderOf(state))
    if (ChainState(hook).compare_exchange_weak(state, TakenBy(state + kOneChain, me, state & kChainCount))) {
      hook->holderDepth = 1;
      NoteLockTaken(LockKind::Notify);
      return true;
    }
  if (state & kEventDestroyed) {
    ForgetInnermostHeld();
    return false;
  }
  // Nested in this thread's own chain of the event, or waiting for another thread's.
  const uint64_t before = ChainState(hook).fetch_add(kOneChain);
  const bool nested = HolderOf(before) == me;
  RetagInnermostHeld(nested ? &kNestedChain : &kWaitingChain);
  if (before & kEventDestroyed) {
    ForgetInnermostHeld();
    CountChainOut(hook);
    return false;
  }
  if (nested)
    hook->holderDepth++;
  else
    AwaitNotifyLock(hook, me);
  NoteLockTaken(LockKind::Notify);
  return true;
}

// Counts the chain in and takes the notify lock for this thread (`me`), kept for whoever ends
// this thread by force; false when the event is destroyed. No core section, which would double
// a notification's cost: a forced end between the step and its keeping (or the last two steps
// of EndChain) leaves the chain counted in, so a destroyed event's record is not reused.
// Inlined: the first attempt, which takes a free lock; everything else is out of line.
[[gnu::always_inline]] inline bool EnterChain(THook *hook, DWORD me) {
  KeepHeld(&kLockingChain, hook);
  uint64_t state = ChainState(hook).load(std::memory_order_relaxed);
  if (!(state & (kEventDestroyed | kHolder)) &&
      ChainState(hook).compare_exchange_weak(state, TakenBy(state + kOneChain, me, state & kChainCount))) {
    hook->holderDepth = 1;
    NoteLockTaken(LockKind::Notify);
    return true;
  }
  return EnterChainOtherwise(hook, me, state);
}

// A chain that runs, ended when its frame is left, returning or thrown through, so that the
// routine that contains the throw leaves the event usable.
class ChainScope {
 public:
  explicit ChainScope(THook *hook) : hook_(hook) {}
  ~ChainScope() { EndChain(hook_); }
  ChainScope(const ChainScope &) = delete;
  ChainScope &operator=(const ChainScope &) = delete;

 private:
  THook *hook_;
};

// Runs the chain of an event on this thread (`me`); -1 when the event is destroyed.
// Traced or not, decided once per notification rather than once per subscriber.
// Takes the notify lock, never under csHooks; the chain's scope (ChainScope) lets go of it.
template <TraceChoice kChoice>
int RunChainAs(THook *hook, DWORD me, WPARAM wParam, LPARAM lParam) EXCLUDES(csHooks) {
  if (!EnterChain(hook, me)) return -1;
  ChainScope chain(hook);
  PluginCallScopeOf<kChoice> call(PluginCallKind::Event, hook->name, nullptr);
  return NotingMainThreadEnd([&] {
    int result = 0;
    // Count, array and slot are read afresh at each step: subscribers may change them.
    for (int i = 0; result == 0 && i < LoadShared(hook->subscriberCount); i++) {
      result = CallSlot(LoadShared(hook->subscribers)[i], call, wParam, lParam);
    }
    if (LoadShared(hook->subscriberCount) == 0) {
      const SOR_HOOK defaultHook = LoadShared(hook->pfnHook);
      if (defaultHook) {
        [[maybe_unused]] const auto handler = call.MovesTo(reinterpret_cast<const void *>(defaultHook));
        result = defaultHook(wParam, lParam);
      }
    }
    return result;
  });
}

int RunChain(THook *hook, DWORD me, WPARAM wParam, LPARAM lParam) EXCLUDES(csHooks) {
  return TraceOn() ? RunChainAs<TraceChoice::kOn>(hook, me, wParam, lParam)
                   : RunChainAs<TraceChoice::kOff>(hook, me, wParam, lParam);
}

// Under csHooks.
bool IsRegistered(HHOOKEVENT hHook) REQUIRES(csHooks) {
  if (hHook && hHook == pLastHook) return true;
  if (List_IndexOf(&hooks, hHook) < 0) return false;
  pLastHook = static_cast<THook *>(hHook);
  return true;
}

// IsEventRegistered and CallHookSubscribers in one, without a lock.
int NotifyOnThisThread(HHOOKEVENT hEvent, DWORD me, WPARAM wParam, LPARAM lParam) {
  if (!IsRegisteredEvent(hEvent)) return -1;
  return RunChain(static_cast<THook *>(hEvent), me, wParam, lParam);
}

// Under csHooks: a pooled record that no stale notifier is counted into, taken out of the pool
// (still marked destroyed until it is ready), or null.
THook *TakePooledRecord() REQUIRES(csHooks) {
  for (THook **link = &pooledEvents; *link; link = &(*link)->nextPooled) {
    THook *hook = *link;
    uint64_t pooled = kEventDestroyed | kEventPooled;
    if (ChainState(hook).compare_exchange_strong(pooled, kEventDestroyed)) {
      *link = hook->nextPooled;
      return hook;
    }
  }
  return nullptr;
}

// Under csHooks: a record for a new event of `name` (already cut to its stored length), or null.
THook *NewRecord(const char *name) REQUIRES(csHooks) {
  THook *hook = TakePooledRecord();
  if (!hook) {
    hook = static_cast<THook *>(sor_calloc(sizeof(THook)));
    if (!hook) return nullptr;
    hook->chainState = kEventDestroyed;  // not live until ready
    hook->retiredArrays.increment = 4;
  }
  memcpy(hook->name, name, sizeof hook->name);
  StoreShared(hook->subscriberCount, 0);
  StoreShared(hook->subscribers, static_cast<THookSubscriber *>(nullptr));
  StoreShared(hook->pfnHook, static_cast<SOR_HOOK>(nullptr));
  hook->slotCapacity = 0;
  LeftoversFlag(hook).store(false);
  hook->nextPooled = nullptr;
  return hook;
}

// Under csHooks: takes a registered event out of the registry and the lookup table.
void UnregisterEvent(THook *hook, int index, FreeAfterLock &later) REQUIRES(csHooks) {
  List_Remove(&hooks, index);
  registeredEvents.Remove(EventKey(hook));
  // Chains still running call nothing more.
  StoreShared(hook->subscriberCount, 0);
  StoreShared(hook->pfnHook, static_cast<SOR_HOOK>(nullptr));
  ChainState(hook).fetch_or(kEventDestroyed);
  PoolIfIdle(hook, later);
}

// Under csHooks: frees the slot that `hHook` names; false when it names none.
bool UnhookLocked(HHOOKSUB hHook, FreeAfterLock &later) REQUIRES(csHooks) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(hHook);
  const uintptr_t id = value >> 16;  // above 0xFFFF for no valid handle
  const int index = int(value & 0xFFFF) - 1;
  THook *hook = nullptr;
  for (int i = 0; i < hooks.count && !hook; i++)
    if (uintptr_t(static_cast<THook *>(hooks.items[i])->id) == id) hook = static_cast<THook *>(hooks.items[i]);
  if (!hook || index < 0 || index >= hook->subscriberCount) return false;
  THookSubscriber &slot = hook->subscribers[index];
  StoreShared(slot.type, SubscriberKind::Free);
  StoreShared(slot.hookProc, THookProc{});
  int count = hook->subscriberCount;
  while (count > 0 && hook->subscribers[count - 1].type == SubscriberKind::Free) count--;
  StoreShared(hook->subscriberCount, count);
  // Released now, or by the last running chain, which may still read it.
  if (count == 0) LeaveForLastChain(hook, later);
  return true;
}

}  // namespace

int compareHooks(const void *p1, const void *p2) {
  // A record begins with its name, so records and name keys compare alike.
  const int order = strcmp(static_cast<const char *>(p1), static_cast<const char *>(p2));
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

HHOOKEVENT CreateHookableEvent(const char *name) {
  if (!name) return nullptr;
  char stored[MAX_HOOK_NAME + 1] = {};
  strncpy(stored, name, MAX_HOOK_NAME);
  CoreSection section;
  FreeAfterLock later;
  csHooks.Enter();
  int index;
  // Searched under the stored (shortened) name, so no two events ever bear one name; ids above
  // 0xFFFF no longer fit a hook handle and are refused.
  THook *hook = nullptr;
  if (!List_GetIndex(&hooks, stored, &index) && hookId <= MAX_HOOK_ID) hook = NewRecord(stored);
  if (hook && registeredEvents.Reserve() && List_Insert(&hooks, hook, index)) {
    // The id is the generation that hook handles carry: a pooled record must never get its old
    // id back, or a stale hook handle of the destroyed event would unhook the new one's subscriber.
    DEBUG_CHECK(hook->id != hookId, "handle generation: an event record is given the id it had before");
    hook->id = hookId++;
    registeredEvents.Add(EventKey(hook), {});
    ChainState(hook).fetch_and(~kEventDestroyed);  // live: notifications may count in
  } else if (hook) {
    PoolIfIdle(hook, later);  // never registered: straight back to the pool
    hook = nullptr;
  }
  csHooks.Leave();
  if (hook) SAY_DETAIL(DebugCategory::kEvents, "created \"%s\"\n", stored);
  return hook;
}

int DestroyHookableEvent(HHOOKEVENT hEvent) {
  CoreSection section;
  FreeAfterLock later;
  csHooks.Enter();
  if (pLastHook == hEvent) pLastHook = nullptr;
  const int index = List_IndexOf(&hooks, hEvent);
  if (index >= 0) UnregisterEvent(static_cast<THook *>(hEvent), index, later);
  csHooks.Leave();
  return index >= 0 ? 0 : 1;
}

void ReleaseAllHooks() {
  csHooks.Enter();
  for (int i = 0; i < hooks.count; ++i) {
    THook *hook = static_cast<THook *>(hooks.items[i]);
    for (int r = 0; r < hook->retiredArrays.count; r++) sor_free(hook->retiredArrays.items[r]);
    if (hook->subscribers) sor_free(hook->subscribers);
    if (hook->lockFreed) CloseHandle(hook->lockFreed);
    List_Destroy(&hook->retiredArrays);
    sor_free(hook);
  }
  // Pooled records have released their arrays already; a record keeps its event for waiters.
  while (THook *hook = pooledEvents) {
    pooledEvents = hook->nextPooled;
    if (hook->lockFreed) CloseHandle(hook->lockFreed);
    List_Destroy(&hook->retiredArrays);
    sor_free(hook);
  }
  List_Destroy(&hooks);
  registeredEvents.Release();
  pLastHook = nullptr;
  csHooks.Leave();
  csHooks.Delete();
}

int SetHookDefaultForHookableEvent(HHOOKEVENT hEvent, SOR_HOOK pfnHook) {
  CoreSection section;
  csHooks.Enter();
  if (List_IndexOf(&hooks, hEvent) >= 0) StoreShared(static_cast<THook *>(hEvent)->pfnHook, pfnHook);
  csHooks.Leave();
  return 0;
}

HHOOKSUB HookEventOfKind(SubscriberKind type, const char *name, THookProc hookProc, void *object, LPARAM lParam) {
  THookSubscriber subscriber{};
  subscriber.type = type;
  subscriber.hookProc = hookProc;
  subscriber.object = object;
  subscriber.param = lParam;
  return AddSubscriber(name, subscriber);
}

HHOOKSUB HookEvent(const char *name, SOR_HOOK hookProc) {
  return HookEventOfKind(SubscriberKind::Plain, name, InForm<THookProc>(hookProc), nullptr, 0);
}

HHOOKSUB HookEventParam(const char *name, SOR_HOOKPARAM hookProc, LPARAM lParam) {
  return HookEventOfKind(SubscriberKind::WithParam, name, InForm<THookProc>(hookProc), nullptr, lParam);
}

HHOOKSUB HookEventObj(const char *name, SOR_HOOKOBJ hookProc, void *object) {
  return HookEventOfKind(SubscriberKind::WithObject, name, InForm<THookProc>(hookProc), object, 0);
}

HHOOKSUB HookEventObjParam(const char *name, SOR_HOOKOBJPARAM hookProc, void *object, LPARAM lParam) {
  return HookEventOfKind(SubscriberKind::WithObjectParam, name, InForm<THookProc>(hookProc), object, lParam);
}

HHOOKSUB HookEventMessage(const char *name, HWND hwnd, UINT message) {
  THookSubscriber subscriber{};
  subscriber.type = SubscriberKind::Message;
  subscriber.hookProc.hwnd = hwnd;
  subscriber.message = message;
  return AddSubscriber(name, subscriber);
}

int UnhookEvent(HHOOKSUB hHook) {
  CoreSection section;
  FreeAfterLock later;
  csHooks.Enter();
  const bool unhooked = UnhookLocked(hHook, later);
  csHooks.Leave();
  return unhooked ? 0 : 1;
}

void KillObjectEventHooks(void *pObject) {
  CoreSection section;
  FreeAfterLock later;
  csHooks.Enter();
  for (int e = hooks.count - 1; e >= 0; e--) {
    THook *hook = static_cast<THook *>(hooks.items[e]);
    for (int i = hook->subscriberCount - 1; i >= 0 && hook->subscriberCount > 0; i--) {
      const THookSubscriber &slot = hook->subscribers[i];
      // Only the object kinds: a null object must not take plain subscriptions, nor a message
      // number be taken for an object.
      if (BindsObject(slot.type) && slot.object == pObject) UnhookLocked(MakeHookHandle(hook->id, i + 1), later);
    }
  }
  csHooks.Leave();
}

bool IsEventRegistered(HHOOKEVENT hHook) {
  CoreSection section;
  csHooks.Enter();
  const bool registered = IsRegistered(hHook);
  csHooks.Leave();
  return registered;
}

int CallHookSubscribers(HHOOKEVENT hEvent, WPARAM wParam, LPARAM lParam) {
  if (!hEvent) return -1;
  // Records are never freed while the core runs: a destroyed event's handle answers -1.
  return RunChain(static_cast<THook *>(hEvent), GetCurrentThreadId(), wParam, lParam);
}

// Out of line, so that a notification on the main thread does not set up this request's frame.
[[gnu::noinline]] static int NotifyThroughMainThread(HHOOKEVENT hEvent, WPARAM wParam, LPARAM lParam) {
  SAY_DETAIL(DebugCategory::kMainThread, "thread %lu hands a notification to the main thread\n",
             static_cast<unsigned long>(GetCurrentThreadId()));
  THookToMainThreadItem item{hEvent, {}, wParam, lParam, -1};
  // No event, or no main thread to run the request: answered at once, nothing left queued.
  if (!RunOnMainThread(HookToMainAPCFunc, reinterpret_cast<ULONG_PTR>(&item), &item.reply)) return -1;
  return item.result;
}

int NotifyEventHooks(HHOOKEVENT hEvent, WPARAM wParam, LPARAM lParam) {
  const DWORD me = GetCurrentThreadId();
  if (me == mainThreadId) return NotifyOnThisThread(hEvent, me, wParam, lParam);
  return NotifyThroughMainThread(hEvent, wParam, lParam);
}

void WINAPI HookToMainAPCFunc(ULONG_PTR dwParam) {
  THookToMainThreadItem *item = reinterpret_cast<THookToMainThreadItem *>(dwParam);
  AnswerOnLeaving answer(&item->reply);
  // Named only while still registered: a subscriber may have destroyed its own event.
  char name[MAX_HOOK_NAME + 1] = "(destroyed)";
  auto nameOf = [item, &name] {
    CoreSection section;
    csHooks.Enter();
    if (List_IndexOf(&hooks, item->hEvent) >= 0) memcpy(name, static_cast<THook *>(item->hEvent)->name, sizeof name);
    csHooks.Leave();
    return name;
  };
  // A stopping core answers the waiting notifier without calling anything.
  item->result =
      MainThreadServesRequests()
          ? ContainedCall("event", nameOf, -1, "the notifier gets -1",
                          [item] { return NotifyOnThisThread(item->hEvent, mainThreadId, item->wParam, item->lParam); })
          : -1;
}
