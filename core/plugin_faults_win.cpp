#include "core/plugin_faults.h"

#include <mutex>

#include "core/core_section.h"
#include "support/debug_line.h"

namespace {

// One per CallCatchingFaults under way on a thread. What the abandoned frames held is in the
// thread's own list of holds, not in the frames, so nothing needs saving while they are intact.
struct FaultRecovery {
  void *jump[5];  // __builtin_setjmp's buffer
  FaultRecovery *outer;
  int heldAtEntry;
  DWORD code;

  void Open(FaultRecovery *enclosing) {
    outer = enclosing;
    heldAtEntry = tCoreSection.heldCount.load(std::memory_order_relaxed);
  }

  void LeaveAbandoned() const {
    if (LeaveHeldAfterFault(heldAtEntry) > 0)
      SayOnDebugChannel("a fault abandoned chains nested too deep to undo: their events stay locked\n");
  }
};

thread_local FaultRecovery *tRecovery = nullptr;
std::once_flag filterInstalled;
LPTOP_LEVEL_EXCEPTION_FILTER previousFilter = nullptr;

// Errors only (no breakpoint, debug print or the unwinder's own codes), and no stack overflow:
// the stack that resuming needs is gone.
bool IsRecoverable(DWORD code) { return (code & 0xC0000000u) == 0xC0000000u && code != EXCEPTION_STACK_OVERFLOW; }

[[noreturn]] void JumpBack(FaultRecovery *point) { __builtin_longjmp(point->jump, 1); }

// Reached only when no frame of the faulting thread took the exception, the plug-in's own
// handlers included.
LONG WINAPI ResumeAtRecoveryPoint(EXCEPTION_POINTERS *info) {
  FaultRecovery *point = tRecovery;
  const DWORD code = info->ExceptionRecord->ExceptionCode;
  if (!point || !IsRecoverable(code)) return previousFilter ? previousFilter(info) : EXCEPTION_CONTINUE_SEARCH;
  point->code = code;
  tRecovery = point->outer;
  // Resumes a little below the faulting frame, as if it had called JumpBack(point) there
  // (x86-64 registers: the Windows build is 64-bit only).
  CONTEXT *context = info->ContextRecord;
  context->Rsp = ((context->Rsp - 128) & ~DWORD64(15)) - 8;
  context->Rcx = reinterpret_cast<DWORD64>(point);
  context->Rip = reinterpret_cast<DWORD64>(&JumpBack);
  return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

// body must not let a C++ exception out: the recovery point would stay set.
bool CallCatchingFaults(int (*body)(void *), void *context, int *result, DWORD *faultCode) {
  // Chained to the filter before it (the C runtime's), for every exception that is not ours.
  std::call_once(filterInstalled, [] { previousFilter = SetUnhandledExceptionFilter(ResumeAtRecoveryPoint); });
  FaultRecovery point;
  point.Open(tRecovery);
  if (__builtin_setjmp(point.jump)) {
    point.LeaveAbandoned();
    *faultCode = point.code;
    return false;
  }
  tRecovery = &point;
  *result = body(context);
  tRecovery = point.outer;
  return true;
}
