#include "system/thread_end_guard.h"

#include <sorvela/platform.h>

#include "support/function_cast.h"

namespace {

// The system calls it as a thread ends with its fiber-local value still set: the thread ended
// (ExitThread) without coming back through the guard, so no scope inside it was left either.
void WINAPI RunAtThreadEnd(void *value) {
  if (!value) return;
  const ThreadEndSteps &steps = *static_cast<const ThreadEndSteps *>(value);
  steps.endedWithoutUnwinding();
  steps.leave();
}

// One slot for the process; FLS_OUT_OF_INDEXES leaves the guard to the way back alone.
DWORD Slot() {
  static const DWORD slot = FlsAlloc(RunAtThreadEnd);
  return slot;
}

void WINAPI RunEndStep(void *step) {
  if (step) function_cast<void (*)()>(step)();
}

DWORD EndStepSlot() {
  static const DWORD slot = FlsAlloc(RunEndStep);
  return slot;
}

}  // namespace

void RunAtThreadEnd(void (*step)()) {
  if (EndStepSlot() != FLS_OUT_OF_INDEXES) FlsSetValue(EndStepSlot(), function_cast<void *>(step));
}

ThreadEndGuard::ThreadEndGuard(const ThreadEndSteps &steps) : steps_(steps) {
  if (Slot() != FLS_OUT_OF_INDEXES) FlsSetValue(Slot(), const_cast<ThreadEndSteps *>(&steps));
}

ThreadEndGuard::~ThreadEndGuard() {
  if (Slot() != FLS_OUT_OF_INDEXES) FlsSetValue(Slot(), nullptr);
  steps_.leave();
}
