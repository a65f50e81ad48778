/*
 * Builds each report in a fixed stack buffer, prefix first and detail after it, cutting whatever
 * does not fit.
 */
#include "sample_trace.h"

#include <sorvela/platform.h>

#include <cstdarg>
#include <cstdio>

void SampleTrace(const char *source, const char *event, const char *detailFormat, ...) {
  char line[1024];
  int used = std::snprintf(line, sizeof line, "sample %s %s tid=%lu", source, event,
                           static_cast<unsigned long>(GetCurrentThreadId()));
  // snprintf returns the length it wanted, so a cut prefix fails this test and gets no detail.
  if (detailFormat != nullptr && used > 0 && static_cast<size_t>(used) + 1 < sizeof line) {
    line[used++] = ' ';
    va_list args;
    va_start(args, detailFormat);
    std::vsnprintf(line + used, sizeof line - used, detailFormat, args);
    va_end(args);
  }
  OutputDebugStringA(line);
}
