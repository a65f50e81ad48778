// Asynchronous procedure calls: a first-in first-out queue per thread, run by its alertable waits.
#include "objects.h"

using namespace sorvela::platform;

DWORD WINAPI QueueUserAPC(PAPCFUNC pfnAPC, HANDLE hThread, ULONG_PTR dwData) {
  if (!pfnAPC) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  ForcedEndDeferral deferral;  // no parked thread inside the allocator
  auto *node = new ApcNode{pfnAPC, dwData, nullptr};
  {
    DispatcherGuard guard;
    auto *t = static_cast<ThreadRecord *>(resolve_locked(hThread, ObjectKind::Thread, false, THREAD_SET_CONTEXT));
    if (t && !t->ended) {
      if (t->apc_tail)
        t->apc_tail->next = node;
      else
        t->apc_head = node;
      t->apc_tail = node;
      if (t->alertable_sleep) wake(t);
      return 1;
    }
    if (t) SetLastError(ERROR_GEN_FAILURE);
  }
  delete node;
  return 0;
}
