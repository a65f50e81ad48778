#include "system/thread_registry.h"

#include <atomic>
#include <cstdio>

#include "core/contained_call.h"
#include "core/core_lock.h"
#include "core/crash_report.h"
#include "core/plugin_call.h"
#include "core/services.h"
#include "core/trace.h"
#include "platform/injectable/injectable_calls.h"
#include "support/guarded_alloc.h"
#include "support/debug_line.h"
#include "support/function_cast.h"
#include "system/message_wait.h"
#include "system/process_end_bound.h"
#include "system/thread_end_guard.h"

ThreadRegistryLock threadRegistryLock;
SortedList threads;
HANDLE hThreadRegistryMutex;
HANDLE hSorvelaShutdown;
HANDLE hThreadRegistryEmpty;

// Before any other thread can reach the registry: the analysis need not see the lock here.
bool CreateThreadRegistryObjects() NO_THREAD_SAFETY_ANALYSIS {
  // Registered threads are few (a handful per plug-in); the array goes whenever it empties.
  threads.increment = 8;
  hThreadRegistryMutex = injectable::CreateMutexW(nullptr, FALSE, nullptr);
  hSorvelaShutdown = injectable::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Starts signalled, as the registry starts empty: a shutdown with no registered thread
  // returns at once instead of waiting for the first forced-end timer.
  hThreadRegistryEmpty = injectable::CreateEventW(nullptr, TRUE, TRUE, nullptr);
  return hThreadRegistryMutex && hSorvelaShutdown && hThreadRegistryEmpty;
}

void CloseThreadRegistryObjects() {
  CloseHandle(hThreadRegistryMutex);
  CloseHandle(hSorvelaShutdown);
  CloseHandle(hThreadRegistryEmpty);
  hThreadRegistryMutex = hSorvelaShutdown = hThreadRegistryEmpty = nullptr;
}

