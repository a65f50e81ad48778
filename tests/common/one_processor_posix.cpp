// The process's processors are its main thread's affinity, which threads inherit as they start.
#include "tests/common/one_processor.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

struct OneProcessorScope::Saved {
  cpu_set_t processors;
};

OneProcessorScope::OneProcessorScope() : saved_(new Saved) {
  CPU_ZERO(&saved_->processors);
  // getpid() is the main thread's id on Linux, so its mask is read whichever thread opens the
  // scope.
  if (sched_getaffinity(getpid(), sizeof saved_->processors, &saved_->processors) != 0) {
    ADD_FAILURE() << "the process's processors are unknown";
    // An empty saved_ tells the destructor that there is nothing to restore.
    saved_.reset();
    return;
  }
  // Ends because a mask read successfully has a bit set; with processors 2 and 3 allowed it stops
  // at 2.
  int lowest = 0;
  while (!CPU_ISSET(lowest, &saved_->processors)) ++lowest;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(lowest, &one);
  if (sched_setaffinity(getpid(), sizeof one, &one) != 0) {
    ADD_FAILURE() << "the process could not be confined to processor " << lowest;
    saved_.reset();
  }
}

OneProcessorScope::~OneProcessorScope() {
  if (!saved_) return;
  EXPECT_EQ(sched_setaffinity(getpid(), sizeof saved_->processors, &saved_->processors), 0);
}
