#include "core/thread_end_watch.h"

#include "core/core_section.h"

// pthread_exit unwinds the thread's stack through every scope of the core, which let go of what
// they hold themselves: there is nothing to run at the thread's end.
void WatchThreadEnd(const ThreadEndSteps *) { tCoreSection.endWatched = true; }

void WatchOwnThreadEnd() { tCoreSection.endWatched = true; }
