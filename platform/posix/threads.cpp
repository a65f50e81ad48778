// Threads started by the layer, their handles, exit codes, priorities and forced end.
#include "objects.h"
#include "platform/injectable/injectable_calls.h"

#include <limits.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace sorvela::platform {
namespace {

struct StartRecord {
  ThreadRecord *record;
  _beginthreadex_proc_type proc_ex;
  _beginthread_proc_type proc;
  void *arg;
};

// The nice value that stands for a level; setting it is best effort (raising needs rights).
int nice_for(int priority) {
  switch (priority) {
    case THREAD_PRIORITY_IDLE:
      return 19;
    case THREAD_PRIORITY_LOWEST:
      return 10;
    case THREAD_PRIORITY_BELOW_NORMAL:
      return 5;
    case THREAD_PRIORITY_ABOVE_NORMAL:
      return -5;
    case THREAD_PRIORITY_HIGHEST:
      return -10;
    case THREAD_PRIORITY_TIME_CRITICAL:
      return -20;
    default:
      return 0;
  }
}

void apply_priority(pid_t tid, int priority) { setpriority(PRIO_PROCESS, id_t(tid), nice_for(priority)); }

void *thread_start(void *p) {
  StartRecord start = *static_cast<StartRecord *>(p);
  delete static_cast<StartRecord *>(p);
  ThreadRecord *self = start.record;
  adopt_record(self);
  unblock_forced_end_signal();
  take_forced_end_asked_before_start(self);
  int priority;
  {
    DispatcherGuard guard;
    while (self->suspend_count > 0) sleep_locked(guard, self, nullptr, 0, false, UINT64_MAX);
    priority = self->priority;
  }
  if (priority != THREAD_PRIORITY_NORMAL) apply_priority(gettid(), priority);
  DWORD code = 0;
  if (start.proc_ex)
    code = start.proc_ex(start.arg);
  else
    start.proc(start.arg);
  finish_current_thread(code);
  return nullptr;
}

size_t stack_bytes(unsigned requested) {
  size_t page = size_t(sysconf(_SC_PAGESIZE));
  size_t bytes = requested < PTHREAD_STACK_MIN ? PTHREAD_STACK_MIN : requested;
  return (bytes + page - 1) / page * page;
}

// Returns the new thread's handle, or null with the last error set.
HANDLE start_thread(unsigned stack_size, _beginthreadex_proc_type proc_ex, _beginthread_proc_type proc, void *arg,
                    unsigned flags, bool close_at_end, unsigned *id_out) {
  if (!proc_ex && !proc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  ForcedEndDeferral deferral;  // no parked thread inside the allocator or pthread_create
  auto *t = new ThreadRecord(next_thread_id());
  const DWORD id = t->id;  // the record may be gone by the time pthread_create returns
  auto *start = new StartRecord{t, proc_ex, proc, arg};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (stack_size != 0) pthread_attr_setstacksize(&attr, stack_bytes(stack_size));
  if (flags & CREATE_SUSPENDED) t->suspend_count = 1;
  HANDLE h;
  {
    DispatcherGuard guard;
    // The thread's own reference plus the handle's.
    add_ref_locked(t);
    h = insert_handle_locked(t, THREAD_ALL_ACCESS);
    if (h && close_at_end) t->close_at_end = h;
  }
  // Created outside the lock, which the new thread takes at once to adopt its record (and to
  // learn its pthread); a forced end asked for before that is taken at its start.
  sigset_t previous;
  block_forced_end_signal(&previous);  // the new thread inherits it until it has its record
  int rc = EAGAIN;
  pthread_t created;
  if (h && !injectable::Fails(injectable::Call::pthread_create))
    rc = pthread_create(&created, &attr, thread_start, start);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete start;
    DispatcherGuard guard;
    t->ended = true;
    t->close_at_end = nullptr;
    if (h)
      close_handle_locked(h);
    else
      drop_ref_locked(t);
    drop_ref_locked(t);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (id_out) *id_out = id;
  return h;
}

ThreadRecord *thread_locked(HANDLE h, DWORD rights) {
  return static_cast<ThreadRecord *>(resolve_locked(h, ObjectKind::Thread, false, rights));
}

bool valid_priority(int p) {
  switch (p) {
    case THREAD_PRIORITY_IDLE:
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL:
    case THREAD_PRIORITY_ABOVE_NORMAL:
    case THREAD_PRIORITY_HIGHEST:
    case THREAD_PRIORITY_TIME_CRITICAL:
      return true;
    default:
      return false;
  }
}

}  // namespace
}  // namespace sorvela::platform

