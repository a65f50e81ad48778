#include "system/idle_pump.h"

#include <cstdio>

#include "core/contained_call.h"
#include "core/main_thread.h"
#include "support/debug_check.h"
#include "core/services.h"
#include "core/trace.h"
#include "system/message_wait.h"
#include "system/system_module.h"
#include "system/thread_registry.h"
#include "support/debug_line.h"

HMODULE hUser32;

namespace {

constexpr DWORD kCompactionPeriodMs = 300000;
constexpr DWORD kMaxHeaps = 255;
constexpr DWORD kFailedWaitBackOffMs = 100;

void CompactAllHeaps() {
  HANDLE heaps[kMaxHeaps];
  DWORD count = GetProcessHeaps(kMaxHeaps, heaps);
  // A count above the array's room means the array was not filled: skip this pass.
  if (count == 0 || count > kMaxHeaps) return;
  for (DWORD i = 0; i < count; ++i) HeapCompact(heaps[i], 0);
}

void ServeWaitEntry(HANDLE handle, const char *service) {
  // Named from a copy: the service may take its entry off and free the name before it fails.
  char name[128] = "";
  if (service) snprintf(name, sizeof name, "%s", service);
  SAY_DETAIL(DebugCategory::kWaits, "handle %p is signalled: calling \"%s\"\n", static_cast<void *>(handle), name);
  if (TraceOn()) TraceInstant(TraceCategory::kWaitTable, name);
  const ContainedOutcome outcome = RunContained(
      "wait-table service", [&name] { return name; }, 0, "the idle pass goes on",
      [&] { return CallServiceAs(PluginCallKind::WaitTableService, service, reinterpret_cast<WPARAM>(handle), 0); });
  CountWaitServiceOutcome(handle, service, name, outcome.failed);
}

// A wait that fails fails at once, every pass: the main thread would spin. The usual cause is
// a handle closed without RemoveWait, dropped here with a line naming its service. Without one
// to drop, this pass waits a while for input and queued calls only, so the table is retried
// without spinning.
void RecoverFromFailedWait() {
  if (DropInvalidWaits() > 0) return;
  MessageAwareWait(0, nullptr, kFailedWaitBackOffMs, QS_ALLINPUT, MWMO_ALERTABLE);
}

}  // namespace

void PrepareIdlePump() {
  hUser32 = GetModuleHandleA("user32");
  LookUpExtendedWait();
}

void StartIdlePump() {
  PrepareIdlePump();
  StartHeapCompaction();
}

void StartHeapCompaction() {
  // The host runs on without it; its heaps are then only compacted by the system.
  if (forkthread(compactHeapsThread, 0, nullptr) == uintptr_t(-1))
    OutputDebugStringA("the heap-compaction thread could not start\n");
}

void RunIdlePass() {
  DEBUG_CHECK(IsMainThread(), "main thread only: the idle pass");
  const DWORD count = static_cast<DWORD>(waitObjectCount);
  const bool traced = TraceOn();
  if (traced) TraceBegin(TraceCategory::kIdle, "idle pass", nullptr);
  BeginIdleWait();
  DWORD result = MessageAwareWait(count, hWaitObjects, INFINITE, QS_ALLINPUT, MWMO_ALERTABLE);
  // Served before the requests that EndIdleWait runs: one of them may remove entries, which
  // shifts the table under `result` or frees the name of the entry that woke.
  if (result < count) ServeWaitEntry(hWaitObjects[result], pszWaitServices[result]);
  EndIdleWait(result == WAIT_IO_COMPLETION);
  if (result == WAIT_FAILED) RecoverFromFailedWait();
  if (traced) TraceEnds(1);
}

void __cdecl compactHeapsThread(void *) {
  while (!ShutdownHasBegun()) {
    SleepEx(kCompactionPeriodMs, TRUE);
    CompactAllHeaps();
  }
}
