// SendMessageW: a direct call on the window's own thread; to another thread's window a record
// handed to that thread, which runs it inside its message-aware calls while the sender waits
// (and runs the messages sent to it meanwhile, so that mutual sends do not deadlock).
#include "user_internal.h"

#include <new>

namespace sorvela::platform {

namespace {

void reply_locked(SentMessage *s, LRESULT result) {
  s->result = result;
  s->state = SendState::replied;
  wake(s->sender);
}

// A send that nobody can run any more: its sender gets 0, or, if the sender is gone too, the
// record waits in the queue's graveyard to be freed with the queue.
void answer_unrun_locked(MessageQueue *q, SentMessage *s) {
  if (s->sender_gone) {
    s->next = q->graveyard;
    q->graveyard = s;
    return;
  }
  reply_locked(s, 0);
}

struct SendWait {
  SentMessage *record;
  MessageQueue *own;
};

bool reply_arrived(ThreadRecord *, void *ctx, uint64_t *) {
  return static_cast<SendWait *>(ctx)->record->state == SendState::replied;
}

void run_sent_while_sending(ThreadRecord *, void *ctx) { run_pending_sends(static_cast<SendWait *>(ctx)->own); }

LRESULT send_to_other_thread(HWND h, UINT message, WPARAM wparam, LPARAM lparam) {
  MessageQueue *own = own_queue();
  auto *record = new (std::nothrow) SentMessage;
  if (!own || !record) {
    delete record;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  record->hwnd = h;
  record->message = message;
  record->wparam = wparam;
  record->lparam = lparam;
  {
    DispatcherGuard guard;
    // The caller's own windows took the direct path, so a live window here is another's.
    Window *w = window_locked(h);
    MessageQueue *target = w ? window_queue(w) : nullptr;
    if (!target) {
      guard.unlock();
      delete record;
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    record->sender = own->owner;
    record->out_next = own->outgoing;
    own->outgoing = record;
    target->pending_sends.push_back(record);
    target->changed_bits |= QS_SENDMESSAGE;
    wake(target->owner);
  }
  SendWait ctx{record, own};
  WaitRequest request;
  request.input_ready = reply_arrived;
  request.run_sent = run_sent_while_sending;
  request.ctx = &ctx;
  for (;;) {
    wait_for(request);
    DispatcherGuard guard;
    if (record->state == SendState::replied) {
      // Sends nest, so the innermost one in flight is this one.
      own->outgoing = record->out_next;
      break;
    }
  }
  const LRESULT result = record->result;
  delete record;
  return result;
}

}  // namespace

void run_pending_sends(MessageQueue *q) {
  for (;;) {
    SentMessage *s;
    Window *w;
    {
      DispatcherGuard guard;
      s = q->pending_sends.pop_front();
      if (!s) return;
      w = window_locked(s->hwnd);
      s->state = SendState::running;
      s->next = q->running_sends;
      q->running_sends = s;
    }
    const LRESULT result = w ? call_window(w, s->hwnd, s->message, s->wparam, s->lparam) : 0;
    SentMessage *orphan = nullptr;
    {
      DispatcherGuard guard;
      q->running_sends = s->next;
      if (s->sender_gone) {
        orphan = s;
      } else {
        reply_locked(s, result);
      }
    }
    delete orphan;
  }
}

void settle_sends_of_ended_thread_locked(MessageQueue *q) {
  while (SentMessage *s = q->pending_sends.pop_front()) answer_unrun_locked(q, s);
  while (SentMessage *s = q->running_sends) {
    q->running_sends = s->next;
    answer_unrun_locked(q, s);
  }
  // Its own sends in flight: the receiver frees a record it still holds; an answered one
  // has no holder left.
  while (SentMessage *s = q->outgoing) {
    q->outgoing = s->out_next;
    s->sender_gone = true;
    if (s->state == SendState::replied) {
      s->next = q->graveyard;
      q->graveyard = s;
    }
  }
}

void settle_sends_to_window_locked(MessageQueue *q, HWND h, Trash &trash) {
  SentMessage *prev = nullptr;
  for (SentMessage *s = q->pending_sends.head; s;) {
    SentMessage *next = s->next;
    if (s->hwnd != h) {
      prev = s;
    } else {
      q->pending_sends.unlink(prev, s);
      if (s->sender_gone)
        trash.add(s);
      else
        reply_locked(s, 0);
    }
    s = next;
  }
}

}  // namespace sorvela::platform

using namespace sorvela::platform;

SOR_PLATFORM_API LRESULT WINAPI SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (Window *w = own_window(hWnd)) return call_window(w, hWnd, Msg, wParam, lParam);
  return send_to_other_thread(hWnd, Msg, wParam, lParam);
}
