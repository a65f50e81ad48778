// The per-thread message queue: creation on first use, the thread-end hooks, posted messages,
// PeekMessageW / GetMessageW and dispatching.
#include "user_internal.h"

#include "event_source_turn.h"

#include <mutex>
#include <new>

namespace sorvela::platform {

namespace {

constexpr DWORD kPostedBits = QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
const HWND kThreadMessagesOnly = reinterpret_cast<HWND>(-1);

// Under the lock, possibly in a forced end: relinks only.
void on_thread_ended(ThreadRecord *, MessageQueue *q) {
  // A thread that never made a queue has nothing to settle.
  if (!q) return;
  // From now on PostThreadMessageW refuses this queue.
  q->dead = true;
  settle_sends_of_ended_thread_locked(q);
  if (q->windows) queue_has_dead_windows_locked(q);
}

void on_queue_free(MessageQueue *q) {
  // Nodes are unlinked from the queue and handed to trash, whose destructor frees them on return,
  // after the queue itself is deleted.
  Trash trash;
  while (PostedMessage *p = q->posted.pop_front()) trash.add(p);
  while (SentMessage *s = q->pending_sends.pop_front()) trash.add(s);
  while (SentMessage *s = q->graveyard) {
    // The head moves on before add, because Trash chains its nodes through the same next field.
    q->graveyard = s->next;
    trash.add(s);
  }
  while (Timer *t = q->timers) {
    q->timers = t->next;
    trash.add(t);
  }
  delete q;
}

void install_hooks() {
  static std::once_flag once;
  // Runs once per process, and own_queue calls it before it stores a queue, so no thread can end
  // with a queue while the hooks are unset.
  std::call_once(once, [] {
    QueueHooks hooks;
    hooks.thread_ended = on_thread_ended;
    hooks.queue_free = on_queue_free;
    set_queue_hooks(hooks);
  });
}

bool filter_window_valid(HWND h) { return !h || h == kThreadMessagesOnly || is_live_window(h); }

// Takes the first message the filter admits: posted messages in order, then the quit
// request, then a due timer.
bool take_message(MessageQueue *q, const MessageFilter &f, bool remove, MSG *out) {
  const DWORD tick = GetTickCount();
  PostedMessage *taken = nullptr;
  bool found = false;
  {
    DispatcherGuard guard;
    const uint64_t now = now_ms();
    announce_due_timers_locked(q, now, nullptr);
    // What is in the queue now has been looked at; only later arrivals count as new input.
    q->changed_bits = q->pending_sends.empty() ? 0 : QS_SENDMESSAGE;
    // The list is singly linked, so unlink needs the predecessor. Messages that the filter turns
    // away keep their place and order.
    PostedMessage *prev = nullptr;
    for (PostedMessage *p = q->posted.head; p; prev = p, p = p->next) {
      if (!f.matches(p->msg.hwnd, p->msg.message)) continue;
      *out = p->msg;
      found = true;
      // Without remove the message is only copied and stays queued, so the next matching call
      // finds it again.
      if (remove) {
        q->posted.unlink(prev, p);
        taken = p;
      }
      break;
    }
    // The quit request passes any filter, as documented for WM_QUIT.
    if (!found && q->quit_pending) {
      *out = MSG{nullptr, WM_QUIT, WPARAM(q->quit_code), 0, tick, {}};
      found = true;
      // A peek leaves the request pending. It is reached only when no posted message was admitted,
      // so messages already queued come out before WM_QUIT.
      if (remove) q->quit_pending = false;
    }
    if (!found) {
      if (Timer *t = due_timer_locked(q, f, now)) {
        *out = MSG{t->hwnd, WM_TIMER, t->id, reinterpret_cast<LPARAM>(t->proc), tick, {}};
        found = true;
        // Only a timer message that is really taken starts the timer's next period.
        if (remove) rearm_fired_timer_locked(t, now);
      }
    }
  }
  // Freed after the guard's scope, so that the allocator is not entered with the dispatcher lock
  // held.
  delete taken;
  return found;
}

// Shared by the two wait callbacks below. It points at locals of GetMessageW, which outlive the
// wait.
struct GetWait {
  MessageQueue *q;
  const MessageFilter *filter;
};

// Only reports and takes nothing; GetMessageW does the taking once the wait has ended. Its tests
// must agree with take_message: if it reported a message that the filter turns away, GetMessageW
// would spin instead of sleeping.
bool message_waiting(ThreadRecord *, void *ctx, uint64_t *wake_at) {
  auto *w = static_cast<GetWait *>(ctx);
  MessageQueue *q = w->q;
  if (!q->pending_sends.empty() || q->quit_pending) return true;
  for (PostedMessage *p = q->posted.head; p; p = p->next)
    if (w->filter->matches(p->msg.hwnd, p->msg.message)) return true;
  const uint64_t now = now_ms();
  // Passing wake_at lets the sleep end in time for a timer that is not due yet.
  announce_due_timers_locked(q, now, wake_at);
  return due_timer_locked(q, *w->filter, now) != nullptr;
}

void run_sent_of_get(ThreadRecord *, void *ctx) { run_pending_sends(static_cast<GetWait *>(ctx)->q); }

}  // namespace

Trash::~Trash() {
  // Each loop reads next before it deletes the node, and each list may be empty.
  while (PostedMessage *p = posted) {
    posted = p->next;
    delete p;
  }
  while (SentMessage *s = sends) {
    sends = s->next;
    delete s;
  }
  while (Timer *t = timers) {
    timers = t->next;
    delete t;
  }
}

bool MessageFilter::matches(HWND h, UINT message) const {
  // The value -1 admits only messages without a window, null admits those of any window, and
  // another handle only its own. The message range is tested after that, and both of its ends are
  // included.
  if (hwnd == kThreadMessagesOnly) {
    if (h) return false;
  } else if (hwnd && h != hwnd) {
    return false;
  }
  if (first == 0 && last == 0) return true;
  return message >= first && message <= last;  // a reversed range admits nothing, as on Win32
}

thread_local MessageQueue *t_own_queue __attribute__((tls_model("initial-exec"))) = nullptr;

MessageQueue *own_queue() {
  if (t_own_queue) return t_own_queue;
  install_hooks();
  // Allocated before the lock is taken, since allocating under it is not allowed.
  auto *fresh = new (std::nothrow) MessageQueue;
  if (!fresh) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  ThreadRecord *self = current_thread();
  fresh->owner = self;
  MessageQueue *q;
  {
    DispatcherGuard guard;
    MessageQueue *&slot = queue_of(self);
    // Storing the queue sets fresh to null, so the delete below frees it only when the slot was
    // already filled.
    if (!slot) slot = fresh, fresh = nullptr;
    q = slot;
  }
  delete fresh;
  t_own_queue = q;
  return q;
}

// The queue takes ownership of the message. The bits are set before wake, so the owner finds both
// when it checks again.
void post_locked(MessageQueue *q, PostedMessage *p) {
  q->posted.push_back(p);
  q->changed_bits |= kPostedBits;
  wake(q->owner);
}

// Worked out from what the queue holds now, unlike changed_bits, which records arrivals. A pending
// quit request counts as a posted message.
DWORD present_bits_locked(MessageQueue *q, uint64_t now) {
  DWORD bits = 0;
  if (!q->posted.empty() || q->quit_pending) bits |= kPostedBits;
  if (!q->pending_sends.empty()) bits |= QS_SENDMESSAGE;
  if (any_timer_due_locked(q, now)) bits |= QS_TIMER;
  return bits;
}

}  // namespace sorvela::platform

