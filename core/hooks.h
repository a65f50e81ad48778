// The registry of hookable events. An event is created under a name; subscribers are called in
// subscription order until one answers non-zero. `csHooks` guards the registry, `hookId`,
// `pLastHook` and every event's subscriber array. One thread at a time runs an event's chain
// (its own nested notifications of the event included; the others wait): the event's notify
// lock, which may be held when csHooks is taken, never the reverse.
//
// Notifications take no registry lock. A notification validates its handle in a lock-free
// lookup table of the registered events, and counts its chain into the event's chain state and
// takes the notify lock in one atomic step, which the chain's end undoes in one more.
// Event records are never handed back to the heap while the core runs: a destroyed event's
// record is kept until its last chain has counted out and then pooled for the next event
// created, so a notification holding a stale handle only ever touches an event record, sees
// it destroyed and answers -1.
//
// Changes from other threads during a notification. Subscription changes take only csHooks;
// the chain reads the count, the array and each slot afresh at every step, without csHooks,
// through atomic loads, so a handler subscribed on the notifying thread is still called later in
// the same notification and a main-thread notification allocates nothing. An array that chains
// may read is never moved, shrunk or freed in place: a growth publishes a filled copy and
// retires the old array, and retired arrays (and an array whose count fell to 0) are freed
// once no chain runs. Slots change in place only by being freed (kind Free, null handler); a
// chain skips a slot whose handler reads null. Destroying an event empties it for the chains
// still running (they call nothing more, the default hook included); the last of them pools it.
#ifndef SORVELA_CORE_HOOKS_H
#define SORVELA_CORE_HOOKS_H

#include <sorvela/core.h>

#include <cstdint>

#include "core/core_lock.h"
#include "core/handler_forms.h"
#include "core/main_thread.h"
#include "support/sorted_list.h"

// The handler of a slot, read in the form that the slot's kind names.
union THookProc {
  SOR_HOOK plain;                    // SubscriberKind::Plain
  SOR_HOOKPARAM withParam;           // SubscriberKind::WithParam
  SOR_HOOKOBJ withObject;            // SubscriberKind::WithObject
  SOR_HOOKOBJPARAM withObjectParam;  // SubscriberKind::WithObjectParam
  HWND hwnd;                         // SubscriberKind::Message
};

struct THookSubscriber {
  SubscriberKind type;
  THookProc hookProc;
  union {
    void *object;  // the object kinds
    UINT message;  // the message kind
  };
  LPARAM param;  // the param kinds
};

constexpr int MAX_HOOK_NAME = 63;
constexpr int MAX_HOOK_ID = 0xFFFF;     // the id fills bits 16..31 of a hook handle
constexpr int MAX_HOOK_SLOTS = 0xFFFF;  // the slot number fills bits 0..15

struct THook {
  char name[MAX_HOOK_NAME + 1];  // first field: a record is also its name text
  int id;
  int subscriberCount;
  THookSubscriber *subscribers;  // null whenever subscriberCount is 0 and no notification runs
  SOR_HOOK pfnHook;              // default hook, answers when there is no subscriber
  // Internal.
  int slotCapacity GUARDED_BY(csHooks);  // slots the subscribers array holds
  uint64_t chainState;                   // the flags, chains and the notify lock's holder below (atomic)
  int holderDepth;                       // the holder's chains of the event; only the holder writes it
  HANDLE lockFreed;       // auto-reset event the holder sets for waiting workers; made at the first wait (atomic)
  bool leftoversPending;  // retired arrays or an emptied array wait for the last chain
  SortedList retiredArrays GUARDED_BY(csHooks);  // unsorted; replaced arrays kept until no chain runs
  THook *nextPooled GUARDED_BY(csHooks);         // the pool of records of destroyed events
};

// chainState: two flags, the number of chains in progress (those waiting for the notify lock
// included), whether chains wait for the lock, and the id of the thread holding it (0: none).
constexpr uint64_t kEventDestroyed = 1;
constexpr uint64_t kEventPooled = 2;
constexpr uint64_t kOneChain = 4;
constexpr uint64_t kChainCount = 0x7FFFFFFC;
constexpr uint64_t kChainsWaiting = 0x80000000;
constexpr unsigned kHolderShift = 32;

// One notification carried to the main thread; lives in the notifier's frame.
struct THookToMainThreadItem {
  HHOOKEVENT hEvent;
  MainThreadReply reply;
  WPARAM wParam;
  LPARAM lParam;
  int result;
};

extern SortedList hooks GUARDED_BY(csHooks);  // compareHooks, increment 50 (set by the core start)
extern int hookId GUARDED_BY(csHooks);
extern THook *pLastHook GUARDED_BY(csHooks);

HHOOKEVENT CreateHookableEvent(const char *name);
int DestroyHookableEvent(HHOOKEVENT hEvent);
int SetHookDefaultForHookableEvent(HHOOKEVENT hEvent, SOR_HOOK pfnHook);
HHOOKSUB HookEvent(const char *name, SOR_HOOK hookProc);
HHOOKSUB HookEventParam(const char *name, SOR_HOOKPARAM hookProc, LPARAM lParam);
HHOOKSUB HookEventObj(const char *name, SOR_HOOKOBJ hookProc, void *object);
HHOOKSUB HookEventObjParam(const char *name, SOR_HOOKOBJPARAM hookProc, void *object, LPARAM lParam);
HHOOKSUB HookEventMessage(const char *name, HWND hwnd, UINT message);
int UnhookEvent(HHOOKSUB hHook);
void KillObjectEventHooks(void *pObject);
int NotifyEventHooks(HHOOKEVENT hEvent, WPARAM wParam, LPARAM lParam) EXCLUDES(csServices, csHooks);
int CallHookSubscribers(HHOOKEVENT hEvent, WPARAM wParam, LPARAM lParam) EXCLUDES(csServices, csHooks);

HHOOKSUB HookEventOfKind(SubscriberKind type, const char *name, THookProc hookProc, void *object, LPARAM lParam);
// True when the event handle is registered.
bool IsEventRegistered(HHOOKEVENT hHook);
void WINAPI HookToMainAPCFunc(ULONG_PTR dwParam);
int compareHooks(const void *p1, const void *p2);

// Core stop: releases every event, the pooled records and the lookup table; no other thread
// may be in the core.
void ReleaseAllHooks();

#endif
