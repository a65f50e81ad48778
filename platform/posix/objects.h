// Kernel objects of the POSIX layer and the helpers that work on them under the dispatcher
// lock. Every function here named *_locked must be called with the lock held.
#pragma once

#include "dispatcher.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>

namespace sorvela::platform {

enum class ObjectKind : uint8_t { Event, Mutex, Thread, Process };

struct Object;

// Links a sleeping waiter into the waiter list of one object it waits on.
struct WaitBlock {
  ThreadRecord *thread = nullptr;
  Object *object = nullptr;
  WaitBlock *prev = nullptr;
  WaitBlock *next = nullptr;
};

// Reference counted under the lock; the last reference puts it on the graveyard, which the
// next DispatcherGuard release frees outside the lock.
struct Object {
  explicit Object(ObjectKind k) : kind(k) {}
  virtual ~Object() = default;
  Object(const Object &) = delete;
  Object &operator=(const Object &) = delete;

  // Whether a wait by `t` would be satisfied now.
  virtual bool signalled_for(const ThreadRecord *t) const = 0;
  // Takes the object for `t` after signalled_for said yes; true if it was an abandoned mutex.
  virtual bool acquire(ThreadRecord *t) { return false; }

  const ObjectKind kind;
  uint32_t refs = 1;
  WaitBlock *waiters = nullptr;
  Object *next_dead = nullptr;
};

void add_ref_locked(Object *o);
void drop_ref_locked(Object *o);  // never frees; safe on the forced-end path
// Wakes every thread sleeping on `o` so that it checks its wait again.
void signal_waiters_locked(Object *o);

// Handles. insert takes over one reference; null (with the last error set) if the table is full.
HANDLE insert_handle_locked(Object *o, DWORD access);
// The object behind a handle (pseudo-handles included), of the given kind unless `any_kind`,
// with at least one of the rights in `rights` (0: none needed). Null with the last error set.
Object *resolve_locked(HANDLE h, ObjectKind kind, bool any_kind, DWORD rights, DWORD *granted = nullptr);
bool close_handle_locked(HANDLE h);
// A handle for a new object (whose one reference it takes over); on failure the object goes.
HANDLE publish_locked(Object *o, DWORD access);
// Decision: objects are unnamed; a name would promise sharing between processes, which this
// layer does not offer, so a non-empty name fails with ERROR_NOT_SUPPORTED.
bool refuse_named(bool has_name);

inline bool is_pseudo_handle(HANDLE h) {
  return h == reinterpret_cast<HANDLE>(-1) || h == reinterpret_cast<HANDLE>(-2);
}

struct Mutex;

struct ApcNode {
  PAPCFUNC fn;
  ULONG_PTR data;
  ApcNode *next;
};

struct ThreadRecord : Object {
  explicit ThreadRecord(DWORD thread_id);
  ~ThreadRecord() override;
  bool signalled_for(const ThreadRecord *) const override { return ended; }

