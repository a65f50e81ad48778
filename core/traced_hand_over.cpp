#include "core/traced_hand_over.h"

#include <cstdio>

#include "core/main_thread.h"
#include "core/trace.h"

namespace {

struct TracedRequest {
  PAPCFUNC routine;
  ULONG_PTR item;
  uint64_t there;
  uint64_t back;
  unsigned long asker;
  HANDLE recorded;  // set once the main thread's side is in the trace
};

void WINAPI RunTracedRequest(ULONG_PTR param) {
  // The request's routine lets its asker go; the asker's frame, this request included, stays
  // until `recorded` is set.
  auto *request = reinterpret_cast<TracedRequest *>(param);
  char name[48];
  snprintf(name, sizeof name, "request of thread %lu", request->asker);
  TraceBegin(TraceCategory::kHandOver, name, nullptr);
  TraceFlowIn(request->there);
  request->routine(request->item);
  TraceFlowOut(request->back);
  TraceEnds(1);
  SetEvent(request->recorded);
}

}  // namespace

bool RunTracedOnMainThread(PAPCFUNC routine, ULONG_PTR item) {
  TracedRequest request{routine,
                        item,
                        NewTraceFlow(),
                        NewTraceFlow(),
                        GetCurrentThreadId(),
                        CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  if (!request.recorded) return false;
  TraceBegin(TraceCategory::kHandOver, "wait for the main thread", nullptr);
  TraceFlowOut(request.there);
  const bool queued = QueueToMainThread(RunTracedRequest, reinterpret_cast<ULONG_PTR>(&request));
  if (queued) {
    WaitForSingleObject(request.recorded, INFINITE);
    TraceFlowIn(request.back);
  }
  TraceEnds(1);
  CloseHandle(request.recorded);
  return queued;
}

uint64_t TraceQueuedCallSent() {
  const uint64_t flow = NewTraceFlow();
  TraceBegin(TraceCategory::kHandOver, "queue a call for the main thread", nullptr);
  TraceFlowOut(flow);
  TraceEnds(1);
  return flow;
}