namespace {

// A thread that died holding the lock leaves it abandoned. The wait that sees this makes the
// waiter its owner although the operation reports the lock as not obtained, so the waiter
// releases it at once; otherwise the registry would stay locked for ever.

bool TookRegistry() {
  NoteLockTaken(LockKind::ThreadRegistry);
  return true;
}

// The lock wrappers stand for the mutex, which the analysis cannot see.
void UnlockRegistry() RELEASE(threadRegistryLock) NO_THREAD_SAFETY_ANALYSIS {
  NoteLockLeft(LockKind::ThreadRegistry);
  ReleaseMutex(hThreadRegistryMutex);
}

// Worker threads take the registry lock with a plain wait.
bool LockRegistry() TRY_ACQUIRE(true, threadRegistryLock) {
  DWORD r = WaitForSingleObject(hThreadRegistryMutex, INFINITE);
  if (r == WAIT_OBJECT_0) return TookRegistry();
  if (r == WAIT_ABANDONED) ReleaseMutex(hThreadRegistryMutex);
  return false;
}

// The main thread keeps serving messages and queued calls while it waits for the lock.
bool LockRegistryMessageAware() TRY_ACQUIRE(true, threadRegistryLock) {
  if (WaitServingMessages(hThreadRegistryMutex)) return TookRegistry();
  // WaitServingMessages does not tell an abandoned wait from a failed one; releasing a mutex
  // we do not own fails harmlessly.
  ReleaseMutex(hThreadRegistryMutex);
  return false;
}

THREAD_WAIT_ENTRY *EntryAt(int index) REQUIRES(threadRegistryLock) {
  return static_cast<THREAD_WAIT_ENTRY *>(threads.items[index]);
}

// Under the lock. Every change of hThreadRegistryEmpty happens under hThreadRegistryMutex, next to the list
// change it reflects, so a registration overlapping the last deregistration can never leave the
// event signalled while an entry is present.
void SignalIfEmpty() REQUIRES(threadRegistryLock) {
  if (threads.count != 0) return;
  List_Destroy(&threads);
  SetEvent(hThreadRegistryEmpty);
}

// Set once any registered thread was ended by force: the C heap may be left locked. The
// function of the first one names its plug-in in the bound's line.
std::atomic<bool> anyEndedByForce{false};
std::atomic<const void *> firstEndedFunction{nullptr};

// Armed before the first end by force of a shutdown (or at its end, for ends during the run),
// while the heap is still sound. The stop that follows takes well under this.
void BoundTheStop(const void *endedFunction) {
  char module[256];
  char line[512];
  snprintf(line, sizeof line,
           "registered threads were ended by force (the first of %s; a thread ended inside the C library can leave "
           "its locks held for good): the process ends now, exit code 0, and leaves the rest of its stop to the system",
           ModuleFileOfCode(endedFunction, module, sizeof module) ? module : "a plug-in");
  BoundTheProcessEnd(kStopBoundAfterForcedEndMs, line);
}

// Names the thread and, when its function's code lies in a loaded module, that module.
void SayAboutThread(const THREAD_WAIT_ENTRY *entry, const char *what) {
  char module[256];
  if (ModuleFileOfCode(entry->entryRef, module, sizeof module))
    SayOnDebugChannel("registered thread %lu of %s %s\n", static_cast<unsigned long>(entry->threadId), module, what);
  else
    SayOnDebugChannel("registered thread %lu %s\n", static_cast<unsigned long>(entry->threadId), what);
}

void FreeEntry(THREAD_WAIT_ENTRY *entry) {
  if (entry->threadHandle) CloseHandle(entry->threadHandle);
  sor_free(entry);
}

// Enters a thread with a handle of the registry's own, duplicated from `thread`; `section` is
// null until the thread itself ties its section state to the entry. False when there is no
// room for the entry: the thread then runs unregistered.
bool EnterThread(DWORD threadId, HANDLE thread, void *owner, void *entryRef, CoreSectionState *section)
    REQUIRES(threadRegistryLock) {
  auto *entry = static_cast<THREAD_WAIT_ENTRY *>(sor_calloc(sizeof(THREAD_WAIT_ENTRY)));
  if (!entry) return false;
  // Without a handle the thread is still waited for, but can be neither woken nor ended by force.
  if (!injectable::DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), &entry->threadHandle, 0, FALSE,
                                   DUPLICATE_SAME_ACCESS)) {
    entry->threadHandle = nullptr;
    SayOnDebugChannel("registered thread %lu has no handle (error %lu): it cannot be woken or ended by force\n",
                      static_cast<unsigned long>(threadId), static_cast<unsigned long>(GetLastError()));
  }
  entry->threadId = threadId;
  entry->ownerObject = owner;
  entry->entryRef = entryRef;
  entry->coreSection = section;
  entry->awaitingThread = !section;
  ResetEvent(hThreadRegistryEmpty);
  if (List_InsertPtr(&threads, entry)) return true;
  FreeEntry(entry);
  SignalIfEmpty();
  return false;
}

// What a thread says once it is in the registry, or runs without an entry.
void SayRegistered(bool registered) {
  SAY_DETAIL(DebugCategory::kThreads, "thread %lu %s\n", static_cast<unsigned long>(GetCurrentThreadId()),
             registered ? "registered" : "runs unregistered: no room for its entry");
  if (TraceOn()) TraceInstant(TraceCategory::kThread, "thread start");
}

// Starts the forced end of the entry's thread; the entry is the caller's to free.
void EndByForce(THREAD_WAIT_ENTRY *entry) {
  // The only trace a plug-in author gets of a worker that ignored the shutdown.
  SayAboutThread(entry, "ended by force, exit code 9999");
  const void *none = nullptr;
  firstEndedFunction.compare_exchange_strong(none, entry->entryRef);
  anyEndedByForce.store(true);
  if (entry->awaitingThread) return;  // it ends itself at its first step (TakeStartRecord)
  // A thread that has ended (null state) or is outside the core is ended here; one inside the
  // core ends itself as it leaves. Either way it can no longer enter the core.
  const bool outside = !entry->coreSection || RequestForcedEnd(*entry->coreSection, kForcedEndExitCode);
  if (!outside) SayAboutThread(entry, "is inside the core: it ends as it leaves it");
  if (outside && entry->threadHandle) TerminateThread(entry->threadHandle, kForcedEndExitCode);
}

