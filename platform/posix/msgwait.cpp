// The message-aware waits: kernel objects plus the thread's queue.
//
// Input counts only when it is new: input that arrived before the last PeekMessageW,
// GetMessageW or GetQueueStatus looked at the queue does not end the wait again, unless
// MWMO_INPUTAVAILABLE asks for any input present. The wait itself leaves input new, as Win32
// does, so a caller answers a wake-up by pumping. Messages sent by other threads run inside
// the wait when the mask has QS_SENDMESSAGE, so their senders are not held up; the thread's
// outside event source is served when the mask takes input.
#include "user_internal.h"

namespace sorvela::platform {

namespace {

struct MsgWait {
  MessageQueue *q;
  DWORD mask;
  bool any_present;  // MWMO_INPUTAVAILABLE
};

// A sent message that ran inside the wait still counts: its arrival set QS_SENDMESSAGE.
bool input_arrived(ThreadRecord *, void *ctx, uint64_t *wake_at) {
  auto *w = static_cast<MsgWait *>(ctx);
  MessageQueue *q = w->q;
  const uint64_t now = now_ms();
  announce_due_timers_locked(q, now, (w->mask & QS_TIMER) ? wake_at : nullptr);
  DWORD bits = q->changed_bits;
  if (w->any_present) bits |= present_bits_locked(q, now);
  return (bits & w->mask) != 0;
}

void run_sent_in_wait(ThreadRecord *, void *ctx) { run_pending_sends(static_cast<MsgWait *>(ctx)->q); }

}  // namespace

}  // namespace sorvela::platform

using namespace sorvela::platform;

SOR_PLATFORM_API DWORD WINAPI MsgWaitForMultipleObjectsEx(DWORD nCount, const HANDLE *pHandles, DWORD dwMilliseconds,
                                                          DWORD dwWakeMask, DWORD dwFlags) {
  if (nCount > MAXIMUM_WAIT_OBJECTS - 1 || (nCount > 0 && !pHandles)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // Waiting for all handles and input at once is not offered: nothing here needs it, and
  // a wrong reading of it would be worse than a clear refusal.
  if (dwFlags & ~(MWMO_ALERTABLE | MWMO_INPUTAVAILABLE)) {
    SetLastError(ERROR_INVALID_FLAGS);
    return WAIT_FAILED;
  }
  MessageQueue *q = own_queue();
  if (!q) return WAIT_FAILED;
  MsgWait ctx{q, dwWakeMask, (dwFlags & MWMO_INPUTAVAILABLE) != 0};
  WaitRequest request;
  request.count = nCount;
  request.handles = pHandles;
  request.timeout_ms = dwMilliseconds;
  request.alertable = (dwFlags & MWMO_ALERTABLE) != 0;
  request.input_ready = input_arrived;
  if (dwWakeMask & QS_SENDMESSAGE) request.run_sent = run_sent_in_wait;
  request.serve_source = (dwWakeMask & QS_ALLEVENTS) != 0;
  request.ctx = &ctx;
  return wait_for(request);
}

SOR_PLATFORM_API DWORD WINAPI MsgWaitForMultipleObjects(DWORD nCount, const HANDLE *pHandles, BOOL fWaitAll,
                                                        DWORD dwMilliseconds, DWORD dwWakeMask) {
  return MsgWaitForMultipleObjectsEx(nCount, pHandles, dwMilliseconds, dwWakeMask, fWaitAll ? MWMO_WAITALL : 0);
}
