// Thread records: one per thread that uses the layer, made on first use, ended when the
// thread ends, freed when the last handle to it is closed.
#include "objects.h"

#include <pthread.h>
#include <unistd.h>

#include <mutex>

namespace sorvela::platform {

constinit thread_local ThreadLocalState tls __attribute__((tls_model("initial-exec")));

namespace {

std::atomic<DWORD> g_next_id{1};
ThreadRecord *g_live = nullptr;  // under the lock
pthread_key_t g_end_key;
std::once_flag g_end_key_once;

// Threads that our layer did not start end their record when they go away.
void on_thread_exit(void *) { finish_current_thread(0); }

void set_end_key(ThreadRecord *t) {
  std::call_once(g_end_key_once, [] { pthread_key_create(&g_end_key, on_thread_exit); });
  pthread_setspecific(g_end_key, t);
}

void link_live_locked(ThreadRecord *t) {
  t->live_next = g_live;
  if (g_live) g_live->live_prev = t;
  g_live = t;
}

void unlink_live_locked(ThreadRecord *t) {
  if (t->live_prev)
    t->live_prev->live_next = t->live_next;
  else if (g_live == t)
    g_live = t->live_next;
  if (t->live_next) t->live_next->live_prev = t->live_prev;
  t->live_prev = t->live_next = nullptr;
}

}  // namespace

ThreadRecord::ThreadRecord(DWORD thread_id) : Object(ObjectKind::Thread), id(thread_id) {}

ThreadRecord::~ThreadRecord() {
  wait_for_wakers(this);
  while (ApcNode *n = apc_head) {
    apc_head = n->next;
    delete n;
  }
  if (queue && queue_hooks().queue_free) queue_hooks().queue_free(queue);
  if (wake_fd >= 0) close(wake_fd);
}

DWORD next_thread_id() { return g_next_id.fetch_add(1); }

ThreadRecord *current_thread_locked() {
  if (ThreadRecord *t = tls.record) return t;
  auto *t = new ThreadRecord(current_thread_id());
  t->pthread = pthread_self();
  t->kernel_tid = gettid();
  link_live_locked(t);
  tls.record = t;
  set_end_key(t);
  return t;
}

ThreadRecord *current_thread() {
  if (ThreadRecord *t = tls.record) return t;
  // A caller that already holds the lock must not take it again.
  if (tls.holds_dispatcher) return current_thread_locked();
  DispatcherGuard guard;
  return current_thread_locked();
}

void adopt_record(ThreadRecord *t) {
  tls.record = t;
  tls.id = t->id;
  set_end_key(t);
  DispatcherGuard guard;
  t->pthread = pthread_self();
  t->kernel_tid = gettid();
  link_live_locked(t);
}

ThreadRecord *thread_by_id(DWORD id) {
  for (ThreadRecord *t = g_live; t; t = t->live_next)
    if (t->id == id) return t;
  return nullptr;
}

DWORD thread_id(const ThreadRecord *t) { return t->id; }
bool thread_ended(const ThreadRecord *t) { return t->ended; }
MessageQueue *&queue_of(ThreadRecord *t) { return t->queue; }

void retain(ThreadRecord *t) {
  DispatcherGuard guard;
  add_ref_locked(t);
}

void release(ThreadRecord *t) {
  DispatcherGuard guard;
  drop_ref_locked(t);
}

void end_thread_locked(ThreadRecord *t, DWORD exit_code) {
  t->ended = true;
  t->exit_code = exit_code;
  unlink_live_locked(t);
  unlink_blocks_locked(t);
  signal_waiters_locked(t);
  abandon_mutexes_locked(t);
  if (t->queue && queue_hooks().thread_ended) queue_hooks().thread_ended(t, t->queue);
  // Queued calls never run now; their nodes go with the record.
  if (t->close_at_end) {
    close_handle_locked(t->close_at_end);
    t->close_at_end = nullptr;
  }
}

void finish_current_thread(DWORD exit_code) {
  ThreadRecord *self = tls.record;
  if (!self) return;
  {
    DispatcherGuard guard;
    if (!self->ended) end_thread_locked(self, exit_code);
    drop_ref_locked(self);  // the thread's own reference
    tls.record = nullptr;
  }
  pthread_setspecific(g_end_key, nullptr);
}

}  // namespace sorvela::platform
