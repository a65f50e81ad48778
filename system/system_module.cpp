#include "system/system_module.h"

#include <cstring>

#include "core/hooks.h"
#include "core/main_thread.h"
#include "core/services.h"
#include "platform/injectable/injectable_calls.h"
#include "system/thread_registry.h"
#include "support/debug_check.h"
#include "support/debug_line.h"

HHOOKEVENT hModulesLoadedEvent;
HHOOKEVENT hModulesLoadedEvent2;
HHOOKEVENT hCmdLineArgsApply;
HHOOKEVENT hOkToExitEvent;

HANDLE hWaitObjects[kMaxWaitObjects];
const char *pszWaitServices[kMaxWaitObjects];
int waitObjectCount;

namespace {

// Failures in a row of each entry's service, kept beside the table and moved with it.
int waitFailuresInARow[kMaxWaitObjects];

}  // namespace

bool LoadSystemModule() {
  // Every start begins with an empty table: names left by an earlier run may be gone.
  waitObjectCount = 0;

  hModulesLoadedEvent = CreateHookableEvent(SORVELA_EV_MODULESLOADED);
  hModulesLoadedEvent2 = CreateHookableEvent(SORVELA_EV_MODULESLOADED2);
  hCmdLineArgsApply = CreateHookableEvent(SORVELA_EV_CMDLINEARGSAPPLY);
  hOkToExitEvent = CreateHookableEvent(SORVELA_EV_OKTOEXIT);
  bool complete = hModulesLoadedEvent && hModulesLoadedEvent2 && hCmdLineArgsApply && hOkToExitEvent;

  // A missing built-in (memory ran out) must fail the start: plug-ins rely on every one of them.
  // The null handle is a valid service handle only for the empty name, so null means failure here.
  complete &= CreateServiceFunction(SORVELA_SVC_FORK, ForkThreadService) != nullptr;
  complete &= CreateServiceFunction(SORVELA_SVC_FORKEX, ForkThreadServiceEx) != nullptr;
  complete &= CreateServiceFunction(SORVELA_SVC_PUSH, RegisterThreadService) != nullptr;
  complete &= CreateServiceFunction(SORVELA_SVC_POP, DeregisterThreadService) != nullptr;
  complete &= CreateServiceFunction(SORVELA_SVC_SYSTERM, ShutdownHasBegunService) != nullptr;
  complete &= CreateServiceFunction(SORVELA_SVC_OKTOEXIT, OkToExit) != nullptr;
  complete &= CreateServiceFunction(SORVELA_SVC_WAITONHANDLE, WaitOnHandle) != nullptr;
  complete &= CreateServiceFunction(SORVELA_SVC_REMOVEWAIT, RemoveWait) != nullptr;
  complete &= CreateServiceFunction(SORVELA_SVC_GETVERSION, HostVersion) != nullptr;
  return complete;
}

int HostVersion(WPARAM, LPARAM) { return SORVELA_VERSION_NUMBER; }

int OkToExit(WPARAM, LPARAM) { return NotifyEventHooks(hOkToExitEvent, 0, 0) == 0 ? 1 : 0; }

int WaitOnHandle(WPARAM wParam, LPARAM lParam) {
  // The table is read by the main thread without a lock: a change from another thread is
  // carried there, as CallServiceSync would.
  if (!IsMainThread()) return CallServiceSync(SORVELA_SVC_WAITONHANDLE, wParam, lParam);
  if (waitObjectCount >= kMaxWaitObjects) {
    OutputDebugStringA("wait table full: a handle was refused\n");
    return 1;
  }
  hWaitObjects[waitObjectCount] = reinterpret_cast<HANDLE>(wParam);
  pszWaitServices[waitObjectCount] = reinterpret_cast<const char *>(lParam);
  waitFailuresInARow[waitObjectCount] = 0;
  ++waitObjectCount;
  SAY_DETAIL(DebugCategory::kWaits, "service \"%.120s\" waits on handle %p\n",
             pszWaitServices[waitObjectCount - 1] ? pszWaitServices[waitObjectCount - 1] : "",
             reinterpret_cast<void *>(wParam));
  return 0;
}

