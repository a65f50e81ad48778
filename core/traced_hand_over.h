// A request handed to the main thread, as the trace shows it: a slice on the asking thread while
// it waits and one on the main thread while the request runs, with a flow each way between them.
#pragma once

#include <sorvela/platform.h>

#include <cstdint>

// Queues routine(item) to the main thread and waits until it has run and its slices are
// recorded; false when it could not be queued.
bool RunTracedOnMainThread(PAPCFUNC routine, ULONG_PTR item);
// The asking side of a call queued without waiting: the flow to the main thread's slice that
// runs it (TraceFlowIn there).
uint64_t TraceQueuedCallSent();
