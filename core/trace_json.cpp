#include <charconv>
#include <cstdio>
#include <string>

#include "core/trace_record.h"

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

// Length of the well-formed UTF-8 sequence at `text`, or 0: names come from plug-ins, and a
// byte that is not UTF-8 would make the whole file unreadable.
size_t Utf8Sequence(const unsigned char *text) {
  const unsigned char lead = text[0];
  size_t length;
  unsigned minimum;
  unsigned code;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, minimum = 0x80, code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, minimum = 0x800, code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, minimum = 0x10000, code = lead & 0x07;
  } else {
    return 0;
  }
  for (size_t i = 1; i < length; i++) {
    if ((text[i] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (text[i] & 0x3F);
  }
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

void AppendString(const char *text, std::string &out) {
  out += '"';
  const auto *at = reinterpret_cast<const unsigned char *>(text);
  while (*at) {
    const unsigned char c = *at;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      at++;
    } else if (c < 0x20) {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
      at++;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      at++;
    } else if (const size_t length = Utf8Sequence(at)) {
      out.append(reinterpret_cast<const char *>(at), length);
      at += length;
    } else {
      out += "\\ufffd";
      at++;
    }
  }
  out += '"';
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
      AppendString(record.name, out);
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
      AppendString(record.name, out);
      out += ",\"cat\":";
      AppendString(CategoryName(record.category), out);
      if (record.phase == TracePhase::kInstant) out += ",\"s\":\"t\"";
      if (record.file) {
        out += ",\"args\":{\"file\":";
        AppendString(record.file, out);
        out += '}';
      }
      break;
  }
  out += '}';
}
