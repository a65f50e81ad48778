// TerminateThread on POSIX. A reserved real-time signal reaches the target wherever it is:
// blocked in a wait, sleeping, or spinning with no calls at all. Its handler ends the
// thread's kernel object (exit code, signalled handle, abandoned mutexes, no more queued
// calls) and then parks the thread for good: it never runs user code again, its stack stays
// until the process ends. Unwinding is out (C++ catch (...) blocks would swallow it), and so
// is a raw exit of the kernel thread (sanitizers and the C library track their threads).
// A thread inside a DispatcherGuard only marks the end as pending; the guard's release
// performs it, so the lock is never left held.
// As on Windows, a thread ended in the middle of the C library (for instance inside malloc)
// may leave that library's locks held.
#include "futex.h"
#include "objects.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>

#include <mutex>

namespace sorvela::platform {

namespace {

// Chosen from the top of the real-time range, which the C library leaves to applications.
int forced_end_signal() { return SIGRTMAX - 3; }

std::once_flag g_handler_once;

void on_forced_end_signal(int) {
  int saved_errno = errno;
  ThreadRecord *self = tls.record;
  if (self && self->end_requested.load()) {
    if (tls.defer_depth.load() > 0)
      tls.end_pending.store(true);
    else
      perform_forced_end(self);
  }
  errno = saved_errno;
}

void install_handler() {
  struct sigaction sa {};
  sa.sa_handler = on_forced_end_signal;
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART: a futex sleep must return (EINTR) so that a thread whose signal delivery
  // was deferred (ThreadSanitizer) reaches the guard again and ends there.
  sa.sa_flags = 0;
  sigaction(forced_end_signal(), &sa, nullptr);
}

}  // namespace

void block_forced_end_signal(sigset_t *previous) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, forced_end_signal());
  pthread_sigmask(SIG_BLOCK, &set, previous);
}

void unblock_forced_end_signal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, forced_end_signal());
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void defer_forced_end() { tls.defer_depth.fetch_add(1); }

void allow_forced_end() {
  if (tls.defer_depth.fetch_sub(1) == 1 && tls.end_pending.load()) perform_forced_end(tls.record);
}

void let_deferred_signals_in() {
  sigset_t current;
  pthread_sigmask(SIG_BLOCK, nullptr, &current);
}

void request_forced_end_locked(ThreadRecord *t, DWORD exit_code) {
  if (t->ended || t->end_requested.load()) return;  // the first request's code wins
  std::call_once(g_handler_once, install_handler);
  t->forced_exit_code = exit_code;
  t->end_requested.store(true);
  // Sent under the lock: the thread cannot finish (and its pthread go away) meanwhile. A thread
  // that has not yet adopted its record has no pthread here: it takes the end at its start.
  if (t->kernel_tid != 0) pthread_kill(t->pthread, forced_end_signal());
}

void take_forced_end_asked_before_start(ThreadRecord *self) {
  if (self->end_requested.load()) pthread_kill(pthread_self(), forced_end_signal());
}

void perform_forced_end(ThreadRecord *self) {
  if (!self) return;
  // From here on the thread takes no signal at all: no handler may run on a parked thread.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  tls.in_forced_end = true;
  {
    DispatcherGuard guard;
    if (self->ended) {
      tls.end_pending.store(false);
      guard.unlock();
      tls.in_forced_end = false;
      pthread_sigmask(SIG_SETMASK, &previous, nullptr);
      return;
    }
    end_thread_locked(self, self->forced_exit_code);
    drop_ref_locked(self);  // the thread's own reference; the parked thread never reads it
    tls.record = nullptr;
    tls.end_pending.store(false);
  }
  static uint32_t never = 0;
  for (;;) futex_wait(&never, 0, nullptr);
}

}  // namespace sorvela::platform
