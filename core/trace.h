// The trace that SORVELA_TRACE=FILE asks for: what runs, in the trace-event JSON format that
// trace viewers open. Each thread fills a buffer of its own; a full buffer is written by its
// thread, the rest at exit (WriteTraceOut). The file is valid JSON after every write, so a
// host that ends by force leaves a readable trace of everything written until then.
//
// Off, every entry point below is behind TraceOn(), one predictable branch.
#pragma once

#include <atomic>
#include <cstdint>

enum class TraceCategory : unsigned char {
  kService,
  kWaitTableService,
  kEvent,
  kSubscriber,
  kQueuedCall,
  kLoad,
  kModuleStart,
  kThreadFunction,
  kHandOver,
  kThread,
  kIdle,
  kWaitTable,
  kNotifyLockWait,
};

namespace trace_internal {
extern std::atomic<bool> tracing;
}  // namespace trace_internal

inline bool TraceOn() { return __builtin_expect(trace_internal::tracing.load(std::memory_order_relaxed), 0); }

// Starts the trace into the file at `path` (SORVELA_TRACE), once per process; a path that
// cannot be written gets a line and no trace.
void StartTrace(const char *path);
// Writes every buffer's records to the file. Bounded: a buffer that another thread is writing
// out and does not let go of within a short wait is left out, so that a forced exit never
// hangs here. Safe to call more than once; the trace goes on after it.
void WriteTraceOut();

// Writes this thread's records so far, for a thread about to end (its buffer waits otherwise
// for the next thread that takes it, or the exit).
void WriteThisThreadsTrace();

// A slice on this thread. `name` is copied (cut at 79 bytes); `file`, the plug-in file the slice
// names, must last as long as the process (TraceFileOfCode, TraceInternedFile), or be null.
void TraceBegin(TraceCategory category, const char *name, const char *file);
// Ends the `count` innermost slices of this thread.
void TraceEnds(unsigned count);
// The module file that holds `code`, relative to the program's folder, or null.
const char *TraceFileOfCode(const void *code);
// A copy of `file` that lasts as long as the process.
const char *TraceInternedFile(const char *file);
// A moment on this thread: a thread that starts or ends, a wait-table wake-up.
void TraceInstant(TraceCategory category, const char *name);
// Names this thread in the viewer.
void TraceThreadName(const char *name);

// A flow from a slice of one thread to a slice of another: the id is made by the sending side,
// which marks its end inside its open slice (TraceFlowOut); the receiving side marks its end
// inside a slice of its own (TraceFlowIn).
uint64_t NewTraceFlow();
void TraceFlowOut(uint64_t flow);
void TraceFlowIn(uint64_t flow);
