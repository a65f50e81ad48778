/*
 * Formats into a 256-byte stack buffer; vsnprintf bounds the write and keeps the last byte for the
 * terminator.
 */
#include "support/debug_line.h"

#include <cstdarg>
#include <cstdio>

#include <sorvela/platform.h>

void SayOnDebugChannel(const char *format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  OutputDebugStringA(line);
}
