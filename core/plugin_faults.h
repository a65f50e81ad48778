// Faults of plug-in code that are not C++ exceptions: on Windows, structured exceptions such as
// an access violation. Where the core runs plug-in code for another thread (ContainedCall), a
// fault that no handler of the plug-in's own takes must cost that call only, not the process.
//
// How it works on Windows: CallCatchingFaults sets a recovery point on the calling thread. The
// process's unhandled-exception filter, reached only once every frame of the faulting thread
// has declined the exception, resumes the thread at its innermost recovery point. The frames
// in between are abandoned without unwinding; what core code must undo even then (a chain's
// notification lock and count) is registered as a FaultCleanup and run by the recovery.
// On POSIX a fault is a signal that no one can resume from soundly: CallCatchingFaults just
// calls, and a fault ends the process as before.
#pragma once

#include <sorvela/platform.h>

// Undo work that must run when its scope ends, also when a fault abandons the scope. Scopes
// nest per thread; the innermost is undone first.
class FaultCleanup {
 public:
  using Undo = void (*)(void *);
  FaultCleanup(Undo undo, void *arg) : undo_(undo), arg_(arg), outer_(innermost) { innermost = this; }
  ~FaultCleanup() {
    innermost = outer_;
    undo_(arg_);
  }
  FaultCleanup(const FaultCleanup &) = delete;
  FaultCleanup &operator=(const FaultCleanup &) = delete;

 private:
  friend struct FaultRecovery;
  Undo undo_;
  void *arg_;
  FaultCleanup *outer_;
  static inline thread_local FaultCleanup *innermost = nullptr;
};

// Runs body(context) into *result. False, with *faultCode set, when a fault in it was caught:
// every FaultCleanup registered inside has been run by then.
bool CallCatchingFaults(int (*body)(void *), void *context, int *result, DWORD *faultCode);
