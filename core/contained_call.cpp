/*
 * Builds the single debug line for a failure that ContainedCall stopped.
 */
#include "core/contained_call.h"

#include <cstdio>

#include "support/debug_line.h"

void SayContained(const char *what, const char *name, DWORD faultCode, const char *consequence) {
  char failure[40] = "threw an exception";
  // Needs 19 characters, 8 hex digits and the terminator: 28 of 40 bytes.
  if (faultCode) snprintf(failure, sizeof failure, "raised exception 0x%08lX", static_cast<unsigned long>(faultCode));
  // A null name prints as empty quotes; a longer one is cut at 120 bytes.
  SayOnDebugChannel("%s \"%.120s\" %s; %s\n", what, name ? name : "", failure, consequence);
}