// An entry may point at its thread's section state only while that state exists. A thread
// that ends with entries left (a plug-in's own thread that registered itself and never
// deregistered, or a function that pushed more than it popped) clears their pointers as it
// ends, while its state is still there; a forced end then reaches it at once. A thread ended
// by force runs no end step, but then its state is never freed either.
thread_local int tEntries = 0;  // this thread's entries in the registry

void ForgetLeftoverEntries() {
  if (tEntries == 0) return;
  CoreSection section;
  if (!LockRegistry()) return;
  const DWORD self = GetCurrentThreadId();
  for (int i = 0; i < threads.count; ++i)
    if (EntryAt(i)->threadId == self) EntryAt(i)->coreSection = nullptr;
  tEntries = 0;
  UnlockRegistry();
}

// One more entry of this thread, whose end must then forget them.
void CountOwnEntry() {
  if (tEntries++ == 0) RunAtThreadEnd(ForgetLeftoverEntries);
}

// Once the entry's thread runs no more: lets go of what it held across plug-in code, so that
// the next notification of an event it was ended inside goes ahead.
void ReleaseWhatItHeld(THREAD_WAIT_ENTRY *entry) {
  if (!entry->coreSection) return;
  const int tooDeep = ReleaseHeldByEndedThread(*entry->coreSection, entry->threadId);
  if (tooDeep > 0) SayAboutThread(entry, "was ended inside chains nested too deep to undo: their events stay locked");
}

// Waits, bounded and running queued requests (a thread inside the core may wait for its own),
// until every thread of `ending` is gone, lets go of what each held, then frees the entries
// and the list. A thread still running after the bound keeps what it holds.
void AwaitForcedEnds(SortedList &ending) {
  const ULONGLONG deadline = GetTickCount64() + kForcedEndGraceMs;
  for (int i = 0; i < ending.count; ++i) {
    auto *entry = static_cast<THREAD_WAIT_ENTRY *>(ending.items[i]);
    DWORD result = WAIT_TIMEOUT;
    while (entry->threadHandle) {
      const ULONGLONG now = GetTickCount64();
      result = now < deadline ? WaitForSingleObjectEx(entry->threadHandle, DWORD(deadline - now), TRUE) : WAIT_TIMEOUT;
      if (result != WAIT_IO_COMPLETION) break;
    }
    if (result == WAIT_OBJECT_0)
      ReleaseWhatItHeld(entry);
    else if (entry->threadHandle)
      SayAboutThread(entry, "has not ended 1000 ms after its forced end; the host goes on without it");
    FreeEntry(entry);
  }
  List_Destroy(&ending);
}

// Runs a thread function so that whatever it throws cannot skip the thread's deregistration.
template <typename Body>
bool RunCaught(const void *threadCode, Body body) {
  char id[16];
  auto idOf = [&id] { return id; };
  snprintf(id, sizeof id, "%lu", static_cast<unsigned long>(GetCurrentThreadId()));
  char consequence[64];
  snprintf(consequence, sizeof consequence, "registered thread %s leaves the registry", id);
  return ContainedCall("the function of registered thread", idOf, 0, consequence, [&] {
    PluginCallScope running(PluginCallKind::ThreadFunction, nullptr, threadCode);
    body();
    return 1;
  });
}

