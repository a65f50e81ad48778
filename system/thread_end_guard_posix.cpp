#include "system/thread_end_guard.h"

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