using namespace sorvela::platform;

namespace {

PostedMessage *new_posted(HWND h, UINT message, WPARAM wparam, LPARAM lparam) {
  auto *p = new (std::nothrow) PostedMessage;
  if (!p) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The time is that of posting, not of retrieval.
  p->msg = MSG{h, message, wparam, lparam, GetTickCount(), {}};
  return p;
}

}  // namespace

SOR_PLATFORM_API BOOL WINAPI PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  // A null window means the calling thread itself, whose queue is made here if needed, before the
  // lock.
  MessageQueue *self_queue = hWnd ? nullptr : own_queue();
  if (!hWnd && !self_queue) return FALSE;
  PostedMessage *p = new_posted(hWnd, Msg, wParam, lParam);
  if (!p) return FALSE;
  {
    DispatcherGuard guard;
    MessageQueue *q = self_queue;
    if (!q) {
      // Lookup and posting share one guard, so the window cannot lose its queue in between.
      if (Window *w = window_locked(hWnd)) q = window_queue(w);
    }
    if (q) {
      post_locked(q, p);
      return TRUE;
    }
  }
  // Reached only when no queue took the message, so it is still ours to free, now without the
  // lock.
  delete p;
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return FALSE;
}

SOR_PLATFORM_API BOOL WINAPI PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
  PostedMessage *p = new_posted(nullptr, Msg, wParam, lParam);
  if (!p) return FALSE;
  {
    DispatcherGuard guard;
    // As on Windows, a thread that has not made its queue yet cannot receive.
    ThreadRecord *t = thread_by_id(idThread);
    MessageQueue *q = t ? queue_of(t) : nullptr;
    if (q && !q->dead) {
      post_locked(q, p);
      return TRUE;
    }
  }
  delete p;
  SetLastError(ERROR_INVALID_THREAD_ID);
  return FALSE;
}