namespace {

// The entries behind it move up one place and keep their order.
void RemoveWaitAt(int i) {
  DEBUG_CHECK(IsMainThread(), "main thread only: the wait table");
  --waitObjectCount;
  const size_t behind = static_cast<size_t>(waitObjectCount - i);
  std::memmove(&hWaitObjects[i], &hWaitObjects[i + 1], behind * sizeof(hWaitObjects[0]));
  std::memmove(&pszWaitServices[i], &pszWaitServices[i + 1], behind * sizeof(pszWaitServices[0]));
  std::memmove(&waitFailuresInARow[i], &waitFailuresInARow[i + 1], behind * sizeof(waitFailuresInARow[0]));
}

// Duplicating tests a handle without waiting on it, which would take a free mutex. Only a
// handle the system calls invalid is; a duplication that fails for want of resources says
// nothing about the handle, whose entry stays.
bool IsValidHandle(HANDLE handle) {
  HANDLE copy = nullptr;
  if (injectable::DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, FALSE,
                                  DUPLICATE_SAME_ACCESS)) {
    CloseHandle(copy);
    return true;
  }
  return GetLastError() != ERROR_INVALID_HANDLE;
}

}  // namespace

int RemoveWait(WPARAM wParam, LPARAM lParam) {
  if (!IsMainThread()) return CallServiceSync(SORVELA_SVC_REMOVEWAIT, wParam, lParam);
  const HANDLE handle = reinterpret_cast<HANDLE>(wParam);
  for (int i = 0; i < waitObjectCount; ++i) {
    if (hWaitObjects[i] != handle) continue;
    SAY_DETAIL(DebugCategory::kWaits, "handle %p left the wait table\n", reinterpret_cast<void *>(handle));
    RemoveWaitAt(i);
    return 0;
  }
  return 1;
}

int DropInvalidWaits() {
  DEBUG_CHECK(IsMainThread(), "main thread only: the wait table");
  int dropped = 0;
  for (int i = waitObjectCount - 1; i >= 0; --i) {
    if (IsValidHandle(hWaitObjects[i])) continue;
    // The name is the plug-in's; it is only read while its entry is in the table.
    SayOnDebugChannel("wait-table handle of service \"%.120s\" is not valid: the entry is dropped\n",
                      pszWaitServices[i] ? pszWaitServices[i] : "");
    RemoveWaitAt(i);
    ++dropped;
  }
  return dropped;
}

void CountWaitServiceOutcome(HANDLE handle, const char *service, const char *nameCopy, bool failed) {
  // The service may have moved its entry, or taken it off: it is found again by what it holds.
  for (int i = 0; i < waitObjectCount; ++i) {
    if (hWaitObjects[i] != handle || pszWaitServices[i] != service) continue;
    waitFailuresInARow[i] = failed ? waitFailuresInARow[i] + 1 : 0;
    if (waitFailuresInARow[i] < kWaitFailuresBeforeDrop) return;
    SayOnDebugChannel("wait-table service \"%.120s\" failed %d times in a row: the entry is dropped\n", nameCopy,
                      kWaitFailuresBeforeDrop);
    RemoveWaitAt(i);
    return;
  }
}

void NotifyModulesLoadedEvents() {
  NotifyEventHooks(hModulesLoadedEvent, 0, 0);
  NotifyEventHooks(hModulesLoadedEvent2, 0, 0);
}

void NotifyCmdLineArgsApplyEvent(void *args) { NotifyEventHooks(hCmdLineArgsApply, reinterpret_cast<WPARAM>(args), 0); }

void SignalShutdownAndWait() {
  SetEvent(hSorvelaShutdown);
  WaitForRegisteredThreads();
}
