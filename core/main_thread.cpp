#include "core/main_thread.h"

#include <atomic>
#include <mutex>

DWORD mainThreadId;
HANDLE hMainThread;
HWND hAPCWindow;

namespace {

// Held across "still serving? then queue" and across the switch-off, so that nothing is
// queued once StopMainThreadRequests has run the pending requests.
std::mutex requestLock;
std::atomic<bool> serving{false};

} // namespace

void StartMainThreadRequests() {
  std::lock_guard<std::mutex> hold(requestLock);
  serving.store(true);
}

void StopMainThreadRequests() {
  {
    std::lock_guard<std::mutex> hold(requestLock);
    serving.store(false);
  }
  // Every request queued before the switch-off runs now and answers its failure result.
  SleepEx(0, TRUE);
}

bool MainThreadServesRequests() { return serving.load(); }

bool IsMainThread() { return GetCurrentThreadId() == mainThreadId; }

bool QueueToMainThread(PAPCFUNC fn, ULONG_PTR arg) {
  std::lock_guard<std::mutex> hold(requestLock);
  if (!serving.load() || !QueueUserAPC(fn, hMainThread, arg))
    return false;
  // Wakes a main thread that is busy with messages, so it reaches its alertable wait soon.
  if (hAPCWindow)
    PostMessageW(hAPCWindow, 0, 0, 0);
  return true;
}

bool RunOnMainThread(PAPCFUNC routine, ULONG_PTR item, HANDLE *doneEvent) {
  *doneEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!*doneEvent)
    return false;
  const bool queued = QueueToMainThread(routine, item);
  if (queued)
    WaitForSingleObject(*doneEvent, INFINITE);
  CloseHandle(*doneEvent);
  return queued;
}
