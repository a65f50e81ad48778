#include "system/thread_registry.h"

#include <cstdio>

#include <cxxabi.h>

#include "core/services.h"
#include "support/guarded_alloc.h"
#include "support/function_cast.h"
#include "system/message_wait.h"

SortedList threads;
HANDLE hStackMutex;
HANDLE hSorvelaShutdown;
HANDLE hThreadQueueEmpty;

void CreateThreadRegistryObjects() {
  // Registered threads are few (a handful per plug-in); the array goes whenever it empties.
  threads.increment = 8;
  hStackMutex = CreateMutexW(nullptr, FALSE, nullptr);
  hSorvelaShutdown = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Starts signalled, as the registry starts empty: a shutdown with no registered thread
  // returns at once instead of waiting for the first forced-end timer.
  hThreadQueueEmpty = CreateEventW(nullptr, TRUE, TRUE, nullptr);
}

void CloseThreadRegistryObjects() {
  CloseHandle(hStackMutex);
  CloseHandle(hSorvelaShutdown);
  CloseHandle(hThreadQueueEmpty);
  hStackMutex = hSorvelaShutdown = hThreadQueueEmpty = nullptr;
}

namespace {

// A thread that died holding the lock leaves it abandoned. The wait that sees this makes the
// waiter its owner although the operation reports the lock as not obtained, so the waiter
// releases it at once; otherwise the registry would stay locked for ever.

// Worker threads take the registry lock with a plain wait.
bool LockRegistry() {
  DWORD r = WaitForSingleObject(hStackMutex, INFINITE);
  if (r == WAIT_OBJECT_0) return true;
  if (r == WAIT_ABANDONED) ReleaseMutex(hStackMutex);
  return false;
}

// The main thread keeps serving messages and queued calls while it waits for the lock.
bool LockRegistryMessageAware() {
  if (SorvelaWaitForMutex(hStackMutex)) return true;
  // SorvelaWaitForMutex does not tell an abandoned wait from a failed one; releasing a mutex
  // we do not own fails harmlessly.
  ReleaseMutex(hStackMutex);
  return false;
}

THREAD_WAIT_ENTRY *EntryAt(int index) { return static_cast<THREAD_WAIT_ENTRY *>(threads.items[index]); }

// Under the lock. Every change of hThreadQueueEmpty happens under hStackMutex, next to the list
// change it reflects, so a registration overlapping the last deregistration can never leave the
// event signalled while an entry is present.
void SignalIfEmpty() {
  if (threads.count != 0) return;
  List_Destroy(&threads);
  SetEvent(hThreadQueueEmpty);
}

void EndByForce(THREAD_WAIT_ENTRY *entry) {
  // The only trace a plug-in author gets of a worker that ignored the shutdown.
  char line[96];
  snprintf(line, sizeof line, "registered thread %lu ended by force, exit code %lu\n",
           static_cast<unsigned long>(entry->threadId), static_cast<unsigned long>(kForcedEndExitCode));
  OutputDebugStringA(line);
  if (entry->threadHandle) {
    TerminateThread(entry->threadHandle, kForcedEndExitCode);
    CloseHandle(entry->threadHandle);
  }
  sor_free(entry);
}

// Runs a thread function so that whatever it throws cannot skip the thread's deregistration.
// A forced unwind (the thread being ended by the platform) must go on, so it is rethrown.
template <typename Body>
bool RunCaught(Body body) {
  try {
    body();
    return true;
  } catch (abi::__forced_unwind &) {
    throw;
  } catch (...) {
    return false;
  }
}

void LeaveRegistry() {
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
  CallService(SORVELA_SVC_POP, 0, 0);
}

// The hand-shake shared by both starters: start, then wait until the new thread has registered.
template <typename Start>
uintptr_t StartRegistered(FORK_ARG &fa, uintptr_t failed, Start start) {
  fa.hRegisteredEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // Without the event there is no way to know when the new thread is done with the start
  // record in this frame, so nothing is started.
  if (!fa.hRegisteredEvent) return failed;
  uintptr_t result = start(&fa);
  if (result != failed) WaitForSingleObject(fa.hRegisteredEvent, INFINITE);
  CloseHandle(fa.hRegisteredEvent);
  return result;
}

}  // namespace

uintptr_t forkthread(SOR_THREADFUNC threadcode, unsigned stacksize, void *arg) {
  FORK_ARG fa;
  fa.threadcode = threadcode;
  fa.arg = arg;
  return StartRegistered(fa, static_cast<uintptr_t>(-1),
                         [stacksize](FORK_ARG *record) { return _beginthread(forkthread_r, stacksize, record); });
}

uintptr_t forkthreadex(void *sec, unsigned stacksize, SOR_THREADFUNCEX threadcode, void *owner, void *arg,
                       unsigned cf, unsigned *thraddr) {
  FORK_ARG fa = {};
  fa.threadcodeex = threadcode;
  fa.arg = arg;
  fa.owner = owner;
  // The creation flags are not passed on: a registered thread must run to signal its starter.
  return StartRegistered(fa, 0, [sec, stacksize, thraddr](FORK_ARG *record) {
    return _beginthreadex(sec, stacksize, forkthreadex_r, record, 0, thraddr);
  });
}

void __cdecl forkthread_r(void *arg) {
  auto *fa = static_cast<FORK_ARG *>(arg);
  SOR_THREADFUNC code = fa->threadcode;
  void *codeArg = fa->arg;
  HANDLE registered = fa->hRegisteredEvent;
  CallService(SORVELA_SVC_PUSH, 0, reinterpret_cast<LPARAM>(code));
  SetEvent(registered);  // the start record may be gone from here on
  RunCaught([&] { code(codeArg); });
  LeaveRegistry();
}

