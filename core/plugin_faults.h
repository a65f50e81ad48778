// Faults of plug-in code that are not C++ exceptions: on Windows, structured exceptions such as
// an access violation. Where the core runs plug-in code for another thread (ContainedCall), a
// fault that no handler of the plug-in's own takes must cost that call only, not the process.
//
// How it works on Windows: CallCatchingFaults sets a recovery point on the calling thread. The
// process's unhandled-exception filter, reached only once every frame of the faulting thread
// has declined the exception, resumes the thread at its innermost recovery point. The frames
// in between are abandoned without unwinding; what core code must undo even then (a chain's
// notification lock and count) is what the thread holds across plug-in code, kept in its
// thread-local list (core_section.h), which the recovery leaves down to where the call began.
// On POSIX a fault is a signal that no one can resume from soundly: CallCatchingFaults just
// calls, and a fault ends the process as before.
#pragma once

#include <sorvela/platform.h>

// Runs body(context) into *result. False, with *faultCode set, when a fault in it was caught:
// every hold taken inside has been let go by then.
bool CallCatchingFaults(int (*body)(void *), void *context, int *result, DWORD *faultCode);