SOR_PLATFORM_API void WINAPI PostQuitMessage(int nExitCode) {
  MessageQueue *q = own_queue();
  if (!q) return;
  DispatcherGuard guard;
  // Only a flag, not a queued message: a second call just replaces the exit code. No wake is
  // needed, as the queue belongs to the calling thread.
  q->quit_pending = true;
  q->quit_code = nExitCode;
  q->changed_bits |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
}

SOR_PLATFORM_API BOOL WINAPI PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax,
                                          UINT wRemoveMsg) {
  MessageQueue *q = own_queue();
  if (!q) return FALSE;
  if (!lpMsg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!filter_window_valid(hWnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Sent messages run first, then the event source, so that whatever these post can be found by
  // this same call.
  run_pending_sends(q);
  // A filtered peek looks for particular messages; only a plain one serves the event source.
  if (!hWnd && wMsgFilterMin == 0 && wMsgFilterMax == 0) serve_source_now();
  return take_message(q, MessageFilter{hWnd, wMsgFilterMin, wMsgFilterMax}, (wRemoveMsg & PM_REMOVE) != 0, lpMsg);
}

SOR_PLATFORM_API BOOL WINAPI GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
  MessageQueue *q = own_queue();
  // Errors return -1, which keeps them apart from the 0 that stands for WM_QUIT.
  if (!q) return -1;
  if (!lpMsg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (!filter_window_valid(hWnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  const MessageFilter filter{hWnd, wMsgFilterMin, wMsgFilterMax};
  GetWait ctx{q, &filter};
  WaitRequest request;
  request.input_ready = message_waiting;
  request.run_sent = run_sent_of_get;
  request.ctx = &ctx;
  request.serve_source = true;
  for (;;) {
    run_pending_sends(q);
    if (take_message(q, filter, true, lpMsg)) return lpMsg->message == WM_QUIT ? FALSE : TRUE;
    // The result does not matter: a sent message or a dispatch of the event source also ends the
    // wait, so the loop looks at the queue again.
    wait_for(request);
  }
}

// No keyboard input reaches this layer, so there is never a key message to translate.
SOR_PLATFORM_API BOOL WINAPI TranslateMessage(const MSG *) { return FALSE; }

// No dialogs exist in this layer.
SOR_PLATFORM_API BOOL WINAPI IsDialogMessageW(HWND, LPMSG) { return FALSE; }

SOR_PLATFORM_API LRESULT WINAPI DispatchMessageW(const MSG *lpMsg) {
  if (!lpMsg) return 0;
  if (lpMsg->message == WM_TIMER && lpMsg->lParam) {
    // Only a procedure of one of this thread's timers is called: lParam of a posted message
    // is anyone's to write, and calling whatever it points to would run arbitrary code.
    auto proc = reinterpret_cast<TIMERPROC>(lpMsg->lParam);
    MessageQueue *q = own_queue_if_any();
    bool known;
    {
      DispatcherGuard guard;
      known = q && is_timer_proc_locked(q, proc);
    }
    if (!known) return 0;
    // Called after the guard is released, so the procedure can itself use functions that take the
    // lock.
    proc(lpMsg->hwnd, WM_TIMER, lpMsg->wParam, GetTickCount());
    return 0;
  }
  // A thread message has no window procedure to go to.
  if (!lpMsg->hwnd) return 0;
  if (Window *w = own_window(lpMsg->hwnd))
    return call_window(w, lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
  SetLastError(is_live_window(lpMsg->hwnd) ? ERROR_WINDOW_OF_OTHER_THREAD : ERROR_INVALID_WINDOW_HANDLE);
  return 0;
}

SOR_PLATFORM_API DWORD WINAPI GetQueueStatus(UINT flags) {
  MessageQueue *q = own_queue();
  if (!q) return 0;
  DispatcherGuard guard;
  const uint64_t now = now_ms();
  announce_due_timers_locked(q, now, nullptr);
  const DWORD present = present_bits_locked(q, now) & flags;
  const DWORD changed = q->changed_bits & flags;
  // Reading clears only the bits that were asked for. After one new post, asking for
  // QS_POSTMESSAGE (0x0008) gives 0x00080008; asking again gives 0x00080000, because the message
  // is still there but no longer new.
  q->changed_bits &= ~flags;
  return (present << 16) | changed;
}

SOR_PLATFORM_API BOOL WINAPI WaitMessage(void) {
  // No handles and no time limit, so only input ends the wait. Nothing is taken from the queue.
  return MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, 0) != WAIT_FAILED;
}
