#include "core/hooks.h"

#include <atomic>
#include <cstring>

#include "core/main_thread.h"
#include "core/window_calls.h"
#include "support/guarded_alloc.h"

SortedList hooks;
CRITICAL_SECTION csHooks;
int hookId = 1;
THook *pLastHook;

namespace {

// Fields that a chain reads without csHooks (count, array, a slot's kind and handler, the
// default hook) are written with release stores under csHooks and read with acquire loads.
template <typename T> T LoadShared(T &field) { return std::atomic_ref<T>(field).load(std::memory_order_acquire); }
template <typename T> void StoreShared(T &field, T value) {
  std::atomic_ref<T>(field).store(value, std::memory_order_release);
}

HHOOKSUB MakeHookHandle(int id, int slotNumber) {
  return reinterpret_cast<HHOOKSUB>((uintptr_t(id) << 16) | uintptr_t(slotNumber));
}

uint32_t SlotBytes(int slots) { return uint32_t(slots) * uint32_t(sizeof(THookSubscriber)); }

// Running chains. A chain counts itself in under csHooks, so a change (also under csHooks) that
// finds no chain running may move or free the array in place; it counts itself out without the
// lock. What a change must leave behind for running chains (retired arrays, an emptied array) is
// flagged, and freed by whichever sees no chain running last: the change itself, or the chain
// that counts itself out (each stores first, then reads the other's word).
std::atomic_ref<int> Running(THook *hook) { return std::atomic_ref<int>(hook->runningNotifications); }
std::atomic_ref<int> LeftoversFlag(THook *hook) { return std::atomic_ref<int>(hook->leftoversPending); }

bool ChainsRunning(THook *hook) { return Running(hook).load() != 0; }

// Under csHooks.
void CountChainIn(THook *hook) { Running(hook).fetch_add(1); }

void ReleaseSlots(THook *hook) {
  sor_free(hook->subscribers);
  StoreShared(hook->subscribers, static_cast<THookSubscriber *>(nullptr));
  hook->slotCapacity = 0;
}

// Under csHooks, with no chain running.
void ReleaseLeftovers(THook *hook) {
  for (int i = 0; i < hook->retiredArrays.count; i++)
    sor_free(hook->retiredArrays.items[i]);
  hook->retiredArrays.count = 0;
  if (hook->subscriberCount == 0 && hook->subscribers)
    ReleaseSlots(hook);
  LeftoversFlag(hook).store(0);
}

// Under csHooks, after a change that running chains may still read.
void LeaveForLastChain(THook *hook) {
  LeftoversFlag(hook).store(1);
  if (!ChainsRunning(hook))
    ReleaseLeftovers(hook);
}

void CountChainOut(THook *hook) {
  if (Running(hook).fetch_sub(1) != 1 || !LeftoversFlag(hook).load())
    return;
  EnterCriticalSection(&csHooks);
  if (!ChainsRunning(hook) && LeftoversFlag(hook).load())
    ReleaseLeftovers(hook);
  LeaveCriticalSection(&csHooks);
}

// A copy of the array with at least as many slots as before, so that a chain holding an older
// count still reads inside it; the slots past the count are free ones.
THookSubscriber *CopySlots(const THook *hook, int slots) {
  THookSubscriber *copy = static_cast<THookSubscriber *>(sor_alloc(SlotBytes(slots)));
  if (copy && hook->slotCapacity > 0)
    memcpy(copy, hook->subscribers, SlotBytes(hook->slotCapacity));
  return copy;
}

// Puts `subscriber` into the slot after the last one in use; false (nothing changed) when
// memory runs out. While a chain runs, the array is never moved or shrunk under it: a filled
// copy is published instead and the old array retired.
bool AppendSlot(THook *hook, const THookSubscriber &subscriber) {
  const int index = hook->subscriberCount;
  THookSubscriber *slots;
  const bool replaced = ChainsRunning(hook);
  if (!replaced) {
    slots = static_cast<THookSubscriber *>(sor_realloc(hook->subscribers, SlotBytes(index + 1)));
    if (!slots)
      return false;
    hook->slotCapacity = index + 1;
  } else {
    const int capacity = index + 1 > hook->slotCapacity ? index + 1 : hook->slotCapacity;
    slots = CopySlots(hook, capacity);
    if (!slots)
      return false;
    if (hook->subscribers && !List_Insert(&hook->retiredArrays, hook->subscribers, hook->retiredArrays.count)) {
      sor_free(slots);
      return false;
    }
    hook->slotCapacity = capacity;
  }
  slots[index] = subscriber;
  StoreShared(hook->subscribers, slots);
  StoreShared(hook->subscriberCount, index + 1);
  if (replaced)
    LeaveForLastChain(hook);
  return true;
}

// The one subscribing routine of all five kinds.
HHOOKSUB AddSubscriber(const char *name, const THookSubscriber &subscriber) {
  if (!name)
    return nullptr;
  HHOOKSUB handle = nullptr;
  EnterCriticalSection(&csHooks);
  THook *hook = static_cast<THook *>(List_Find(&hooks, name));
  // A slot number above 0xFFFF would name another slot or event: refused.
  if (hook && hook->subscriberCount < MAX_HOOK_SLOTS && AppendSlot(hook, subscriber))
    handle = MakeHookHandle(hook->id, hook->subscriberCount);
  LeaveCriticalSection(&csHooks);
  return handle;
}

int CallSlot(const THookSubscriber &slot, int type, THookProc proc, WPARAM wParam, LPARAM lParam) {
  switch (type) {
  case 1:
    return proc.plain ? proc.plain(wParam, lParam) : 0;
  case 2:
    return proc.withParam ? proc.withParam(wParam, lParam, slot.param) : 0;
  case 3:
    return proc.withObject ? proc.withObject(slot.object, wParam, lParam) : 0;
  case 4:
    return proc.withObjectParam ? proc.withObjectParam(slot.object, wParam, lParam, slot.param) : 0;
  case 5:
    return proc.hwnd ? SendMessage(proc.hwnd, slot.message, wParam, lParam) : 0;
  default:
    return 0; // a free slot, or no kind at all
  }
}

// Runs the chain of an event already counted in (CountChainIn) and counts it out.
int RunCountedChain(THook *hook, WPARAM wParam, LPARAM lParam) {
  EnterCriticalSection(&hook->csNotify);
  int result = 0;
  // Count, array and slot are read afresh at each step: subscribers may change them.
  for (int i = 0; result == 0 && i < LoadShared(hook->subscriberCount); i++) {
    const THookSubscriber &slot = LoadShared(hook->subscribers)[i];
    result = CallSlot(slot, LoadShared(slot.type), LoadShared(slot.hookProc), wParam, lParam);
  }
  if (LoadShared(hook->subscriberCount) == 0) {
    const SOR_HOOK defaultHook = LoadShared(hook->pfnHook);
    if (defaultHook)
      result = defaultHook(wParam, lParam);
  }
  CountChainOut(hook);
  LeaveCriticalSection(&hook->csNotify);
  return result;
}

// Under csHooks.
bool IsRegistered(HHOOKEVENT hHook) {
  if (hHook && hHook == pLastHook)
    return true;
  if (List_IndexOf(&hooks, hHook) < 0)
    return false;
  pLastHook = static_cast<THook *>(hHook);
  return true;
}

// checkHook and CallHookSubscribers in one: validated and counted in under one taking of csHooks.
int NotifyOnThisThread(HHOOKEVENT hEvent, WPARAM wParam, LPARAM lParam) {
  EnterCriticalSection(&csHooks);
  const bool registered = IsRegistered(hEvent);
  if (registered)
    CountChainIn(static_cast<THook *>(hEvent));
  LeaveCriticalSection(&csHooks);
  return registered ? RunCountedChain(static_cast<THook *>(hEvent), wParam, lParam) : -1;
}

} // namespace

