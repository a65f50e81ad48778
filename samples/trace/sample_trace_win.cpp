#include "sample_trace.h"

#include <sorvela/platform.h>

#include <cstdio>

// A debugger sees the line; standard error carries it to whoever started the host (tests).
void SampleTraceWrite(const char *line) {
  OutputDebugStringA(line);
  std::fprintf(stderr, "%s\n", line);
  std::fflush(stderr);
}