unsigned __stdcall forkthreadex_r(void *arg) {
  auto *fa = static_cast<FORK_ARG *>(arg);
  SOR_THREADFUNCEX code = fa->threadcodeex;
  void *codeArg = fa->arg;
  void *owner = fa->owner;
  HANDLE registered = fa->hRegisteredEvent;
  CallService(SORVELA_SVC_PUSH, reinterpret_cast<WPARAM>(owner), reinterpret_cast<LPARAM>(code));
  SetEvent(registered);  // the start record may be gone from here on
  unsigned exitCode = 0;
  bool finished = RunCaught([&] {
    exitCode = owner ? function_cast<SOR_THREADFUNCOWNER>(code)(owner, codeArg) : code(codeArg);
  });
  // A function that ended by an exception has no exit code of its own; it gets the forced-end
  // code, which already means "did not finish its work".
  if (!finished) exitCode = kForcedEndExitCode;
  LeaveRegistry();
  return exitCode;
}

int ForkThreadService(WPARAM wParam, LPARAM lParam) {
  return static_cast<int>(forkthread(reinterpret_cast<SOR_THREADFUNC>(wParam), 0, reinterpret_cast<void *>(lParam)));
}

int ForkThreadServiceEx(WPARAM wParam, LPARAM lParam) {
  auto *params = reinterpret_cast<const FORK_THREADEX_PARAMS *>(lParam);
  if (!params) return 0;
  return static_cast<int>(forkthreadex(nullptr, params->stacksize, params->threadcode,
                                       reinterpret_cast<void *>(wParam), params->arg, 0, params->thraddr));
}

int UnwindThreadPush(WPARAM wParam, LPARAM lParam) {
  if (!LockRegistry()) return 0;
  // Without an entry the thread simply runs unregistered.
  auto *entry = static_cast<THREAD_WAIT_ENTRY *>(sor_calloc(sizeof(THREAD_WAIT_ENTRY)));
  if (entry) {
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &entry->threadHandle, 0,
                         FALSE, DUPLICATE_SAME_ACCESS))
      entry->threadHandle = nullptr;
    entry->threadId = GetCurrentThreadId();
    entry->ownerObject = reinterpret_cast<void *>(wParam);
    entry->entryRef = reinterpret_cast<void *>(lParam);
    ResetEvent(hThreadQueueEmpty);
    if (!List_InsertPtr(&threads, entry)) {
      if (entry->threadHandle) CloseHandle(entry->threadHandle);
      sor_free(entry);
      SignalIfEmpty();
    }
  }
  ReleaseMutex(hStackMutex);
  return 0;
}

int UnwindThreadPop(WPARAM, LPARAM) {
  if (!LockRegistry()) return 1;
  const DWORD self = GetCurrentThreadId();
  for (int i = 0; i < threads.count; ++i) {
    THREAD_WAIT_ENTRY *entry = EntryAt(i);
    if (entry->threadId != self) continue;
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    if (entry->threadHandle) CloseHandle(entry->threadHandle);
    List_Remove(&threads, i);
    sor_free(entry);
    SignalIfEmpty();
    ReleaseMutex(hStackMutex);
    return 0;
  }
  ReleaseMutex(hStackMutex);
  return 1;
}

int SorvelaIsTerminated(WPARAM, LPARAM) { return WaitForSingleObject(hSorvelaShutdown, 0) == WAIT_OBJECT_0 ? 1 : 0; }

bool Sorvela_Terminated() { return CallService(SORVELA_SVC_SYSTERM, 0, 0) != 0; }

void WINAPI DummyAPCFunc(ULONG_PTR) {}

void UnwindThreadWait() {
  if (LockRegistryMessageAware()) {
    for (int i = 0; i < threads.count; ++i)
      if (EntryAt(i)->threadHandle) QueueUserAPC(DummyAPCFunc, EntryAt(i)->threadHandle, 0);
    ReleaseMutex(hStackMutex);
  }
  UINT_PTR timer = SetTimer(nullptr, 0, kShutdownDeadlineMs, KillAllThreads);
  SorvelaWaitForMutex(hThreadQueueEmpty);
  // The last thread signals while it still holds the lock. Take the lock once, so that it has
  // let go of it before our caller goes on to stop the core and close the lock.
  if (LockRegistryMessageAware()) ReleaseMutex(hStackMutex);
  // Once drained the timer has nothing left to do; left running it would end threads started
  // later and reach for the registry's handles after the core stop has closed them.
  if (timer) KillTimer(nullptr, timer);
}

void CALLBACK KillAllThreads(HWND, UINT, UINT_PTR, DWORD) {
  if (!LockRegistryMessageAware()) return;
  for (int i = 0; i < threads.count; ++i) EndByForce(EntryAt(i));
  threads.count = 0;
  SignalIfEmpty();
  ReleaseMutex(hStackMutex);
}

void KillObjectThreads(void *owner) {
  if (!owner) return;
  if (!LockRegistryMessageAware()) return;
  for (int i = threads.count - 1; i >= 0; --i) {
    THREAD_WAIT_ENTRY *entry = EntryAt(i);
    if (entry->ownerObject != owner) continue;
    List_Remove(&threads, i);
    EndByForce(entry);
  }
  SignalIfEmpty();
  ReleaseMutex(hStackMutex);
}
