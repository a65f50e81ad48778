// A last bound on the process's end. A thread ended by force inside the C library (malloc or
// free, say) may leave that library's locks held for good, and whatever runs after it (the
// core's stop, the C library's own exit) may then block on them for ever. Armed before such an
// end, while the heap is still sound, the bound ends the process with exit code 0 once `ms`
// have passed, writing `line` to standard error and the debug output channel first. Where the
// process's exit ends the bound's thread before the libraries' exit-time code runs (Windows),
// the exit ends the process at once instead, leaving that code and the memory to the system.
#pragma once

#include <sorvela/platform.h>

// Only the first call arms; later ones change nothing. Takes no C-heap memory once armed.
void BoundTheProcessEnd(DWORD ms, const char *line);