  const DWORD id;
  pthread_t pthread{};
  pid_t kernel_tid = 0;  // 0 until the thread runs
  std::atomic<uint32_t> wake_word{0};
  // Wake-ups decided under the lock but not yet made (dispatcher.cpp).
  std::atomic<uint32_t> wakers_in_flight{0};
  bool sleeping = false;  // in futex_wait or poll, or about to be, and not yet woken
  bool polling = false;   // that sleep is a poll, woken through wake_fd
  bool wake_fd_written = false;
  int wake_fd = -1;  // eventfd, made when the thread gets an outside event source
  bool alertable_sleep = false;
  bool ended = false;
  DWORD exit_code = STILL_ACTIVE;
  int priority = THREAD_PRIORITY_NORMAL;
  uint32_t suspend_count = 0;     // start gate of CREATE_SUSPENDED
  HANDLE close_at_end = nullptr;  // the handle _beginthread returned
  std::atomic<bool> end_requested{false};
  DWORD forced_exit_code = 0;
  ApcNode *apc_head = nullptr;
  ApcNode *apc_tail = nullptr;
  Mutex *owned_mutexes = nullptr;
  MessageQueue *queue = nullptr;
  WaitBlock blocks[MAXIMUM_WAIT_OBJECTS];
  DWORD blocks_linked = 0;
  ThreadRecord *live_prev = nullptr;
  ThreadRecord *live_next = nullptr;
};

// The calling thread's record, made under the lock that the caller already holds.
ThreadRecord *current_thread_locked();
// Ends a thread's life as a kernel object: exit code, signalled handle, abandoned mutexes,
// no more calls. Does not allocate or free, so the forced end may run it in a signal handler.
void end_thread_locked(ThreadRecord *t, DWORD exit_code);
// Ends the calling thread's record normally (thread function returned, ExitThread, or a
// thread we did not start went away).
void finish_current_thread(DWORD exit_code);
// Takes the calling thread's record for a thread that our layer started.
void adopt_record(ThreadRecord *t);
DWORD next_thread_id();

// Sleeps the calling thread (lock held on entry and on return) until woken or `wake_at_ms`.
// With `poll_set` it sleeps in poll() on those descriptors as well; slot 0 is its own wake-up
// descriptor, which the function fills in.
void sleep_locked(DispatcherGuard &guard, ThreadRecord *self, Object *const *objects, DWORD count, bool alertable,
                  uint64_t wake_at_ms, pollfd *poll_set = nullptr, int poll_count = 0);

void unlink_blocks_locked(ThreadRecord *self);
// Until every wake-up of `t` decided under the lock has been made (they follow its release).
void wait_for_wakers(const ThreadRecord *t);

// Mutexes owned by a thread that ends are given up with the abandoned mark.
void abandon_mutexes_locked(ThreadRecord *t);

const QueueHooks &queue_hooks();

// TerminateThread: asks the thread to end with `exit_code` (asynchronously, as on Windows).
void request_forced_end_locked(ThreadRecord *t, DWORD exit_code);
// For a thread just started, with the forced-end signal let in: ends it if a forced end was
// asked for before it had adopted its record.
void take_forced_end_asked_before_start(ThreadRecord *self);
// A forced end of the calling thread waits while it is inside one of the layer's own locks
// (the dispatcher lock, the module table), so that no lock is left held by a parked thread.
void defer_forced_end();
void allow_forced_end();  // performs a forced end that became pending meanwhile

class ForcedEndDeferral {
 public:
  ForcedEndDeferral() { defer_forced_end(); }
  ~ForcedEndDeferral() { allow_forced_end(); }
  ForcedEndDeferral(const ForcedEndDeferral &) = delete;
  ForcedEndDeferral &operator=(const ForcedEndDeferral &) = delete;
};

// Forced end of the calling thread; returns only if it had already ended.
void perform_forced_end(ThreadRecord *self);
// Threads that our layer starts begin with the forced-end signal blocked until adopted.
void block_forced_end_signal(sigset_t *previous);
void unblock_forced_end_signal();
// After a sleep outside the dispatcher was interrupted: a call that ThreadSanitizer intercepts,
// so that a signal it deferred (a forced end, a process's SIGTERM) is delivered now.
void let_deferred_signals_in();

// Per-thread state that the forced-end signal handler reads; constant-initialised so that
// every access is a plain TLS load.
struct ThreadLocalState {
  ThreadRecord *record = nullptr;
  DWORD id = 0;
  DWORD last_error = 0;
  std::atomic<int> defer_depth{0};  // > 0: inside one of the layer's own locks
  std::atomic<bool> end_pending{false};
  bool holds_dispatcher = false;
  bool in_forced_end = false;  // the guard then leaves the graveyard to others: no free here
};
extern constinit thread_local ThreadLocalState tls __attribute__((tls_model("initial-exec")));

inline DWORD current_thread_id() {
  DWORD id = tls.id;
  if (id == 0) tls.id = id = next_thread_id();
  return id;
}

}  // namespace sorvela::platform
