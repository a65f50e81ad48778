#include "system/thread_end_guard.h"

ThreadEndGuard::ThreadEndGuard(const ThreadEndSteps &steps) : steps_(steps) { WatchThreadEnd(&steps); }

// Come back through the guard (returned, or unwound by pthread_exit): the thread's end has
// nothing left to do but leave.
ThreadEndGuard::~ThreadEndGuard() {
  WatchThreadEnd(nullptr);
  steps_.leave();
}
