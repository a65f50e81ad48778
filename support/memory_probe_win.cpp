#include "support/memory_probe.h"

#include <sorvela/platform.h>

bool CopyFromProbedMemory(void *target, const void *source, size_t size) {
  // The kernel does the reading: an unreadable address makes the call fail, not fault.
  SIZE_T copied = 0;
  return ReadProcessMemory(GetCurrentProcess(), source, target, size, &copied) && copied == size;
}
