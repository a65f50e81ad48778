#include "system/thread_end_guard.h"

#include <sorvela/platform.h>

namespace {

// The system calls it as a thread ends with its fiber-local value still set: the thread ended
// (ExitThread) without coming back through the guard.
void WINAPI RunAtThreadEnd(void *atEnd) {
  if (atEnd) reinterpret_cast<void (*)()>(atEnd)();
}

// One slot for the process; FLS_OUT_OF_INDEXES leaves the guard to the way back alone.
DWORD Slot() {
  static const DWORD slot = FlsAlloc(RunAtThreadEnd);
  return slot;
}

}  // namespace

ThreadEndGuard::ThreadEndGuard(void (*atEnd)()) : atEnd_(atEnd) {
  if (Slot() != FLS_OUT_OF_INDEXES) FlsSetValue(Slot(), reinterpret_cast<void *>(atEnd));
}

ThreadEndGuard::~ThreadEndGuard() {
  if (Slot() != FLS_OUT_OF_INDEXES) FlsSetValue(Slot(), nullptr);
  atEnd_();
}
