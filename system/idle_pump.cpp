#include "system/idle_pump.h"

#include "core/main_thread.h"
#include "core/services.h"
#include "system/message_wait.h"
#include "system/system_module.h"
#include "system/thread_registry.h"

HMODULE hUser32;

namespace {

constexpr DWORD kCompactionPeriodMs = 300000;
constexpr DWORD kMaxHeaps = 255;

void CompactAllHeaps() {
  HANDLE heaps[kMaxHeaps];
  DWORD count = GetProcessHeaps(kMaxHeaps, heaps);
  // A count above the array's room means the array was not filled: skip this pass.
  if (count == 0 || count > kMaxHeaps) return;
  for (DWORD i = 0; i < count; ++i) HeapCompact(heaps[i], 0);
}

}  // namespace

void WorkaroundExInit() {
  hUser32 = GetModuleHandleA("user32");
  LookUpExtendedWait();
  forkthread(compactHeapsThread, 0, nullptr);
}

void WorkaroundEx() {
  const DWORD count = static_cast<DWORD>(waitObjectCount);
  BeginIdleWait();
  DWORD result = MsgWaitForMultipleObjectsExWorkaround(count, hWaitObjects, INFINITE, QS_ALLINPUT, MWMO_ALERTABLE);
  EndIdleWait();
  if (result < count) CallService(pszWaitServices[result], reinterpret_cast<WPARAM>(hWaitObjects[result]), 0);
}

void __cdecl compactHeapsThread(void *) {
  while (!Sorvela_Terminated()) {
    SleepEx(kCompactionPeriodMs, TRUE);
    CompactAllHeaps();
  }
}
