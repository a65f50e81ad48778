// The application shell's one door into the core. A run, all on the thread that runs the
// message loop (it becomes the core's main thread):
//   Start; load the plug-ins with FunctionTable(); NotifyModulesLoaded from another thread;
//   the message loop with an IdlePass each time it runs out of messages; BeginShutdown when
//   the application exits; Stop once no other thread of the shell is inside the core.
// ApplyCommandLine may be called from any thread while the core runs.
#pragma once

#include <sorvela/core.h>

#include <functional>

#include "system/core_listing.h"

#include <string>
#include <vector>

namespace host_core {

// Starts the registries, the system module and the idle pump; false when the core could not
// start (it is then stopped again and nothing else here may be called).
bool Start();
// Starts the heap-compaction thread; once, after the plug-ins are loaded and before the loop.
void StartHeapCompaction();
// The table every plug-in and module is handed.
PLUGINLINK *FunctionTable();
// One idle pass: blocks until input, a main-thread request or a wait-table handle arrives.
void IdlePass();
// The start of shutdown, on the main thread: signals the threads and waits for them.
void BeginShutdown();
// Stops the core; the last call of a run.
void Stop();
// Raises the two modules-loaded events; not on the main thread, whose loop runs them.
void NotifyModulesLoaded();
// Plug-in code that the shell calls itself, run as this thread's plug-in call so that a hang
// or a crash inside it names the file: a plug-in's Load, and a module's start.
int RunLoad(const std::string &file, int(WINAPI *load)(PLUGINLINK *), PLUGINLINK *link);
void RunModuleStart(const std::string &file, const std::function<void()> &start);
// Plug-in code ended the main thread (pthread_exit) and its stack has unwound: one line names
// the call it ended in, unless the call's containment has named it already.
void SayMainThreadEnded();
// Any thread: an outside request to end the host arrived (see the main thread's watch).
void NoteExitRequest();
// A detail line of the loader's, written when SORVELA_DEBUG names "loader".
void SayLoaderDetail(const std::string &text);
// Hands a command line to the plug-ins' "command line applied" subscribers and returns once
// they have run.
void ApplyCommandLine(const std::vector<std::string> &args);

}  // namespace host_core
