#include "system/message_wait.h"

#include "core/window_calls.h"
#include "support/function_cast.h"

ExtendedMessageWaitProc extendedMessageWait;

void LookUpExtendedWait() {
  extendedMessageWait =
      function_cast<ExtendedMessageWaitProc>(GetProcAddress(GetModuleHandleA("user32"), "MsgWaitForMultipleObjectsEx"));
}

namespace {

constexpr DWORD kFallbackInputWaitMs = 50;
constexpr DWORD kFallbackAlertableWaitMs = 20;

}  // namespace

DWORD MessageAwareWait(DWORD nCount, const HANDLE *pHandles, DWORD dwMsecs, DWORD dwWakeMask, DWORD dwFlags) {
  if (extendedMessageWait) return extendedMessageWait(nCount, pHandles, dwMsecs, dwWakeMask, dwFlags);
  DWORD result = MsgWaitForMultipleObjects(nCount, pHandles, FALSE, kFallbackInputWaitMs, QS_ALLINPUT);
  if (result != WAIT_TIMEOUT) return result;
  if (nCount != 0) return WaitForMultipleObjectsEx(nCount, pHandles, FALSE, kFallbackAlertableWaitMs, TRUE);
  // WaitForMultipleObjectsEx refuses an empty set, which would keep queued calls from ever
  // running here; an alertable sleep is the same wait without objects.
  return SleepEx(kFallbackAlertableWaitMs, TRUE) == WAIT_IO_COMPLETION ? WAIT_IO_COMPLETION : WAIT_TIMEOUT;
}

// The core's wait for a contended notification lock (AwaitNotifyLock) serves the same way but
// stands apart: a critical section has no handle this could wait on.
bool WaitServingMessages(HANDLE hEvent, DWORD timeoutMs) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  NestedMessageServing serving;
  for (;;) {
    const ULONGLONG now = GetTickCount64();
    if (timeoutMs != INFINITE && now >= deadline) return false;
    const DWORD left = timeoutMs == INFINITE ? INFINITE : DWORD(deadline - now);
    DWORD result = MessageAwareWait(1, &hEvent, left, QS_ALLINPUT, MWMO_ALERTABLE);
    if (result == WAIT_OBJECT_0) return true;
    if (result == WAIT_OBJECT_0 + 1) {
      serving.DispatchWaiting();
    } else if (result == WAIT_ABANDONED_0 || result == WAIT_FAILED) {
      return false;
    }
  }
}
