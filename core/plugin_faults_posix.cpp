#include "core/plugin_faults.h"

// A fault here is a signal; resuming from it is not sound, so it is left to end the process.
bool CallCatchingFaults(int (*body)(void *), void *context, int *result, DWORD *) {
  *result = body(context);
  return true;
}
