/*
 * Words the debug lines for plug-in code that RunContained saw fail. Both reports name the culprit
 * the same way, then add how it ended and the caller's consequence.
 */
#include "core/contained_call.h"

#include <cstdio>

#include "core/main_thread_end.h"
#include "support/debug_line.h"

namespace {

void DescribeFailedCall(const char *what, const PluginCall &failedCall, char *who, size_t size) {
  // The kind is still None when the body failed before entering a plug-in call; then only the
  // caller's words and the name can tell which it was.
  if (failedCall.kind != PluginCallKind::None)
    DescribePluginCall(failedCall, who, size);
  else
    snprintf(who, size, "%s \"%.120s\"", what, failedCall.name ? failedCall.name : "");
}

}  // namespace

void SayEndedMainThread(const char *what, const PluginCall &failedCall, const char *consequence) {
  char who[300];
  DescribeFailedCall(what, failedCall, who, sizeof who);
  SayOnDebugChannel("%s ended the main thread (pthread_exit); %s, and the host ends in order\n", who, consequence);
  NoteMainThreadEndSaid();
}

void SayContained(const char *what, const PluginCall &failedCall, DWORD faultCode, const char *exceptionText,
                  const char *consequence) {
  char who[300];
  DescribeFailedCall(what, failedCall, who, sizeof who);
  char failure[160] = "threw an exception";
  // A fault code outranks exception text: 0xC0000005 gives "raised exception 0xC0000005". With
  // neither, the general wording above stays.
  if (faultCode)
    snprintf(failure, sizeof failure, "raised exception 0x%08lX", static_cast<unsigned long>(faultCode));
  else if (exceptionText && *exceptionText)
    snprintf(failure, sizeof failure, "threw an exception (%.120s)", exceptionText);
  SayOnDebugChannel("%s %s; %s\n", who, failure, consequence);
}
