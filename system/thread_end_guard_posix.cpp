#include "system/thread_end_guard.h"

// A thread's own end (pthread_exit) unwinds its stack, and with it every scope and this guard.
ThreadEndGuard::ThreadEndGuard(const ThreadEndSteps &steps) : steps_(steps) {}

ThreadEndGuard::~ThreadEndGuard() { steps_.leave(); }

namespace {

// A thread-local's destructor runs as the thread ends, with the thread's other state still there.
struct EndStep {
  void (*step)() = nullptr;
  ~EndStep() {
    if (step) step();
  }
};
thread_local EndStep tEndStep;

}  // namespace

void RunAtThreadEnd(void (*step)()) { tEndStep.step = step; }
