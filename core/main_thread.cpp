#include "core/main_thread.h"

#include "core/contained_call.h"
#include "core/core_section.h"
#include "core/main_thread_watch.h"
#include "core/plugin_call.h"
#include "core/spin_wait.h"
#include "core/traced_hand_over.h"
#include "platform/injectable/injectable_calls.h"
#include "support/debug_line.h"
#include "support/guarded_alloc.h"

#include <atomic>
#include <cstdio>
#include <mutex>

DWORD mainThreadId;
HANDLE hMainThread;
HWND hWakeUpWindow;

namespace {

// Held across "still serving? then queue" and across the switch-off, so that nothing is
// queued once StopMainThreadRequests has run the pending requests.
std::mutex requestLock;
std::atomic<bool> serving{false};
std::atomic<bool> wakeUpPosted{false};
std::atomic<bool> inIdleWait{false};
// Counts each request twice under the request lock, before it is queued and after, so it is odd
// while one is being queued. The main thread's spin ends at an even count it has not seen: a
// request fully queued. Counted only after the queueing, a request that the main thread ran
// before its caller counted it (the wake-up handing it the processor at once) would end the
// next spin for nothing, and the main thread would sleep just before the next request.
std::atomic<uint32_t> requestsQueued{0};
// The main thread's: whether its last idle wait ran requests, what it saw queued when it began
// it, and how it spins for the next request.
bool lastIdleWaitRan = false;
uint32_t queuedAtIdleWait = 0;
SpinWait mainThreadSpin;
// Each caller's, for the answers to its blocking requests.
thread_local SpinWait tReplySpin;

const WCHAR kWakeUpWindowClass[] = SOR_W("SorvelaWakeUpWindow");

// Message 0 to the wake-up window: runs the requests queued so far.
void RunQueuedRequests() {
  // Cleared first: a request queued from here on either runs below or posts anew.
  wakeUpPosted.store(false);
  SleepEx(0, TRUE);
}

LRESULT CALLBACK WakeUpWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NULL) RunQueuedRequests();
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace

void StartMainThreadRequests() {
  std::lock_guard<std::mutex> hold(requestLock);
  // A stopped core may leave a post that its window never received, or an idle wait that never
  // ended; either would keep this run's requests from ever posting.
  wakeUpPosted.store(false);
  inIdleWait.store(false);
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
  hWakeUpWindow = injectable::CreateWindowExW(0, kWakeUpWindowClass, kWakeUpWindowClass, 0, 0, 0, 0, 0, HWND_MESSAGE,
                                              nullptr, instance, nullptr);
  if (!hWakeUpWindow)
    SayOnDebugChannel("no wake-up window (error %lu): requests to the main thread wait for its idle pass\n",
                      static_cast<unsigned long>(GetLastError()));
}

void DestroyWakeUpWindow() {
  HWND window = hWakeUpWindow;
  hWakeUpWindow = nullptr;
  if (window) DestroyWindow(window);
  UnregisterClassW(kWakeUpWindowClass, GetModuleHandleW(nullptr));
}

bool MainThreadServesRequests() { return serving.load(); }

bool QueueToMainThread(PAPCFUNC fn, ULONG_PTR arg) {
  CoreSection section;  // ended under the lock, the thread would keep it for ever
  std::lock_guard<std::mutex> hold(requestLock);
  if (!serving.load()) return false;
  requestsQueued.fetch_add(1, std::memory_order_relaxed);
  const bool queued = injectable::QueueUserAPC(fn, hMainThread, arg);
  requestsQueued.fetch_add(1, std::memory_order_release);
  if (!queued) {
    SayOnDebugChannel("a call to the main thread could not be queued (error %lu): it answers its failure result\n",
                      static_cast<unsigned long>(GetLastError()));
    return false;
  }
  // Wakes a main thread that is busy with messages; one pending post serves every request.
  if (hWakeUpWindow && !inIdleWait.load() && !wakeUpPosted.exchange(true) &&
      !injectable::PostMessageW(hWakeUpWindow, 0, 0, 0))
    wakeUpPosted.store(false);
  return true;
}

