// One entry of a thread's trace buffer, kept as it happened and turned into JSON only when the
// buffer is written out.
#pragma once

#include <cstdint>

#include "core/trace.h"

enum class TracePhase : char {
  kBegin = 'B',
  kEnd = 'E',
  kInstant = 'i',
  kFlowOut = 's',
  kFlowIn = 'f',
  kThreadName = 'M',
};

struct TraceRecord {
  static constexpr unsigned kNameBytes = 80;  // longer names are cut

  int64_t nanoseconds;  // since the trace started
  uint64_t flow;        // flows only
  const char *file;     // module file of the handler, interned for the process's life; or null
  TracePhase phase;
  TraceCategory category;
  char name[kNameBytes];
};

// Appends `record` of thread `tid` in process `pid` to `out` as one JSON object.
void AppendTraceJson(const TraceRecord &record, unsigned long pid, unsigned long tid, std::string &out);
