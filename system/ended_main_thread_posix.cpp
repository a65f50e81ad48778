#include "system/ended_main_thread.h"

// pthread_exit unwinds to main(): nothing is left for the thread's end to do.
void WatchMainThreadEnd() {}

void UnwatchMainThreadEnd() {}
