// Fatal faults of the process (a fault, an abort, a stack overflow, an exception no one takes)
// get one report on standard error before the system takes the crash: what happened and where
// (the module file and offset of the faulting instruction), the plug-in call the thread was
// running, the thread, and on Linux a short backtrace as module+offset frames. The system's own
// handling then goes on as without the report: the exit status, the core dump, the error
// reporting. Faults that the core contains (contained_call.h) never get here.
//
// On Linux the report is written from a signal handler: only async-signal-safe work, on an
// alternate stack so that a stack overflow is reported too. Sanitizer builds keep their own
// handlers, which report faults themselves.
#pragma once

// Core start, on the main thread: installs the handlers and prepares the main thread.
void InstallCrashReports();

// As plug-in files load: a crash inside one names its file.
void NotePluginFilesLoaded();

// On every thread the host starts or registers: gives it what a report needs (on Linux, an
// alternate signal stack of its own, released as the thread ends).
void PrepareThreadForCrashReports();
