// The wait functions, all on the one wait engine.
#include "objects.h"

#include <sched.h>

using namespace sorvela::platform;

namespace {

// Does no checking of its own, so a count of 0 with a null handle array is allowed here; that is
// how the sleep functions wait on time alone.
DWORD wait_objects(DWORD count, const HANDLE *handles, bool wait_all, DWORD ms, bool alertable) {
  WaitRequest request;
  request.count = count;
  request.handles = handles;
  request.wait_all = wait_all;
  request.timeout_ms = ms;
  request.alertable = alertable;
  return wait_for(request);
}

// Checks the count here and not in wait_objects, because the sleeps pass 0 there on purpose. A bad
// count fails before the handle array is read.
DWORD wait_many(DWORD count, const HANDLE *handles, BOOL wait_all, DWORD ms, BOOL alertable) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  return wait_objects(count, handles, wait_all != FALSE, ms, alertable != FALSE);
}

}  // namespace

void WINAPI Sleep(DWORD dwMilliseconds) {
  if (dwMilliseconds == 0)
    sched_yield();
  else
    wait_objects(0, nullptr, false, dwMilliseconds, false);
}

DWORD WINAPI SleepEx(DWORD dwMilliseconds, BOOL bAlertable) {
  // An alertable sleep of 0 still goes through the wait engine, since a bare yield could never
  // report WAIT_IO_COMPLETION.
  if (dwMilliseconds == 0 && !bAlertable) {
    sched_yield();
    return 0;
  }
  // Whatever else ends the wait, a timeout included, is reported as 0.
  return wait_objects(0, nullptr, false, dwMilliseconds, bAlertable != FALSE) == WAIT_IO_COMPLETION ? WAIT_IO_COMPLETION
                                                                                                    : 0;
}

// The handle parameter itself serves as a one-element array; it lives on this stack frame until
// the wait returns.
DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  return wait_objects(1, &hHandle, false, dwMilliseconds, false);
}

DWORD WINAPI WaitForSingleObjectEx(HANDLE hHandle, DWORD dwMilliseconds, BOOL bAlertable) {
  return wait_objects(1, &hHandle, false, dwMilliseconds, bAlertable != FALSE);
}

DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE *lpHandles, BOOL bWaitAll, DWORD dwMilliseconds) {
  return wait_many(nCount, lpHandles, bWaitAll, dwMilliseconds, FALSE);
}

DWORD WINAPI WaitForMultipleObjectsEx(DWORD nCount, const HANDLE *lpHandles, BOOL bWaitAll, DWORD dwMilliseconds,
                                      BOOL bAlertable) {
  return wait_many(nCount, lpHandles, bWaitAll, dwMilliseconds, bAlertable);
}