using namespace sorvela::platform;

uintptr_t __cdecl _beginthread(_beginthread_proc_type start_address, unsigned stack_size, void *arglist) {
  HANDLE h = start_thread(stack_size, nullptr, start_address, arglist, 0, true, nullptr);
  return h ? reinterpret_cast<uintptr_t>(h) : uintptr_t(-1);
}

// CREATE_SUSPENDED is supported: the thread waits at its start until ResumeThread.
uintptr_t __cdecl _beginthreadex(void *, unsigned stack_size, _beginthreadex_proc_type start_address, void *arglist,
                                 unsigned initflag, unsigned *thrdaddr) {
  return reinterpret_cast<uintptr_t>(
      start_thread(stack_size, start_address, nullptr, arglist, initflag, false, thrdaddr));
}

// Decision: ExitThread ends the record and then leaves through pthread_exit, which unwinds the
// stack; a catch (...) that does not rethrow aborts the process.
void WINAPI ExitThread(DWORD dwExitCode) {
  finish_current_thread(dwExitCode);
  pthread_exit(nullptr);
}

void __cdecl _endthreadex(unsigned retval) { ExitThread(retval); }

DWORD WINAPI ResumeThread(HANDLE hThread) {
  DispatcherGuard guard;
  ThreadRecord *t = thread_locked(hThread, THREAD_SUSPEND_RESUME);
  if (!t) return DWORD(-1);
  DWORD previous = t->suspend_count;
  if (previous > 0 && --t->suspend_count == 0) wake(t);
  return previous;
}

BOOL WINAPI TerminateThread(HANDLE hThread, DWORD dwExitCode) {
  DispatcherGuard guard;
  ThreadRecord *t = thread_locked(hThread, THREAD_TERMINATE);
  if (!t) return FALSE;
  request_forced_end_locked(t, dwExitCode);
  return TRUE;
}

BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
  DispatcherGuard guard;
  ThreadRecord *t = thread_locked(hThread, THREAD_QUERY_INFORMATION | THREAD_QUERY_LIMITED_INFORMATION);
  if (!t) return FALSE;
  if (!lpExitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpExitCode = t->ended ? t->exit_code : STILL_ACTIVE;
  return TRUE;
}

DWORD WINAPI GetThreadId(HANDLE Thread) {
  DispatcherGuard guard;
  ThreadRecord *t = thread_locked(Thread, THREAD_QUERY_INFORMATION | THREAD_QUERY_LIMITED_INFORMATION);
  return t ? t->id : 0;
}

DWORD WINAPI GetCurrentThreadId(void) { return current_thread_id(); }

BOOL WINAPI SetThreadPriority(HANDLE hThread, int nPriority) {
  pid_t tid;
  {
    DispatcherGuard guard;
    ThreadRecord *t = thread_locked(hThread, THREAD_SET_INFORMATION | THREAD_SET_LIMITED_INFORMATION);
    if (!t) return FALSE;
    if (!valid_priority(nPriority)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    t->priority = nPriority;
    tid = t->ended ? 0 : t->kernel_tid;
  }
  // A thread not yet running takes its level when it starts.
  if (tid != 0) apply_priority(tid, nPriority);
  return TRUE;
}

int WINAPI GetThreadPriority(HANDLE hThread) {
  DispatcherGuard guard;
  ThreadRecord *t = thread_locked(hThread, THREAD_QUERY_INFORMATION | THREAD_QUERY_LIMITED_INFORMATION);
  return t ? t->priority : THREAD_PRIORITY_ERROR_RETURN;
}
