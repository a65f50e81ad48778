// The per-thread buffers of the trace, and the start and the writing out of the whole.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <sorvela/platform.h>

#include "core/code_module.h"
#include "core/trace.h"
#include "core/trace_file.h"
#include "core/trace_record.h"
#include "support/debug_line.h"

namespace trace_internal {
std::atomic<bool> tracing{false};
}  // namespace trace_internal

namespace {

// 2048 records (about 230 KB) a thread before its buffer goes to the file.
constexpr uint32_t kRecordsPerBuffer = 2048;
// How long the writing out at exit waits for a buffer or the file that another thread holds.
constexpr std::chrono::milliseconds kExitPatience{200};
// A thread writing its own full buffer waits as long as it takes: its records are not dropped.
constexpr std::chrono::milliseconds kOwnPatience{std::chrono::hours(1)};

struct TraceBuffer {
  std::mutex writing;               // held by whoever writes this buffer's records out
  std::atomic<uint32_t> filled{0};  // records filled, published by the owner
  uint32_t written = 0;             // records already in the file; under `writing`
  unsigned long tid = 0;
  // Signalled once the owner has ended, which frees the buffer for another thread; null when
  // there was no handle to take, and the buffer stays its thread's. Under the registry lock.
  HANDLE owner = nullptr;
  TraceRecord records[kRecordsPerBuffer];
};

TraceFile traceFile;
unsigned long processId;
std::chrono::steady_clock::time_point traceStart;

// Buffers live as long as the process: a thread ended by force leaves its records to the
// writing out at exit.
std::mutex registryLock;
std::vector<TraceBuffer *> *buffers;
std::set<std::string> *internedFiles;  // under registryLock
std::atomic<uint64_t> lastFlow{0};

// Writes the buffer's records not yet in the file; the caller holds buffer->writing.
void WriteOutLocked(TraceBuffer *buffer, std::chrono::milliseconds patience) {
  const uint32_t filled = buffer->filled.load(std::memory_order_acquire);
  std::string events;
  events.reserve((filled - buffer->written) * 120);
  for (uint32_t i = buffer->written; i < filled; i++) {
    events += ",\n";
    AppendTraceJson(buffer->records[i], processId, buffer->tid, events);
  }
  if (traceFile.Append(events, patience)) buffer->written = filled;
}

void AddRecord(TracePhase phase, TraceCategory category, const char *name, const char *file, uint64_t flow);

bool HasEnded(HANDLE thread) { return thread && WaitForSingleObject(thread, 0) == WAIT_OBJECT_0; }

// A buffer whose thread has ended, or a new one; the caller's thread becomes its owner. Ended
// threads are found by their handles, not by a thread-exit hook: such hooks run under the
// system's loader lock on Windows, and with the threading library's own lock held on some of
// its threads, so a hook that reached either lock could stop a thread's end for good.
TraceBuffer *TakeBuffer() {
  HANDLE self = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, SYNCHRONIZE, FALSE, 0))
    self = nullptr;
  TraceBuffer *taken = nullptr;
  std::unique_lock<std::mutex> writing;
  {
    std::lock_guard<std::mutex> hold(registryLock);
    for (TraceBuffer *buffer : *buffers) {
      if (!HasEnded(buffer->owner)) continue;
      // A thread ended by force while writing keeps its buffer.
      std::unique_lock<std::mutex> lock(buffer->writing, std::try_to_lock);
      if (!lock.owns_lock()) continue;
      CloseHandle(buffer->owner);
      buffer->owner = self;
      taken = buffer;
      writing = std::move(lock);
      break;
    }
    if (!taken) {
      buffers->push_back(new TraceBuffer);
      buffers->back()->owner = self;
      return buffers->back();
    }
  }
  // The ended thread's records go out before the buffer starts again.
  WriteOutLocked(taken, kOwnPatience);
  taken->filled.store(0, std::memory_order_relaxed);
  taken->written = 0;
  return taken;
}

// Plain data only: a thread-local with a destructor would bring back the exit hook above.
thread_local TraceBuffer *tBuffer = nullptr;

TraceBuffer *ThisThreadsBuffer() {
  if (!tBuffer) {
    TraceBuffer *buffer = TakeBuffer();
    buffer->tid = GetCurrentThreadId();
    tBuffer = buffer;
    char name[32];
    snprintf(name, sizeof name, "thread %lu", buffer->tid);
    AddRecord(TracePhase::kThreadName, TraceCategory::kThread, name, nullptr, 0);
  }
  return tBuffer;
}

