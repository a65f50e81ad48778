/*
 * Stores each thread's step in one shared fiber-local slot, whose callback runs it at thread end.
 */
#include "system/thread_end_guard.h"

#include <sorvela/platform.h>

#include "support/function_cast.h"

namespace {

void WINAPI RunEndStep(void *step) {
  if (step) function_cast<void (*)()>(step)();
}

DWORD EndStepSlot() {
  static const DWORD slot = FlsAlloc(RunEndStep);
  return slot;
}

}  // namespace

void RunAtThreadEnd(void (*step)()) {
  // With no slot to be had, the step is dropped silently and never runs.
  if (EndStepSlot() != FLS_OUT_OF_INDEXES) FlsSetValue(EndStepSlot(), function_cast<void *>(step));
}
