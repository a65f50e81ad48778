// Internal state of the window half of the POSIX layer: per-thread message queues, sent-message
// records, timers and windows. All of it is guarded by the dispatcher lock; functions named
// *_locked need the lock held.
//
// Memory rule: nodes are allocated before the lock is taken and freed after it is released
// (collect them in a Trash declared before the guard). The thread-end hook runs under the lock
// and may run in a forced end, so it only relinks nodes and never frees them.
#pragma once

#include "dispatcher.h"

#include <atomic>
#include <cstdint>

namespace sorvela::platform {

struct Window;

// Singly linked first-in first-out list of nodes that have a `next` member.
template <class Node>
struct NodeQueue {
  Node *head = nullptr;
  Node *tail = nullptr;

  bool empty() const { return head == nullptr; }
  void push_back(Node *n) {
    n->next = nullptr;
    if (tail)
      tail->next = n;
    else
      head = n;
    tail = n;
  }
  Node *pop_front() {
    Node *n = head;
    if (n) {
      head = n->next;
      if (!head) tail = nullptr;
    }
    return n;
  }
  // Unlinks `n`, whose predecessor is `prev` (null for the head).
  void unlink(Node *prev, Node *n) {
    (prev ? prev->next : head) = n->next;
    if (tail == n) tail = prev;
  }
};

struct PostedMessage {
  PostedMessage *next = nullptr;
  MSG msg{};
};

enum class SendState : uint8_t { queued, running, replied };

// One SendMessageW to a window of another thread. The sender allocates it and frees it once
// answered; if the sender ended meanwhile, whoever holds the record last frees it.
struct SentMessage {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wparam = 0;
  LPARAM lparam = 0;
  LRESULT result = 0;
  SendState state = SendState::queued;
  bool sender_gone = false;
  ThreadRecord *sender = nullptr;
  SentMessage *next = nullptr;      // receiver's pending or running list, or a trash list
  SentMessage *out_next = nullptr;  // sender's stack of sends in flight
};

struct Timer {
  Timer *next = nullptr;
  HWND hwnd = nullptr;
  UINT_PTR id = 0;
  UINT period_ms = 0;
  uint64_t due_ms = 0;
  TIMERPROC proc = nullptr;
  bool announced = false;  // its being due already counted as new input
};

struct MessageQueue {
  ThreadRecord *owner = nullptr;
  NodeQueue<PostedMessage> posted;
  NodeQueue<SentMessage> pending_sends;  // sent by other threads, not yet run
  SentMessage *running_sends = nullptr;  // being run now, innermost first
  SentMessage *outgoing = nullptr;       // this thread's own sends in flight, innermost first
  SentMessage *graveyard = nullptr;      // records nobody waits for; freed with the queue
  Timer *timers = nullptr;
  Window *windows = nullptr;
  MessageQueue *dead_next = nullptr;  // in the list of ended threads' queues with windows left
  DWORD changed_bits = 0;             // QS_* input that arrived since it was last looked at
  bool quit_pending = false;
  int quit_code = 0;
  bool dead = false;
};

// Nodes to free once the dispatcher lock is released. Declare it before the guard.
struct Trash {
  PostedMessage *posted = nullptr;
  SentMessage *sends = nullptr;
  Timer *timers = nullptr;
  Trash() = default;
  Trash(const Trash &) = delete;
  Trash &operator=(const Trash &) = delete;
  ~Trash();
  void add(PostedMessage *p) { p->next = posted, posted = p; }
  void add(SentMessage *s) { s->next = sends, sends = s; }
  void add(Timer *t) { t->next = timers, timers = t; }
};

// Which messages a Peek/Get call takes.
struct MessageFilter {
  HWND hwnd = nullptr;  // null: any; (HWND)-1: thread messages only; else that window
  UINT first = 0;
  UINT last = 0;
  bool matches(HWND h, UINT message) const;
};

// messages.cpp
extern thread_local MessageQueue *t_own_queue __attribute__((tls_model("initial-exec")));
// The calling thread's queue, made on first use; null only when memory is short.
MessageQueue *own_queue();
// The calling thread's queue if it has one yet (no allocation).
inline MessageQueue *own_queue_if_any() { return t_own_queue; }
void post_locked(MessageQueue *q, PostedMessage *p);
DWORD present_bits_locked(MessageQueue *q, uint64_t now);

// sendmessage.cpp
// Runs the messages that other threads sent to this queue's thread.
void run_pending_sends(MessageQueue *q);
// The thread of `q` ended: answer 0 to everyone waiting on it, orphan its own sends.
void settle_sends_of_ended_thread_locked(MessageQueue *q);
// Window `h` is gone: its pending sends are answered with 0.
void settle_sends_to_window_locked(MessageQueue *q, HWND h, Trash &trash);

// timers.cpp
// Due timers not yet counted become new input; lowers *wake_at to the next due time.
void announce_due_timers_locked(MessageQueue *q, uint64_t now, uint64_t *wake_at);
Timer *due_timer_locked(MessageQueue *q, const MessageFilter &f, uint64_t now);
void rearm_fired_timer_locked(Timer *t, uint64_t now);
bool any_timer_due_locked(MessageQueue *q, uint64_t now);
void kill_window_timers_locked(MessageQueue *q, HWND h, Trash &trash);
bool is_timer_proc_locked(MessageQueue *q, TIMERPROC proc);

// windows.cpp
// A window handle is a slot index plus a generation, so a stale or made-up handle is told
// apart from a live one without touching freed memory. Slots live in chunks that are never
// freed, which lets the owner thread find its own windows without the lock.
struct WindowClass;
struct Window {
  std::atomic<uint16_t> generation{0};
  std::atomic<MessageQueue *> queue{nullptr};  // null while the slot is free
  std::atomic<WNDPROC> proc{nullptr};
  std::atomic<LONG_PTR> user_data{0};
  uint16_t index = 0;
  // Under the lock.
  ThreadRecord *owner = nullptr;
  WindowClass *cls = nullptr;
  char16_t *text = nullptr;
  size_t text_length = 0;
  bool visible = false;
  bool destroying = false;       // owner thread only
  Window *queue_next = nullptr;  // in the owner queue's windows
  Window *next = nullptr;        // in the free list
};

constexpr unsigned kWindowChunkSize = 256;
constexpr unsigned kWindowChunks = 255;  // indices 0..65279, so index + 1 fits in 16 bits
extern std::atomic<Window *> g_window_chunks[kWindowChunks];

// The slot a handle names and the generation it expects, or null for no slot at all.
inline Window *window_slot(HWND h, uint16_t *generation) {
  const uintptr_t v = reinterpret_cast<uintptr_t>(h);
  const unsigned low = v & 0xFFFFu;
  if ((v >> 32) != 0 || low == 0) return nullptr;
  const unsigned index = low - 1;
  if (index / kWindowChunkSize >= kWindowChunks) return nullptr;
  Window *chunk = g_window_chunks[index / kWindowChunkSize].load(std::memory_order_acquire);
  if (!chunk) return nullptr;
  *generation = uint16_t(v >> 16);
  return &chunk[index % kWindowChunkSize];
}

// The live window behind `h` (its thread alive), or null.
Window *window_locked(HWND h);
// Without the lock: whether `h` is a live window of any thread.
bool is_live_window(HWND h);
inline MessageQueue *window_queue(Window *w) { return w->queue.load(std::memory_order_relaxed); }

// Without the lock: `h` if it is a live window of the calling thread, else null. Only the
// owner thread destroys a window, so the answer stays true until this thread changes it.
inline Window *own_window(HWND h) {
  MessageQueue *own = own_queue_if_any();
  uint16_t generation;
  Window *w = window_slot(h, &generation);
  if (!own || !w || w->queue.load(std::memory_order_relaxed) != own) return nullptr;
  // This thread's own destroy bumped the generation of any slot it freed, so a stale handle
  // of its own fails here; a slot another thread reused never carries this thread's queue.
  return w->generation.load(std::memory_order_acquire) == generation ? w : nullptr;
}

inline LRESULT call_window(Window *w, HWND h, UINT message, WPARAM wparam, LPARAM lparam) {
  WNDPROC proc = w->proc.load(std::memory_order_relaxed);
  return proc ? proc(h, message, wparam, lparam) : DefWindowProcW(h, message, wparam, lparam);
}
// Queue `q` of an ended thread still has windows to retire.
void queue_has_dead_windows_locked(MessageQueue *q);

}  // namespace sorvela::platform
