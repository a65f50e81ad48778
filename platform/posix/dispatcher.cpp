// The dispatcher lock, the graveyard of dead objects, thread wake-ups and the wait engine.
#include "dispatcher.h"

#include "event_source_turn.h"
#include "futex.h"
#include "objects.h"

#include <poll.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

namespace sorvela::platform {

namespace {

std::mutex g_lock;
Object *g_graveyard = nullptr;  // under the lock
QueueHooks g_hooks;

// Wake-ups decided under the lock and made once it is released, so that the woken thread does
// not run straight into the lock its waker still holds. Each pins its record (wakers_in_flight)
// until the system call is made. Past the room here a wake-up is made under the lock instead.
struct PendingWake {
  ThreadRecord *thread;
  int poll_fd;  // the sleep is a poll on this descriptor, or -1: a futex sleep
};
struct PendingWakes {
  static constexpr int kRoom = 16;
  PendingWake wakes[kRoom];
  int count;
};
constinit thread_local PendingWakes t_pending_wakes __attribute__((tls_model("initial-exec"))) = {};

void make_wake(ThreadRecord *t, int poll_fd) {
  if (poll_fd >= 0) {
    const uint64_t one = 1;
    (void)!write(poll_fd, &one, sizeof one);
  } else {
    futex_wake(&t->wake_word, 1);
  }
}

void make_pending_wakes() {
  PendingWakes &pending = t_pending_wakes;
  for (int i = 0; i < pending.count; ++i) {
    const PendingWake &w = pending.wakes[i];
    make_wake(w.thread, w.poll_fd);
    w.thread->wakers_in_flight.fetch_sub(1, std::memory_order_release);
  }
  pending.count = 0;
}

void free_dead(Object *dead) {
  while (dead) {
    Object *next = dead->next_dead;
    delete dead;
    dead = next;
  }
}

void link_blocks_locked(ThreadRecord *self, Object *const *objects, DWORD count) {
  for (DWORD i = 0; i < count; ++i) {
    WaitBlock &b = self->blocks[i];
    b.thread = self;
    b.object = objects[i];
    b.prev = nullptr;
    b.next = objects[i]->waiters;
    if (b.next) b.next->prev = &b;
    objects[i]->waiters = &b;
  }
  self->blocks_linked = count;
}

// Objects first, lowest index first; WAIT_TIMEOUT means none ended the wait.
DWORD check_objects_locked(ThreadRecord *self, Object *const *objects, DWORD count, bool wait_all) {
  if (count == 0) return WAIT_TIMEOUT;
  if (wait_all) {
    for (DWORD i = 0; i < count; ++i)
      if (!objects[i]->signalled_for(self)) return WAIT_TIMEOUT;
    DWORD result = WAIT_OBJECT_0;
    for (DWORD i = 0; i < count; ++i)
      if (objects[i]->acquire(self) && result == WAIT_OBJECT_0) result = WAIT_ABANDONED_0 + i;
    return result;
  }
  for (DWORD i = 0; i < count; ++i)
    if (objects[i]->signalled_for(self)) return (objects[i]->acquire(self) ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
  return WAIT_TIMEOUT;
}

// Runs every queued call in order, also those queued while they run, without the lock.
void run_apcs(DispatcherGuard &guard, ThreadRecord *self) {
  while (ApcNode *n = self->apc_head) {
    self->apc_head = n->next;
    if (!self->apc_head) self->apc_tail = nullptr;
    guard.unlock();
    const PAPCFUNC fn = n->fn;
    const ULONG_PTR data = n->data;
    // Freed before the call: a routine that ends its thread (pthread_exit) never comes back.
    {
      ForcedEndDeferral deferral;
      delete n;
    }
    fn(data);
    guard.lock();
  }
}

// The references a wait holds on its objects, given back on every way out of it: a sent
// message, a queued call or the outside source that throws, or ends the thread with
// pthread_exit, leaves the wait from where it runs, without the lock.
class WaitedObjects {
 public:
  explicit WaitedObjects(DispatcherGuard &guard) : guard_(guard) {}
  ~WaitedObjects() {
    if (count_ == 0) return;
    if (!guard_.locked()) guard_.lock();
    for (DWORD i = 0; i < count_; ++i) drop_ref_locked(objects_[i]);
  }
  WaitedObjects(const WaitedObjects &) = delete;
  WaitedObjects &operator=(const WaitedObjects &) = delete;

  // Under the lock: holds the object behind `h`; false, with the last error set, if there is none.
  bool add(HANDLE h) {
    Object *o = resolve_locked(h, ObjectKind::Event, true, SYNCHRONIZE);
    if (!o) return false;
    add_ref_locked(o);
    objects_[count_++] = o;
    return true;
  }
  Object *const *get() const { return objects_; }

 private:
  DispatcherGuard &guard_;
  Object *objects_[MAXIMUM_WAIT_OBJECTS];
  DWORD count_ = 0;
};

bool has_duplicates(Object *const *objects, DWORD count) {
  for (DWORD i = 0; i < count; ++i)
    for (DWORD j = i + 1; j < count; ++j)
      if (objects[i] == objects[j]) return true;
  return false;
}

}  // namespace

DispatcherGuard::DispatcherGuard() : locked_(false) { lock(); }

DispatcherGuard::~DispatcherGuard() {
  if (locked_) unlock();
}

void DispatcherGuard::lock() {
  // Deferred before the lock is taken, so a forced end arriving meanwhile waits.
  defer_forced_end();
  g_lock.lock();
  tls.holds_dispatcher = true;
  locked_ = true;
}

void DispatcherGuard::unlock() {
  Object *dead = nullptr;
  if (!tls.in_forced_end) {
    dead = g_graveyard;
    g_graveyard = nullptr;
  }
  locked_ = false;
  tls.holds_dispatcher = false;
  g_lock.unlock();
  make_pending_wakes();
  free_dead(dead);
  allow_forced_end();
}

void add_ref_locked(Object *o) { ++o->refs; }

void drop_ref_locked(Object *o) {
  if (--o->refs == 0) {
    o->next_dead = g_graveyard;
    g_graveyard = o;
  }
}

void wake(ThreadRecord *t) {
  t->wake_word.store(1);
  // One system call per sleep: a second wake before the sleeper runs again (an APC, then the
  // post that follows it) would only cost a system call that finds no sleeper.
  if (!t->sleeping) return;
  t->sleeping = false;
  if (t->polling) t->wake_fd_written = true;
  const int poll_fd = t->polling ? t->wake_fd : -1;
  PendingWakes &pending = t_pending_wakes;
  if (pending.count == PendingWakes::kRoom) return make_wake(t, poll_fd);
  t->wakers_in_flight.fetch_add(1, std::memory_order_relaxed);
  pending.wakes[pending.count++] = {t, poll_fd};
}

void wait_for_wakers(const ThreadRecord *t) {
  while (t->wakers_in_flight.load(std::memory_order_acquire) != 0) sched_yield();
}

void signal_waiters_locked(Object *o) {
  for (WaitBlock *b = o->waiters; b; b = b->next) wake(b->thread);
}

uint64_t now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

void unlink_blocks_locked(ThreadRecord *self) {
  for (DWORD i = 0; i < self->blocks_linked; ++i) {
    WaitBlock &b = self->blocks[i];
    if (b.prev)
      b.prev->next = b.next;
    else
      b.object->waiters = b.next;
    if (b.next) b.next->prev = b.prev;
  }
  self->blocks_linked = 0;
}

namespace {

// An hour at most, for the same reason as futex_wait's limit.
int poll_timeout_ms(uint64_t wake_at_ms) {
  constexpr uint64_t kHourMs = 3600u * 1000u;
  if (wake_at_ms == UINT64_MAX) return int(kHourMs);
  const uint64_t now = now_ms();
  return int(std::min(wake_at_ms > now ? wake_at_ms - now : 0, kHourMs));
}

}  // namespace

void sleep_locked(DispatcherGuard &guard, ThreadRecord *self, Object *const *objects, DWORD count, bool alertable,
                  uint64_t wake_at_ms, pollfd *poll_set, int poll_count) {
  link_blocks_locked(self, objects, count);
  self->alertable_sleep = alertable;
  self->sleeping = true;
  self->polling = poll_set != nullptr;
  self->wake_word.store(0);
  guard.unlock();
  if (poll_set) {
    poll_set[0] = pollfd{self->wake_fd, POLLIN, 0};
    poll(poll_set, nfds_t(poll_count), poll_timeout_ms(wake_at_ms));
  } else if (wake_at_ms == UINT64_MAX) {
    futex_wait(&self->wake_word, 0, nullptr);
  } else {
    uint64_t now = now_ms();
    uint64_t rel = wake_at_ms > now ? wake_at_ms - now : 0;
    timespec ts{time_t(rel / 1000), long(rel % 1000) * 1000000L};
    futex_wait(&self->wake_word, 0, &ts);
  }
  guard.lock();
  self->sleeping = false;
  self->polling = false;
  if (self->wake_fd_written) {
    // No waker writes once `sleeping` is off, so this empties the descriptor for good; the one
    // that took this sleep writes after releasing the lock, so it is waited for without it.
    self->wake_fd_written = false;
    guard.unlock();
    wait_for_wakers(self);
    uint64_t count_read;
    (void)!read(self->wake_fd, &count_read, sizeof count_read);
    guard.lock();
  }
  self->alertable_sleep = false;
  unlink_blocks_locked(self);
}

DWORD wait_for(const WaitRequest &request) {
  if (request.count > MAXIMUM_WAIT_OBJECTS || (request.count > 0 && !request.handles)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  SourceTurn source;  // before the guard: whatever it holds is freed without the lock
  DispatcherGuard guard;
  WaitedObjects waited(guard);
  ThreadRecord *self = current_thread_locked();
  for (DWORD i = 0; i < request.count; ++i)
    if (!waited.add(request.handles[i])) return WAIT_FAILED;
  Object *const *objects = waited.get();
  DWORD result;
  if (request.wait_all && has_duplicates(objects, request.count)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    result = WAIT_FAILED;
  } else {
    const uint64_t deadline = request.timeout_ms == INFINITE ? UINT64_MAX : now_ms() + request.timeout_ms;
    for (;;) {
      if (request.run_sent) {
        guard.unlock();
        request.run_sent(self, request.ctx);
        guard.lock();
      }
      bool prepared = false;
      if (request.serve_source && SourceTurn::ThreadHasSource()) {
        guard.unlock();
        prepared = source.Prepare();
        guard.lock();
      }
      result = check_objects_locked(self, objects, request.count, request.wait_all);
      if (result != WAIT_TIMEOUT) break;
      if (request.alertable && self->apc_head) {
        run_apcs(guard, self);
        result = WAIT_IO_COMPLETION;
        break;
      }
      uint64_t wake_at = deadline;
      if (request.input_ready && request.input_ready(self, request.ctx, &wake_at)) {
        result = request.count;
        break;
      }
      if (!prepared) {
        if (now_ms() >= deadline) {
          result = WAIT_TIMEOUT;
          break;
        }
        sleep_locked(guard, self, objects, request.count, request.alertable, wake_at);
        continue;
      }
      // The source is looked at even when the time is up, so a zero time-out still serves it.
      wake_at = std::min(wake_at, source.WakeAt(now_ms()));
      sleep_locked(guard, self, objects, request.count, request.alertable, wake_at, source.PollSet(),
                   source.PollCount());
      guard.unlock();
      const bool dispatched = source.CheckAndDispatch();
      guard.lock();
      if (dispatched) {
        result = request.count;
        break;
      }
      if (now_ms() >= deadline) {
        result = WAIT_TIMEOUT;
        break;
      }
    }
  }
  return result;
}

void set_queue_hooks(const QueueHooks &hooks) {
  DispatcherGuard guard;
  g_hooks = hooks;
}

const QueueHooks &queue_hooks() { return g_hooks; }

}  // namespace sorvela::platform
