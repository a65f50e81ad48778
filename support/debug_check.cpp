#include "support/debug_check.h"

#include <cstdio>
#include <cstdlib>

#include <sorvela/platform.h>

void BrokenRule(const char *rule, const char *file, int line) {
  char text[320];
  snprintf(text, sizeof text, "broken rule: %s (%s:%d)\n", rule, file, line);
  OutputDebugStringA(text);
  // Also straight to standard error: on Windows the debug channel may have no reader.
  fputs(text, stderr);
  fflush(stderr);
  abort();
}
