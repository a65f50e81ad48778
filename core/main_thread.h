// The main (UI) thread's identity and the one way of handing it a request.
//
// Requests are asynchronous procedure calls queued to the main thread; they run there, in
// queueing order, whenever it waits alertably. A main thread busy with messages is woken by
// message 0 posted to hWakeUpWindow (when set), whose procedure runs the queued requests. At most
// one such post is pending, and none is made while the main thread sits in its idle wait (the
// queued call wakes it there), so a steady stream of requests cannot keep the message queue
// from ever emptying, which would starve the idle pass and the wait table.
//
// No caller may be left waiting for ever: once the core stops, StopMainThreadRequests refuses
// new requests and runs the pending ones, whose routines then answer their failure result
// (MainThreadServesRequests() is false) instead of calling anything.
#ifndef SORVELA_CORE_MAIN_THREAD_H
#define SORVELA_CORE_MAIN_THREAD_H

#include <sorvela/core.h>

#include <atomic>

#include "core/core_section.h"

extern DWORD mainThreadId;  // the thread that started the core
extern HANDLE hMainThread;  // that thread, with THREAD_SET_CONTEXT, for QueueUserAPC
// Woken by the post after each request. Set it before StartMainThreadRequests and clear it only
// after StopMainThreadRequests: it is read under the request lock while requests are served.
extern HWND hWakeUpWindow;

// Core start, after mainThreadId and hMainThread are set: requests are served from now on.
void StartMainThreadRequests();
// Core stop, first of all and on the main thread: refuses new requests, then runs the pending
// ones once so that every waiting caller receives its failure result.
void StopMainThreadRequests();
bool MainThreadServesRequests();
// Inline: every call and notification asks it first.
inline bool IsMainThread() { return GetCurrentThreadId() == mainThreadId; }

// Core start and stop, on the main thread: create and destroy the message-only wake-up window
// and publish it in hWakeUpWindow. Without the window (its creation failed, which a line says)
// requests wait for the main thread's next idle pass.
void CreateWakeUpWindow();
void DestroyWakeUpWindow();

// The idle wait, on the main thread: requests need no wake-up post while it lasts. When the
// last idle wait ran requests, the begin spins briefly for the next one before the caller
// sleeps (an idle main thread with nothing coming never spins). The end runs a request queued
// just as the wait returned, which no post announced; `ranRequests` says whether the wait did.
void BeginIdleWait();
void EndIdleWait(bool ranRequests);

// Queues fn(arg) to the main thread and wakes it. False when requests are no longer served
// or the queueing failed; fn is then never run.
bool QueueToMainThread(PAPCFUNC fn, ULONG_PTR arg);

// Queues func(arg), an APC-form function of a plug-in, to the main thread; whatever it throws
// stays there. False when it could not be queued (func is then never run).
bool QueueCallToMainThread(SOR_ASYNCFUNC func, void *arg);

// How the caller of a blocking request learns that it has run. The caller spins briefly for the
// answer and only then sleeps on the request's event, which the answer sets for a sleeper.
struct MainThreadReply {
  static constexpr LONG kWaiting = 0, kSleeping = 1, kAnswered = 2;
  std::atomic<LONG> state{kWaiting};
  HANDLE doneEvent = nullptr;  // auto-reset, made by RunOnMainThread
};

// A blocking request: creates reply->doneEvent, queues routine(item), waits until the routine
// has answered `reply` with AnswerMainThreadRequest, which must be its last access to the item,
// and closes the event. False, with nothing left queued, when the event cannot be created or
// the request cannot be queued.
bool RunOnMainThread(PAPCFUNC routine, ULONG_PTR item, MainThreadReply *reply);
void AnswerMainThreadRequest(MainThreadReply *reply);

// The main thread's side of such a request: answers it as the routine leaves, also when plug-in
// code ends the main thread inside it, so the waiting caller always gets its answer (the failure
// result it started with, when none was stored). pthread_exit unwinds through here; ExitThread
// unwinds nothing, and the main thread's end answers what it still holds (core_section.h).
extern const HoldRelease kAnswerOnLeaving;

class AnswerOnLeaving {
 public:
  explicit AnswerOnLeaving(MainThreadReply *reply) : reply_(reply) { KeepHeld(&kAnswerOnLeaving, reply); }
  ~AnswerOnLeaving() {
    ForgetInnermostHeld();
    AnswerMainThreadRequest(reply_);
  }
  AnswerOnLeaving(const AnswerOnLeaving &) = delete;
  AnswerOnLeaving &operator=(const AnswerOnLeaving &) = delete;

 private:
  MainThreadReply *reply_;
};

#endif
