#include "debug_mirror.h"

// Our platform layer writes the debug channel to standard error already.
void MirrorDebugOutput() {}