int compareHooks(const void *p1, const void *p2) {
  // A record begins with its name, so records and name keys compare alike.
  const int order = strcmp(static_cast<const char *>(p1), static_cast<const char *>(p2));
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

HHOOKEVENT CreateHookableEvent(const char *name) {
  if (!name)
    return nullptr;
  THook *hook = static_cast<THook *>(sor_calloc(sizeof(THook)));
  if (!hook)
    return nullptr;
  strncpy(hook->name, name, MAX_HOOK_NAME);
  hook->name[MAX_HOOK_NAME] = 0;
  hook->retiredArrays.increment = 4;
  InitializeCriticalSection(&hook->csNotify);
  EnterCriticalSection(&csHooks);
  int index;
  // Searched under the stored (shortened) name, so no two events ever bear one name; ids above
  // 0xFFFF no longer fit a hook handle and are refused.
  const bool created = !List_GetIndex(&hooks, hook->name, &index) && hookId <= MAX_HOOK_ID &&
                       List_Insert(&hooks, hook, index);
  if (created)
    hook->id = hookId++;
  LeaveCriticalSection(&csHooks);
  if (!created) {
    DeleteCriticalSection(&hook->csNotify);
    sor_free(hook);
    return nullptr;
  }
  return hook;
}

void ReleaseHookableEvent(THook *hook) {
  for (int i = 0; i < hook->retiredArrays.count; i++)
    sor_free(hook->retiredArrays.items[i]);
  List_Destroy(&hook->retiredArrays);
  if (hook->subscribers)
    sor_free(hook->subscribers);
  DeleteCriticalSection(&hook->csNotify);
  sor_free(hook);
}

int DestroyHookableEvent(HHOOKEVENT hEvent) {
  EnterCriticalSection(&csHooks);
  if (pLastHook == hEvent)
    pLastHook = nullptr;
  const int index = List_IndexOf(&hooks, hEvent);
  if (index >= 0) {
    List_Remove(&hooks, index);
    ReleaseHookableEvent(static_cast<THook *>(hEvent));
  }
  LeaveCriticalSection(&csHooks);
  return index >= 0 ? 0 : 1;
}

int SetHookDefaultForHookableEvent(HHOOKEVENT hEvent, SOR_HOOK pfnHook) {
  EnterCriticalSection(&csHooks);
  if (List_IndexOf(&hooks, hEvent) >= 0)
    StoreShared(static_cast<THook *>(hEvent)->pfnHook, pfnHook);
  LeaveCriticalSection(&csHooks);
  return 0;
}

HHOOKSUB HookEventInt(int type, const char *name, THookProc hookProc, void *object, LPARAM lParam) {
  THookSubscriber subscriber{};
  subscriber.type = type;
  subscriber.hookProc = hookProc;
  subscriber.object = object;
  subscriber.param = lParam;
  return AddSubscriber(name, subscriber);
}

HHOOKSUB HookEvent(const char *name, SOR_HOOK hookProc) {
  THookProc proc;
  proc.plain = hookProc;
  return HookEventInt(1, name, proc, nullptr, 0);
}

HHOOKSUB HookEventParam(const char *name, SOR_HOOKPARAM hookProc, LPARAM lParam) {
  THookProc proc;
  proc.withParam = hookProc;
  return HookEventInt(2, name, proc, nullptr, lParam);
}

HHOOKSUB HookEventObj(const char *name, SOR_HOOKOBJ hookProc, void *object) {
  THookProc proc;
  proc.withObject = hookProc;
  return HookEventInt(3, name, proc, object, 0);
}

HHOOKSUB HookEventObjParam(const char *name, SOR_HOOKOBJPARAM hookProc, void *object, LPARAM lParam) {
  THookProc proc;
  proc.withObjectParam = hookProc;
  return HookEventInt(4, name, proc, object, lParam);
}

HHOOKSUB HookEventMessage(const char *name, HWND hwnd, UINT message) {
  THookSubscriber subscriber{};
  subscriber.type = 5;
  subscriber.hookProc.hwnd = hwnd;
  subscriber.message = message;
  return AddSubscriber(name, subscriber);
}

int UnhookEvent(HHOOKSUB hHook) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(hHook);
  const uintptr_t id = value >> 16; // above 0xFFFF for no valid handle
  const int index = int(value & 0xFFFF) - 1;
  int result = 1;
  EnterCriticalSection(&csHooks);
  THook *hook = nullptr;
  for (int i = 0; i < hooks.count && !hook; i++)
    if (uintptr_t(static_cast<THook *>(hooks.items[i])->id) == id)
      hook = static_cast<THook *>(hooks.items[i]);
  if (hook && index >= 0 && index < hook->subscriberCount) {
    THookSubscriber &slot = hook->subscribers[index];
    StoreShared(slot.type, 0);
    StoreShared(slot.hookProc, THookProc{});
    slot.ownerModule = nullptr;
    int count = hook->subscriberCount;
    while (count > 0 && hook->subscribers[count - 1].type == 0)
      count--;
    StoreShared(hook->subscriberCount, count);
    // Released now, or by the last running chain, which may still read it.
    if (count == 0)
      LeaveForLastChain(hook);
    result = 0;
  }
  LeaveCriticalSection(&csHooks);
  return result;
}

