// Reading memory that may not be readable, without faulting: the kernel does the reading.
// One implementation per platform (memory_probe_posix.cpp, memory_probe_win.cpp).
#ifndef SORVELA_SUPPORT_MEMORY_PROBE_H
#define SORVELA_SUPPORT_MEMORY_PROBE_H

#include <cstddef>

// Copies `size` bytes from `source` to `target`; false, with `target` undefined, when any of
// the source bytes cannot be read.
bool CopyFromProbedMemory(void *target, const void *source, size_t size);

#endif