// The started thread's first step: waits until its starter has entered it, copies what it needs
// out of the start record and frees it, then ties its own section state to its entry, so that
// a forced end from here on waits for it to leave the core. False when the thread was ended by
// force before: it then ends without running its function.
bool TakeStartRecord(FORK_ARG *record, FORK_ARG *start) {
  // The starter writes the record's last field just before the signal.
  WaitForSingleObject(record->hRegisteredEvent, INFINITE);
  *start = *record;
  sor_free(record);
  CloseHandle(start->hRegisteredEvent);
  PrepareThreadForCrashReports();
  CoreSection section;
  if (!LockRegistry()) return true;  // it runs unregistered, as without room for its entry
  // Found by its id: an entry ended by force meanwhile is gone from the list.
  const DWORD self = GetCurrentThreadId();
  bool registered = false;
  for (int i = 0; i < threads.count && !registered; ++i)
    if (EntryAt(i)->threadId == self && EntryAt(i)->awaitingThread) {
      EntryAt(i)->coreSection = &tCoreSection;
      EntryAt(i)->awaitingThread = false;
      CountOwnEntry();
      registered = true;
    }
  UnlockRegistry();
  if (start->entered && !registered) return false;
  SayRegistered(registered);
  return true;
}

// Run by a ThreadEndGuard: when the thread's function is done, also when it ends the thread
// itself (a thread ended by force never gets here).
void LeaveRegistry() {
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
  CallService(SORVELA_SVC_POP, 0, 0);
}

// Run by a ThreadEndGuard when plug-in code ended the thread where nothing unwinds: what the
// skipped scopes held across plug-in code is let go as after a forced end, so that the event
// the thread ended inside keeps working.
void LetGoAfterEndInside() {
  char who[48];
  snprintf(who, sizeof who, "registered thread %lu", static_cast<unsigned long>(GetCurrentThreadId()));
  LetGoAfterOwnEnd(who);
}

constexpr ThreadEndSteps kRegisteredThreadEnd{LetGoAfterEndInside, LeaveRegistry};

// Shared by both starters: starts the thread and enters it in the registry before returning,
// without waiting for it to run; the thread waits for its entry instead (TakeStartRecord).
template <typename Start>
uintptr_t StartRegistered(const FORK_ARG &start, const void *code, uintptr_t failed, Start begin) {
  // Manual reset: the thread may come to its wait before or after the signal.
  const HANDLE entered = injectable::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!entered) return failed;
  auto *record = static_cast<FORK_ARG *>(sor_alloc(sizeof(FORK_ARG)));
  if (!record) {
    CloseHandle(entered);
    return failed;
  }
  *record = start;
  record->hRegisteredEvent = entered;
  // One core section: ended by force before the signal, the starter would leave the new thread
  // waiting for ever.
  CoreSection handOver;
  const uintptr_t result = begin(record);
  if (result == failed) {
    sor_free(record);
    CloseHandle(entered);
    return failed;
  }
  const HANDLE thread = reinterpret_cast<HANDLE>(result);
  if (LockRegistry()) {
    record->entered = EnterThread(GetThreadId(thread), thread, start.owner, const_cast<void *>(code), nullptr);
    UnlockRegistry();
  }
  SetEvent(entered);  // the record and the event are the thread's from here on
  return result;
}

// The new thread would jump to address 0 once registered.
bool RefuseNullThreadFunction(const void *threadcode, const char *service) {
  if (threadcode) return false;
  SayOnDebugChannel("\"%s\" with a null thread function: no thread is started\n", service);
  return true;
}

}  // namespace

uintptr_t forkthread(SOR_THREADFUNC threadcode, unsigned stacksize, void *arg) {
  if (RefuseNullThreadFunction(reinterpret_cast<const void *>(threadcode), SORVELA_SVC_FORK))
    return static_cast<uintptr_t>(-1);
  FORK_ARG fa = {};
  fa.threadcode = threadcode;
  fa.arg = arg;
  return StartRegistered(
      fa, reinterpret_cast<const void *>(threadcode), static_cast<uintptr_t>(-1),
      [stacksize](FORK_ARG *record) { return injectable::_beginthread(ForkedThreadEntry, stacksize, record); });
}