void KillObjectEventHooks(void *pObject) {
  EnterCriticalSection(&csHooks);
  for (int e = hooks.count - 1; e >= 0; e--) {
    THook *hook = static_cast<THook *>(hooks.items[e]);
    for (int i = hook->subscriberCount - 1; i >= 0 && hook->subscriberCount > 0; i--) {
      const THookSubscriber &slot = hook->subscribers[i];
      // Only the object kinds: a null object must not take plain subscriptions, nor a message
      // number be taken for an object.
      if ((slot.type == 3 || slot.type == 4) && slot.object == pObject)
        UnhookEvent(MakeHookHandle(hook->id, i + 1));
    }
  }
  LeaveCriticalSection(&csHooks);
}

int checkHook(HHOOKEVENT hHook) {
  EnterCriticalSection(&csHooks);
  const bool registered = IsRegistered(hHook);
  LeaveCriticalSection(&csHooks);
  return registered ? 0 : -1;
}

int CallHookSubscribers(HHOOKEVENT hEvent, WPARAM wParam, LPARAM lParam) {
  if (!hEvent)
    return -1;
  THook *hook = static_cast<THook *>(hEvent);
  EnterCriticalSection(&csHooks);
  CountChainIn(hook);
  LeaveCriticalSection(&csHooks);
  return RunCountedChain(hook, wParam, lParam);
}

int NotifyEventHooks(HHOOKEVENT hEvent, WPARAM wParam, LPARAM lParam) {
  if (IsMainThread())
    return NotifyOnThisThread(hEvent, wParam, lParam);
  THookToMainThreadItem item{hEvent, nullptr, wParam, lParam, -1};
  // No event, or no main thread to run the request: answered at once, nothing left queued.
  if (!RunOnMainThread(HookToMainAPCFunc, reinterpret_cast<ULONG_PTR>(&item), &item.doneEvent))
    return -1;
  return item.result;
}

void WINAPI HookToMainAPCFunc(ULONG_PTR dwParam) {
  THookToMainThreadItem *item = reinterpret_cast<THookToMainThreadItem *>(dwParam);
  // A stopping core answers the waiting notifier without calling anything.
  item->result = MainThreadServesRequests() ? NotifyOnThisThread(item->hEvent, item->wParam, item->lParam) : -1;
  SetEvent(item->doneEvent);
}
