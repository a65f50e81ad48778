// The core's built-in module: the system events, the thread and exit services, and the wait
// table through which a plug-in has a service called on the main thread whenever a handle of
// its own is signalled.
//
// The wait table has no lock: it belongs to the main thread, where the idle pump reads it.
// Its two services called on another thread carry themselves to the main thread.
#pragma once

#include <sorvela/core.h>

// One handle fewer than the platform's wait limit: the message-aware wait needs a slot for the
// thread's own input.
constexpr int kMaxWaitObjects = MAXIMUM_WAIT_OBJECTS - 1;

extern HHOOKEVENT hModulesLoadedEvent;
extern HHOOKEVENT hModulesLoadedEvent2;
extern HHOOKEVENT hCmdLineArgsApply;
extern HHOOKEVENT hOkToExitEvent;

extern HANDLE hWaitObjects[kMaxWaitObjects];
extern const char *pszWaitServices[kMaxWaitObjects];
extern int waitObjectCount;

// Registers the four system events and the nine system services, in that order; false when
// one of them could not be registered (out of memory).
bool LoadSystemModule();

// "Sorvela/System/GetVersion": the running host's version number (SORVELA_VERSION_NUMBER).
int HostVersion(WPARAM wParam, LPARAM lParam);
// "Sorvela/System/OkToExit": 1 when no subscriber of the exit poll objects, else 0.
int OkToExit(WPARAM wParam, LPARAM lParam);
// "Sorvela/System/WaitOnHandle": wParam a handle, lParam the name of the service to call when it
// is signalled (kept, not copied). 0 when added, 1 when the table is full.
int WaitOnHandle(WPARAM wParam, LPARAM lParam);
// "Sorvela/System/RemoveWait": removes the first entry of the handle in wParam; 1 when none.
int RemoveWait(WPARAM wParam, LPARAM lParam);

// Main thread: drops every entry whose handle is no longer valid (closed without RemoveWait),
// one debug line each, naming its service. The number dropped.
int DropInvalidWaits();

// A service that fails this many calls in a row (its handle stays signalled) would be called,
// and fail, at every idle pass: its entry is dropped instead.
constexpr int kWaitFailuresBeforeDrop = 3;
// Main thread, after an entry's service ran: counts its failures in a row (a success starts the
// count afresh) and drops the entry, with one line naming the service, at the limit. `service`
// is the entry's name pointer, `nameCopy` a copy of its text taken before the call.
void CountWaitServiceOutcome(HANDLE handle, const char *service, const char *nameCopy, bool failed);

// For the application shell.
void NotifyModulesLoadedEvents();
void NotifyCmdLineArgsApplyEvent(void *args);
// The start of shutdown, on the main thread: signals the flag and waits for the threads.
void SignalShutdownAndWait();
