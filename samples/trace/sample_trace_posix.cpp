#include "sample_trace.h"

#include <sorvela/platform.h>

// Our platform layer's debug channel is standard error already.
void SampleTraceWrite(const char *line) { OutputDebugStringA(line); }