uintptr_t forkthreadex(void *sec, unsigned stacksize, SOR_THREADFUNCEX threadcode, void *owner, void *arg, unsigned cf,
                       unsigned *thraddr) {
  if (RefuseNullThreadFunction(reinterpret_cast<const void *>(threadcode), SORVELA_SVC_FORKEX)) return 0;
  FORK_ARG fa = {};
  fa.threadcodeex = threadcode;
  fa.arg = arg;
  fa.owner = owner;
  // The creation flags are not passed on: a registered thread must run to take its start record.
  return StartRegistered(fa, reinterpret_cast<const void *>(threadcode), 0,
                         [sec, stacksize, thraddr](FORK_ARG *record) {
                           return injectable::_beginthreadex(sec, stacksize, ForkedThreadExEntry, record, 0, thraddr);
                         });
}

void __cdecl ForkedThreadEntry(void *arg) {
  FORK_ARG start;
  if (!TakeStartRecord(static_cast<FORK_ARG *>(arg), &start)) return;
  SOR_THREADFUNC code = start.threadcode;
  ThreadEndGuard leave(kRegisteredThreadEnd);
  RunCaught(reinterpret_cast<const void *>(code), [&] { code(start.arg); });
}

unsigned __stdcall ForkedThreadExEntry(void *arg) {
  FORK_ARG start;
  if (!TakeStartRecord(static_cast<FORK_ARG *>(arg), &start)) return kForcedEndExitCode;
  SOR_THREADFUNCEX code = start.threadcodeex;
  void *codeArg = start.arg;
  void *owner = start.owner;
  ThreadEndGuard leave(kRegisteredThreadEnd);
  unsigned exitCode = 0;
  bool finished = RunCaught(reinterpret_cast<const void *>(code), [&] {
    exitCode = owner ? function_cast<SOR_THREADFUNCOWNER>(code)(owner, codeArg) : code(codeArg);
  });
  // A function that ended by an exception has no exit code of its own; it gets the forced-end
  // code, which already means "did not finish its work".
  if (!finished) exitCode = kForcedEndExitCode;
  return exitCode;
}

int ForkThreadService(WPARAM wParam, LPARAM lParam) {
  return static_cast<int>(forkthread(reinterpret_cast<SOR_THREADFUNC>(wParam), 0, reinterpret_cast<void *>(lParam)));
}

int ForkThreadServiceEx(WPARAM wParam, LPARAM lParam) {
  auto *params = reinterpret_cast<const FORK_THREADEX_PARAMS *>(lParam);
  if (!params) return 0;
  return static_cast<int>(forkthreadex(nullptr, params->stacksize, params->threadcode, reinterpret_cast<void *>(wParam),
                                       params->arg, 0, params->thraddr));
}

int RegisterThreadService(WPARAM wParam, LPARAM lParam) {
  PrepareThreadForCrashReports();
  CoreSection section;
  if (!LockRegistry()) return 0;
  const bool registered = EnterThread(GetCurrentThreadId(), GetCurrentThread(), reinterpret_cast<void *>(wParam),
                                      reinterpret_cast<void *>(lParam), &tCoreSection);
  if (registered) CountOwnEntry();
  UnlockRegistry();
  SayRegistered(registered);
  return 0;
}

int DeregisterThreadService(WPARAM, LPARAM) {
  // Before the thread leaves: once the registry empties, the process may end under it, and it
  // must not be ended inside the file's or the heap's locks.
  if (TraceOn()) {
    TraceInstant(TraceCategory::kThread, "thread end");
    WriteThisThreadsTrace();
  }
  CoreSection section;
  if (!LockRegistry()) return 1;
  const DWORD self = GetCurrentThreadId();
  for (int i = 0; i < threads.count; ++i) {
    THREAD_WAIT_ENTRY *entry = EntryAt(i);
    if (entry->threadId != self) continue;
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    List_Remove(&threads, i);
    --tEntries;
    SignalIfEmpty();
    UnlockRegistry();
    FreeEntry(entry);  // after the lock: it is this thread's alone now
    SAY_DETAIL(DebugCategory::kThreads, "thread %lu deregistered\n", static_cast<unsigned long>(self));

    return 0;
  }
  UnlockRegistry();
  return 1;
}

