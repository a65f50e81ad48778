// Timers: thread timers (no window, id chosen here) and window timers. A timer does not queue
// messages; a due timer makes PeekMessageW / GetMessageW produce WM_TIMER when no posted
// message is waiting, and taking that message schedules the next period from now, so a late
// timer fires once rather than once per missed period.
#include "user_internal.h"

#include <algorithm>
#include <new>

namespace sorvela::platform {

namespace {

// The bounds Windows applies to a timer's period.
constexpr UINT kMinPeriodMs = 10;
constexpr UINT kMaxPeriodMs = 0x7FFFFFFF;

UINT_PTR g_next_thread_timer_id = 1;  // under the lock

Timer *find_timer_locked(MessageQueue *q, HWND h, UINT_PTR id) {
  for (Timer *t = q->timers; t; t = t->next)
    if (t->hwnd == h && t->id == id) return t;
  return nullptr;
}

UINT_PTR fresh_thread_timer_id_locked(MessageQueue *q) {
  for (;;) {
    UINT_PTR id = g_next_thread_timer_id++;
    if (id != 0 && !find_timer_locked(q, nullptr, id)) return id;
  }
}

// Unlinks the timers that `pick` selects into the trash.
template <class Pick>
bool remove_timers_locked(MessageQueue *q, Trash &trash, Pick pick) {
  bool removed = false;
  for (Timer **link = &q->timers; *link;) {
    Timer *t = *link;
    if (pick(t)) {
      *link = t->next;
      trash.add(t);
      removed = true;
    } else {
      link = &t->next;
    }
  }
  return removed;
}

}  // namespace

void announce_due_timers_locked(MessageQueue *q, uint64_t now, uint64_t *wake_at) {
  for (Timer *t = q->timers; t; t = t->next) {
    if (t->due_ms <= now) {
      if (!t->announced) {
        t->announced = true;
        q->changed_bits |= QS_TIMER;
      }
    } else if (wake_at && t->due_ms < *wake_at) {
      *wake_at = t->due_ms;
    }
  }
}

Timer *due_timer_locked(MessageQueue *q, const MessageFilter &f, uint64_t now) {
  Timer *earliest = nullptr;
  for (Timer *t = q->timers; t; t = t->next)
    if (t->due_ms <= now && f.matches(t->hwnd, WM_TIMER) && (!earliest || t->due_ms < earliest->due_ms)) earliest = t;
  return earliest;
}

void rearm_fired_timer_locked(Timer *t, uint64_t now) {
  t->due_ms = now + t->period_ms;
  t->announced = false;
}

bool any_timer_due_locked(MessageQueue *q, uint64_t now) {
  for (Timer *t = q->timers; t; t = t->next)
    if (t->due_ms <= now) return true;
  return false;
}

void kill_window_timers_locked(MessageQueue *q, HWND h, Trash &trash) {
  remove_timers_locked(q, trash, [h](Timer *t) { return t->hwnd == h; });
}

bool is_timer_proc_locked(MessageQueue *q, TIMERPROC proc) {
  for (Timer *t = q->timers; t; t = t->next)
    if (t->proc == proc) return true;
  return false;
}

}  // namespace sorvela::platform

using namespace sorvela::platform;

SOR_PLATFORM_API UINT_PTR WINAPI SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) {
  const UINT period = std::clamp(uElapse, kMinPeriodMs, kMaxPeriodMs);
  MessageQueue *own = hWnd ? nullptr : own_queue();
  if (!hWnd && !own) return 0;
  auto *fresh = new (std::nothrow) Timer;
  if (!fresh) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  UINT_PTR id = 0;
  bool armed = false;
  {
    DispatcherGuard guard;
    MessageQueue *q = own;
    if (hWnd) {
      Window *w = window_locked(hWnd);
      q = w ? window_queue(w) : nullptr;
    }
    if (q) {
      // Setting an existing timer again replaces it; a thread timer id of 0 never names one.
      Timer *t = (hWnd || nIDEvent) ? find_timer_locked(q, hWnd, nIDEvent) : nullptr;
      if (!t) {
        t = fresh;
        fresh = nullptr;
        t->hwnd = hWnd;
        t->id = hWnd ? nIDEvent : fresh_thread_timer_id_locked(q);
        t->next = q->timers;
        q->timers = t;
      }
      t->period_ms = period;
      t->due_ms = now_ms() + period;
      t->proc = lpTimerFunc;
      t->announced = false;
      id = t->id;
      armed = true;
      wake(q->owner);  // its wait recomputes when to wake up
    }
  }
  delete fresh;
  if (!armed) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // A window timer's result only has to be non-zero; its id is what the caller gave.
  return id ? id : 1;
}

SOR_PLATFORM_API BOOL WINAPI KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
  Trash trash;
  bool removed = false;
  {
    DispatcherGuard guard;
    MessageQueue *q = own_queue_if_any();
    if (hWnd) {
      Window *w = window_locked(hWnd);
      q = w ? window_queue(w) : nullptr;
    }
    if (q) removed = remove_timers_locked(q, trash, [&](Timer *t) { return t->hwnd == hWnd && t->id == uIDEvent; });
  }
  if (!removed) SetLastError(ERROR_INVALID_PARAMETER);
  return removed ? TRUE : FALSE;
}
