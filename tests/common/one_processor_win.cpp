/*
 * Narrows the process's affinity mask to its lowest set bit and puts the saved mask back when the
 * scope ends; saved_ is emptied on failure, so the destructor then changes nothing.
 */
#include "tests/common/one_processor.h"

#include <gtest/gtest.h>
#include <sorvela/platform.h>

struct OneProcessorScope::Saved {
  DWORD_PTR processors;
};

OneProcessorScope::OneProcessorScope() : saved_(new Saved) {
  DWORD_PTR system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &saved_->processors, &system) || saved_->processors == 0) {
    ADD_FAILURE() << "the process's processors are unknown (error " << GetLastError() << ")";
    saved_.reset();
    return;
  }
  // Adding 1 to the complement leaves only the lowest set bit in common: 0b1100 gives 0b0100.
  const DWORD_PTR lowest = saved_->processors & (~saved_->processors + 1);
  if (!SetProcessAffinityMask(GetCurrentProcess(), lowest)) {
    ADD_FAILURE() << "the process could not be confined to one processor (error " << GetLastError() << ")";
    saved_.reset();
  }
}

OneProcessorScope::~OneProcessorScope() {
  if (!saved_) return;
  EXPECT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), saved_->processors));
}
