#include "core/contained_call.h"

#include <cstdio>

#include "support/debug_line.h"

void SayContained(const char *what, const PluginCall &failedCall, DWORD faultCode, const char *exceptionText,
                  const char *consequence) {
  char who[300];
  if (failedCall.kind != PluginCallKind::None)
    DescribePluginCall(failedCall, who, sizeof who);
  else
    snprintf(who, sizeof who, "%s \"%.120s\"", what, failedCall.name ? failedCall.name : "");
  char failure[160] = "threw an exception";
  if (faultCode)
    snprintf(failure, sizeof failure, "raised exception 0x%08lX", static_cast<unsigned long>(faultCode));
  else if (exceptionText && *exceptionText)
    snprintf(failure, sizeof failure, "threw an exception (%.120s)", exceptionText);
  SayOnDebugChannel("%s %s; %s\n", who, failure, consequence);
}
