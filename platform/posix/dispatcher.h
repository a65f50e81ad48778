// The heart of the POSIX platform layer: one dispatcher lock over every kernel object and
// every thread's wait state, a record per thread, and the one wait engine that all waits of
// the layer (kernel and message-aware) go through.
//
// How a wait turns:
//  1. Under the dispatcher lock the waiter checks its objects (lowest index first), then its
//     queued asynchronous calls (alertable waits only), then its input (message-aware waits).
//  2. If nothing ends the wait, it registers on every object, releases the lock and sleeps on
//     its own futex word until an object changes, a call is queued, input arrives, or the
//     deadline passes. Wakers change state under the lock and then call wake(); the wake-up
//     itself is made after they release the lock, so the sleeper does not wake into it.
//  3. It takes the lock again and goes back to 1.
// A message-aware wait of a thread with an outside event source (event_source.h) prepares the
// source before 1, sleeps in poll() on the source's descriptors and its own wake-up descriptor
// instead of the futex, and after the sleep checks and dispatches the source.
// Traps:
//  - Nothing may allocate or free memory while holding the dispatcher lock on a path that a
//    forced thread end (TerminateThread) runs, since that end may run in a signal handler.
//  - A forced end never stops a thread while it holds the dispatcher lock: DispatcherGuard
//    defers it to the moment the guard is released.
#pragma once

#include <sorvela/platform.h>

#include <atomic>
#include <cstdint>

namespace sorvela::platform {

struct ThreadRecord;
struct MessageQueue;  // owned by the window half (messages.cpp), one per thread, made on first use

// Holds the dispatcher lock; a forced end of the holder waits until it is released.
class DispatcherGuard {
 public:
  DispatcherGuard();
  ~DispatcherGuard();
  DispatcherGuard(const DispatcherGuard &) = delete;
  DispatcherGuard &operator=(const DispatcherGuard &) = delete;
  void unlock();
  void lock();
  bool locked() const { return locked_; }

 private:
  bool locked_;
};

// The calling thread's record, created on first use (also for threads that our layer did not
// start, such as the process's main thread).
ThreadRecord *current_thread();
// Under the lock: the live thread with this id, or null.
ThreadRecord *thread_by_id(DWORD id);
DWORD thread_id(const ThreadRecord *t);
bool thread_ended(const ThreadRecord *t);  // under the lock
// Keep a record alive beyond its thread's end (windows keep their owner thread's record).
void retain(ThreadRecord *t);
void release(ThreadRecord *t);  // without the lock
// The message queue slot of a thread; read and written under the lock.
MessageQueue *&queue_of(ThreadRecord *t);

// Under the lock: end the thread's current sleep so that it checks its wait again. The system
// call that wakes it is made once the caller releases the lock.
void wake(ThreadRecord *t);

// Monotonic milliseconds, the clock of every deadline in the layer.
uint64_t now_ms();

struct WaitRequest {
  DWORD count = 0;  // handles to wait on, at most MAXIMUM_WAIT_OBJECTS
  const HANDLE *handles = nullptr;
  bool wait_all = false;
  DWORD timeout_ms = INFINITE;
  bool alertable = false;
  // Message-aware waits only. Called under the lock at every check, after the objects; returns
  // true to end the wait with result `count` (input available). It may lower *wake_at_ms (an
  // absolute now_ms() time, UINT64_MAX for none) so that the thread wakes for a timer.
  bool (*input_ready)(ThreadRecord *self, void *ctx, uint64_t *wake_at_ms) = nullptr;
  // Message-aware waits only. Called without the lock before every check; runs the messages
  // that other threads sent to this thread, so that their senders can go on.
  void (*run_sent)(ThreadRecord *self, void *ctx) = nullptr;
  void *ctx = nullptr;
  // Message-aware waits that take input: the thread's outside event source is served too, and a
  // dispatch of it ends the wait with result `count`.
  bool serve_source = false;
};

// Results: WAIT_OBJECT_0 + i, WAIT_ABANDONED_0 + i, `count` for input, WAIT_IO_COMPLETION
// (queued calls ran), WAIT_TIMEOUT, WAIT_FAILED (bad handle or missing SYNCHRONIZE right).
DWORD wait_for(const WaitRequest &request);

// The window half hooks a thread's end: called under the lock when a thread ends, normally or
// by force. It must not allocate or free; it marks the queue dead and releases blocked senders.
// queue_free is called without the lock when the thread record itself goes away.
struct QueueHooks {
  void (*thread_ended)(ThreadRecord *t, MessageQueue *q) = nullptr;
  void (*queue_free)(MessageQueue *q) = nullptr;
};
void set_queue_hooks(const QueueHooks &hooks);

}  // namespace sorvela::platform