void AddRecord(TracePhase phase, TraceCategory category, const char *name, const char *file, uint64_t flow) {
  TraceBuffer *buffer = ThisThreadsBuffer();
  uint32_t at = buffer->filled.load(std::memory_order_relaxed);
  if (at == kRecordsPerBuffer) {
    std::lock_guard<std::mutex> hold(buffer->writing);
    WriteOutLocked(buffer, kOwnPatience);
    buffer->filled.store(0, std::memory_order_relaxed);
    buffer->written = 0;
    at = 0;
  }
  TraceRecord &record = buffer->records[at];
  record.nanoseconds =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - traceStart).count();
  record.flow = flow;
  record.file = file;
  record.phase = phase;
  record.category = category;
  if (name) {
    strncpy(record.name, name, sizeof record.name - 1);
    record.name[sizeof record.name - 1] = '\0';
  } else {
    record.name[0] = '\0';
  }
  // release: whoever reads the count sees the record whole.
  buffer->filled.store(at + 1, std::memory_order_release);
}

void WriteOutAtExit() { WriteTraceOut(); }

}  // namespace

// Looked up once per thread and address: handlers repeat.
const char *TraceFileOfCode(const void *code) {
  if (!code) return nullptr;
  struct Entry {
    const void *code;
    const char *file;
  };
  thread_local Entry cache[64];
  Entry &entry = cache[(reinterpret_cast<uintptr_t>(code) >> 4) & 63];
  if (entry.code == code) return entry.file;
  CodeModule module;
  const char *file = FindCodeModule(code, &module) ? TraceInternedFile(module.file) : nullptr;
  entry = {code, file};
  return file;
}

const char *TraceInternedFile(const char *file) {
  if (!file) return nullptr;
  std::lock_guard<std::mutex> hold(registryLock);
  return internedFiles->insert(file).first->c_str();
}

void StartTrace(const char *path) {
  if (!path || !*path) return;
  static std::once_flag once;
  std::call_once(once, [path] {
    std::string reason;
    if (!traceFile.Open(path, &reason)) {
      SayOnDebugChannel("SORVELA_TRACE: %.160s cannot be written (%s); no trace is kept\n", path, reason.c_str());
      return;
    }
    processId = GetCurrentProcessId();
    traceStart = std::chrono::steady_clock::now();
    buffers = new std::vector<TraceBuffer *>;
    internedFiles = new std::set<std::string>;
    std::atexit(WriteOutAtExit);
    trace_internal::tracing.store(true, std::memory_order_release);
    TraceThreadName("main thread");
  });
}

void WriteTraceOut() {
  if (!trace_internal::tracing.load(std::memory_order_acquire)) return;
  std::vector<TraceBuffer *> all;
  {
    std::unique_lock<std::mutex> hold(registryLock, std::try_to_lock);
    // A thread stopped inside the registry (a forced end) must not stop the writing out.
    if (!hold.owns_lock()) return;
    all = *buffers;
  }
  for (TraceBuffer *buffer : all) {
    std::unique_lock<std::mutex> hold(buffer->writing, std::defer_lock);
    if (LockWithin(hold, kExitPatience)) WriteOutLocked(buffer, kExitPatience);
  }
}

void WriteThisThreadsTrace() {
  TraceBuffer *buffer = ThisThreadsBuffer();
  std::lock_guard<std::mutex> hold(buffer->writing);
  WriteOutLocked(buffer, kOwnPatience);
}

void TraceBegin(TraceCategory category, const char *name, const char *file) {
  AddRecord(TracePhase::kBegin, category, name, file, 0);
}

void TraceEnds(unsigned count) {
  while (count-- > 0) AddRecord(TracePhase::kEnd, TraceCategory::kThread, nullptr, nullptr, 0);
}

void TraceInstant(TraceCategory category, const char *name) {
  AddRecord(TracePhase::kInstant, category, name, nullptr, 0);
}

void TraceThreadName(const char *name) { AddRecord(TracePhase::kThreadName, TraceCategory::kThread, name, nullptr, 0); }

uint64_t NewTraceFlow() { return lastFlow.fetch_add(1, std::memory_order_relaxed) + 1; }

void TraceFlowOut(uint64_t flow) { AddRecord(TracePhase::kFlowOut, TraceCategory::kHandOver, nullptr, nullptr, flow); }

void TraceFlowIn(uint64_t flow) { AddRecord(TracePhase::kFlowIn, TraceCategory::kHandOver, nullptr, nullptr, flow); }
