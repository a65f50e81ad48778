// The registry of worker threads: every thread started through the core (or registering itself
// through "Sorvela/Thread/Push") has one entry here for as long as it runs, so that shutdown can
// wake it, wait for it and, after a deadline, end it by force.
//
// How a registered thread lives:
//  1. forkthread/forkthreadex start it and enter it (its id and a handle of the registry's own)
//     before they return, so a shutdown that begins right after the start already sees it; they
//     do not wait for it to run. The new thread waits for its entry, then ties its core section
//     state to it; one ended by force before that ends itself there, running none of its function.
//  2. It runs its function, waiting only alertably and testing "Sorvela/SysTerm" after each wait.
//  3. On its way out it raises its priority and deregisters; the deregistration that empties the
//     registry signals hThreadRegistryEmpty.
// Traps:
//  - hThreadRegistryMutex guards `threads` only and is never held together with another core lock.
//  - A forced end never lands inside the core: a thread inside a core section (core lock,
//    registry read, own request queued to the main thread, the hand-shake) ends as it leaves
//    it, and the shutdown waits a bounded time for such ends before the core stops.
//  - A thread ended inside an event's chain (in plug-in code) cannot leave it itself: the ending
//    side lets go of the chain once the thread is gone (CoreSectionState's holds).
//  - The main thread never blocks on the registry with a plain wait: it uses WaitServingMessages
//    so that it keeps serving the messages and main-thread requests of the threads it waits for.
#pragma once

#include <sorvela/core.h>

#include "core/core_section.h"
#include "support/sorted_list.h"
#include "support/thread_safety.h"

#include <vector>

// Exit code of every thread the registry ends by force.
constexpr DWORD kForcedEndExitCode = 9999;
// The deadline of the shutdown wait and the period of its forced-end timer.
constexpr UINT kShutdownDeadlineMs = 5000;
// How long the shutdown waits for threads ended by force to be gone (a thread inside the core
// ends as it leaves it) before the core stops regardless.
constexpr DWORD kForcedEndGraceMs = 1000;
// Once a thread was ended by force, the longest the rest of the process's end may take: such a
// thread may have left a C-library lock held, which would block the stop for ever.
constexpr DWORD kStopBoundAfterForcedEndMs = 1500;

// Start record of one thread start: made by the starter, which signals hRegisteredEvent once the
// thread is entered in the registry; the new thread then takes it over and frees it.
struct FORK_ARG {
  HANDLE hRegisteredEvent;
  SOR_THREADFUNC threadcode;
  SOR_THREADFUNCEX threadcodeex;
  void *arg;
  void *owner;
  bool entered;  // the starter entered the thread: an entry gone by the thread's first step was ended by force
};

// No owning module is kept: a thread cannot be traced to the module whose code it runs, and
// nothing ends threads by module; KillObjectThreads ends them by owner object.
struct THREAD_WAIT_ENTRY {
  DWORD threadId;
  HANDLE threadHandle;
  void *ownerObject;
  void *entryRef;
  CoreSectionState *coreSection;  // the thread's, or null once the thread has ended
  // Entered by its starter, and the thread has not yet tied its section state to the entry. A
  // forced end then leaves the thread to end itself at that step, before its function runs: ended
  // outright it might hold the registry's lock.
  bool awaitingThread;
};

// The registry's mutex (hThreadRegistryMutex) as the thread-safety analysis sees it.
struct CAPABILITY("mutex") ThreadRegistryLock {};
extern ThreadRegistryLock threadRegistryLock;
extern SortedList threads GUARDED_BY(threadRegistryLock);
extern HANDLE hThreadRegistryMutex;
extern HANDLE hSorvelaShutdown;
extern HANDLE hThreadRegistryEmpty;

// Creates and closes the registry's lock and its two events (core start and stop). False when
// one could not be created: without them no thread could be waited for or told to stop.
bool CreateThreadRegistryObjects();
void CloseThreadRegistryObjects();

uintptr_t forkthread(SOR_THREADFUNC threadcode, unsigned stacksize, void *arg);
uintptr_t forkthreadex(void *sec, unsigned stacksize, SOR_THREADFUNCEX threadcode, void *owner, void *arg, unsigned cf,
                       unsigned *thraddr);
void __cdecl ForkedThreadEntry(void *arg);
unsigned __stdcall ForkedThreadExEntry(void *arg);

// Service handlers: "Sorvela/Thread/Fork", "Sorvela/Thread/ForkEx", "Sorvela/Thread/Push",
// "Sorvela/Thread/Pop" and "Sorvela/SysTerm".
int ForkThreadService(WPARAM wParam, LPARAM lParam);
int ForkThreadServiceEx(WPARAM wParam, LPARAM lParam);
int RegisterThreadService(WPARAM wParam, LPARAM lParam);
int DeregisterThreadService(WPARAM wParam, LPARAM lParam);
int ShutdownHasBegunService(WPARAM wParam, LPARAM lParam);

// The ids of the registered threads, in registration order (for listings).
std::vector<DWORD> RegisteredThreadIds();

// True once shutdown has begun, and also while "Sorvela/SysTerm" is not registered.
bool ShutdownHasBegun();

// Main thread only: wakes every registered thread, arms the forced end and waits until the
// registry is empty.
void WaitForRegisteredThreads();
void CALLBACK ForceEndRemainingThreads(HWND hwnd, UINT uMsg, UINT_PTR idEvent, DWORD dwTime);
// Ends the owner's threads by force and waits, bounded, until they are gone, so that the chains
// they were ended inside are let go (one debug line per chain names the thread and the event).
void KillObjectThreads(void *owner);
void WINAPI WakeUpAPC(ULONG_PTR dwArg);