int ShutdownHasBegunService(WPARAM, LPARAM) {
  return WaitForSingleObject(hSorvelaShutdown, 0) == WAIT_OBJECT_0 ? 1 : 0;
}

std::vector<DWORD> RegisteredThreadIds() {
  std::vector<DWORD> ids;
  if (!LockRegistryMessageAware()) return ids;
  for (int i = 0; i < threads.count; ++i) ids.push_back(EntryAt(i)->threadId);
  UnlockRegistry();
  return ids;
}

bool ShutdownHasBegun() { return CallService(SORVELA_SVC_SYSTERM, 0, 0) != 0; }

void WINAPI WakeUpAPC(ULONG_PTR) {}

void WaitForRegisteredThreads() {
  if (LockRegistryMessageAware()) {
    for (int i = 0; i < threads.count; ++i)
      if (EntryAt(i)->threadHandle && !injectable::QueueUserAPC(WakeUpAPC, EntryAt(i)->threadHandle, 0))
        SayAboutThread(EntryAt(i), "could not be woken for the shutdown");
    UnlockRegistry();
  }
  UINT_PTR timer = injectable::SetTimer(nullptr, 0, kShutdownDeadlineMs, ForceEndRemainingThreads);
  if (timer) {
    WaitServingMessages(hThreadRegistryEmpty);
  } else {
    // Without the timer the wait itself keeps the deadline, or a stuck thread would hang the exit.
    SayOnDebugChannel("no shutdown timer (error %lu): the wait keeps the deadline itself\n",
                      static_cast<unsigned long>(GetLastError()));
    while (!WaitServingMessages(hThreadRegistryEmpty, kShutdownDeadlineMs)) ForceEndRemainingThreads(nullptr, 0, 0, 0);
  }
  // The last thread signals while it still holds the lock. Take the lock once, so that it has
  // let go of it before our caller goes on to stop the core and close the lock.
  if (LockRegistryMessageAware()) UnlockRegistry();
  // Once drained the timer has nothing left to do; left running it would end threads started
  // later and reach for the registry's handles after the core stop has closed them.
  if (timer) KillTimer(nullptr, timer);
  if (anyEndedByForce.load()) BoundTheStop(firstEndedFunction.load());
}

void CALLBACK ForceEndRemainingThreads(HWND, UINT, UINT_PTR, DWORD) {
  if (!LockRegistryMessageAware()) return;
  if (threads.count > 0) BoundTheStop(EntryAt(0)->entryRef);
  // Under the lock: a thread's section state is only valid while its entry is registered.
  for (int i = 0; i < threads.count; ++i) EndByForce(EntryAt(i));
  SortedList ending = threads;  // the entries are ours now; the registry starts afresh
  threads.items = nullptr;
  threads.count = threads.limit = 0;
  SetEvent(hThreadRegistryEmpty);
  UnlockRegistry();
  AwaitForcedEnds(ending);
}

void KillObjectThreads(void *owner) {
  if (!owner) return;
  if (!LockRegistryMessageAware()) return;
  SortedList ending = {};
  ending.increment = 8;
  for (int i = threads.count - 1; i >= 0; --i) {
    THREAD_WAIT_ENTRY *entry = EntryAt(i);
    if (entry->ownerObject != owner) continue;
    EndByForce(entry);
    List_Remove(&threads, i);
    // Without room to keep it, the thread still ends; only what it holds is not let go.
    if (!List_InsertPtr(&ending, entry)) FreeEntry(entry);
  }
  SignalIfEmpty();
  UnlockRegistry();
  // The application goes on: what the threads held must not stay held.
  AwaitForcedEnds(ending);
}