namespace {

struct QueuedCall {
  SOR_ASYNCFUNC func;
  void *arg;
  uint64_t traceFlow;  // 0 when untraced
};

void WINAPI RunQueuedCall(ULONG_PTR dwParam) {
  QueuedCall call = *reinterpret_cast<QueuedCall *>(dwParam);
  sor_free(reinterpret_cast<void *>(dwParam));
  char name[32];
  auto nameOf = [&] {
    snprintf(name, sizeof name, "%p", reinterpret_cast<void *>(call.func));
    return name;
  };
  ContainedCall("queued call", nameOf, 0, "the main thread goes on", [&call] {
    PluginCallScope running(PluginCallKind::QueuedCall, nullptr, reinterpret_cast<const void *>(call.func));
    if (call.traceFlow) TraceFlowIn(call.traceFlow);
    call.func(call.arg);
    return 0;
  });
}

}  // namespace

bool QueueCallToMainThread(SOR_ASYNCFUNC func, void *arg) {
  CoreSection section;  // also across the allocator's locks
  // Allocated before the request lock, which guards nothing but the queueing.
  auto *call = static_cast<QueuedCall *>(sor_alloc(sizeof(QueuedCall)));
  if (!call) return false;
  *call = {func, arg, TraceOn() ? TraceQueuedCallSent() : 0};
  if (QueueToMainThread(RunQueuedCall, reinterpret_cast<ULONG_PTR>(call))) return true;
  sor_free(call);
  return false;
}

void BeginIdleWait() {
  inIdleWait.store(true);
  MainThreadGoesIdle();
  // Requests queued before this read run in the wait that follows.
  if (lastIdleWaitRan)
    mainThreadSpin.Until([] {
      const uint32_t queued = requestsQueued.load(std::memory_order_acquire);
      return queued % 2 == 0 && queued != queuedAtIdleWait;
    });
  queuedAtIdleWait = requestsQueued.load(std::memory_order_acquire);
}

void EndIdleWait(bool ranRequests) {
  lastIdleWaitRan = ranRequests;
  inIdleWait.store(false);
  MainThreadWakes();
  SleepEx(0, TRUE);
}

namespace {

void WaitForAnswer(MainThreadReply *reply) {
  if (tReplySpin.Until([reply] { return reply->state.load(std::memory_order_acquire) == MainThreadReply::kAnswered; }))
    return;
  LONG waiting = MainThreadReply::kWaiting;
  if (reply->state.compare_exchange_strong(waiting, MainThreadReply::kSleeping, std::memory_order_acq_rel))
    WaitForSingleObject(reply->doneEvent, INFINITE);
}

}  // namespace

bool RunOnMainThread(PAPCFUNC routine, ULONG_PTR item, MainThreadReply *reply) {
  // The item lives in this thread's frame and the main thread writes to it until it answers:
  // a forced end waits until the request has run (the main thread serves requests in every
  // wait of its shutdown, and answers the pending ones when the core stops).
  CoreSection request;
  // Made before the request is queued, so that a caller that cannot sleep leaves nothing queued.
  reply->doneEvent = injectable::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!reply->doneEvent) {
    SayOnDebugChannel("a call to the main thread has no event to wait on (error %lu): it answers its failure result\n",
                      static_cast<unsigned long>(GetLastError()));
    return false;
  }
  bool queued;
  if (TraceOn()) {
    queued = RunTracedOnMainThread(routine, item);
  } else {
    queued = QueueToMainThread(routine, item);
    if (queued) WaitForAnswer(reply);
  }
  CloseHandle(reply->doneEvent);
  return queued;
}

namespace {

void AnswerAfterFault(void *reply) {
  ForgetInnermostHeld();
  AnswerMainThreadRequest(static_cast<MainThreadReply *>(reply));
}

void AnswerForEndedThread(void *reply, DWORD) { AnswerMainThreadRequest(static_cast<MainThreadReply *>(reply)); }

}  // namespace

const HoldRelease kAnswerOnLeaving{AnswerAfterFault, AnswerForEndedThread};

void AnswerMainThreadRequest(MainThreadReply *reply) {
  // A caller still spinning reads the state and leaves; one that sleeps waits for its event,
  // so the item is still there to read the event from.
  if (reply->state.exchange(MainThreadReply::kAnswered, std::memory_order_acq_rel) == MainThreadReply::kSleeping)
    SetEvent(reply->doneEvent);
}
