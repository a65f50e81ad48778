#include <charconv>
#include <string>

#include "core/trace_record.h"
#include "support/json_text.h"

namespace {

const char *CategoryName(TraceCategory category) {
  switch (category) {
    case TraceCategory::kService:
      return "service";
    case TraceCategory::kWaitTableService:
      return "wait-table service";
    case TraceCategory::kEvent:
      return "event";
    case TraceCategory::kSubscriber:
      return "subscriber";
    case TraceCategory::kQueuedCall:
      return "queued call";
    case TraceCategory::kLoad:
      return "load";
    case TraceCategory::kModuleStart:
      return "module start";
    case TraceCategory::kThreadFunction:
      return "thread function";
    case TraceCategory::kHandOver:
      return "hand-over";
    case TraceCategory::kThread:
      return "thread";
    case TraceCategory::kIdle:
      return "idle";
    case TraceCategory::kWaitTable:
      return "wait table";
    case TraceCategory::kNotifyLockWait:
      return "notify lock wait";
  }
  return "host";
}

void AppendNumber(unsigned long long value, std::string &out) {
  char digits[24];
  const char *end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, static_cast<size_t>(end - digits));
}

}  // namespace

// By hand rather than with printf: a traced run writes millions of these.
void AppendTraceJson(const TraceRecord &record, unsigned long pid, unsigned long tid, std::string &out) {
  out += "{\"ph\":\"";
  out += static_cast<char>(record.phase);
  out += "\",\"pid\":";
  AppendNumber(pid, out);
  out += ",\"tid\":";
  AppendNumber(tid, out);
  // Microseconds, the format's unit, to the nanosecond.
  const auto nanoseconds = static_cast<unsigned long long>(record.nanoseconds);
  const unsigned fraction = static_cast<unsigned>(nanoseconds % 1000);
  out += ",\"ts\":";
  AppendNumber(nanoseconds / 1000, out);
  out += '.';
  out += static_cast<char>('0' + fraction / 100);
  out += static_cast<char>('0' + fraction / 10 % 10);
  out += static_cast<char>('0' + fraction % 10);
  switch (record.phase) {
    case TracePhase::kEnd:
      break;
    case TracePhase::kThreadName:
      out += ",\"name\":\"thread_name\",\"args\":{\"name\":";
      AppendJsonString(record.name, out);
      out += '}';
      break;
    case TracePhase::kFlowOut:
    case TracePhase::kFlowIn:
      // Both ends bind to the slice they are inside of.
      out += ",\"name\":\"hand-over\",\"cat\":\"hand-over\",\"bp\":\"e\",\"id\":";
      AppendNumber(record.flow, out);
      break;
    case TracePhase::kInstant:
    case TracePhase::kBegin:
      out += ",\"name\":";
      AppendJsonString(record.name, out);
      out += ",\"cat\":";
      AppendJsonString(CategoryName(record.category), out);
      if (record.phase == TracePhase::kInstant) out += ",\"s\":\"t\"";
      if (record.file) {
        out += ",\"args\":{\"file\":";
        AppendJsonString(record.file, out);
        out += '}';
      }
      break;
  }
  out += '}';
}
