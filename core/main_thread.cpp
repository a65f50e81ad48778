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
std::atomic<bool> wakeUpPosted{false};
std::atomic<bool> inIdleWait{false};

const WCHAR kWakeUpWindowClass[] = SOR_W("SorvelaWakeUpWindow");

// Message 0 to the wake-up window: runs the requests queued so far.
void RunQueuedRequests() {
  // Cleared first: a request queued from here on either runs below or posts anew.
  wakeUpPosted.store(false);
  SleepEx(0, TRUE);
}

LRESULT CALLBACK WakeUpWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NULL)
    RunQueuedRequests();
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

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

void CreateWakeUpWindow() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW wc = {};
  wc.lpfnWndProc = WakeUpWindowProc;
  wc.hInstance = instance;
  wc.lpszClassName = kWakeUpWindowClass;
  RegisterClassW(&wc);
  hAPCWindow = CreateWindowExW(0, kWakeUpWindowClass, kWakeUpWindowClass, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               instance, nullptr);
}

void DestroyWakeUpWindow() {
  HWND window = hAPCWindow;
  hAPCWindow = nullptr;
  if (window)
    DestroyWindow(window);
  UnregisterClassW(kWakeUpWindowClass, GetModuleHandleW(nullptr));
}

bool MainThreadServesRequests() { return serving.load(); }

bool IsMainThread() { return GetCurrentThreadId() == mainThreadId; }

bool QueueToMainThread(PAPCFUNC fn, ULONG_PTR arg) {
  std::lock_guard<std::mutex> hold(requestLock);
  if (!serving.load() || !QueueUserAPC(fn, hMainThread, arg))
    return false;
  // Wakes a main thread that is busy with messages; one pending post serves every request.
  if (hAPCWindow && !inIdleWait.load() && !wakeUpPosted.exchange(true) && !PostMessageW(hAPCWindow, 0, 0, 0))
    wakeUpPosted.store(false);
  return true;
}

void BeginIdleWait() { inIdleWait.store(true); }

void EndIdleWait() {
  inIdleWait.store(false);
  SleepEx(0, TRUE);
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
