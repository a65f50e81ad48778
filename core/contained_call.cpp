#include "core/contained_call.h"

#include <cstdio>

#include "support/debug_line.h"

void SayContained(const char *what, const char *name, DWORD faultCode, const char *exceptionText,
                  const char *consequence) {
  char failure[160] = "threw an exception";
  if (faultCode)
    snprintf(failure, sizeof failure, "raised exception 0x%08lX", static_cast<unsigned long>(faultCode));
  else if (exceptionText && *exceptionText)
    snprintf(failure, sizeof failure, "threw an exception (%.120s)", exceptionText);
  SayOnDebugChannel("%s \"%.120s\" %s; %s\n", what, name ? name : "", failure, consequence);
}
