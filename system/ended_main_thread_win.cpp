#include "system/ended_main_thread.h"

#include <sorvela/platform.h>

#include "core/core_section.h"
#include "core/main_thread.h"
#include "core/main_thread_end.h"
#include "core/main_thread_watch.h"
#include "core/thread_end_watch.h"
#include "support/debug_line.h"
#include "system/process_end_bound.h"
#include "system/system_module.h"
#include "system/thread_registry.h"

namespace {

// The main thread's end runs the system's callbacks under a lock of its loader that the
// process's exit takes too: the exit waits until the thread is gone, or for this long.
constexpr DWORD kMainThreadGoneMs = 2000;

// Decision: with no main thread left to run the loop, the forms' exit event and the core's stop
// cannot run; the end goes as far as is safe without them. The registered threads are asked to
// end and waited for as in every exit (ended by force after the shutdown's deadline), then the
// process exits with 0 and leaves the core's records to the system: the main thread's abandoned
// frames may still point into them.
DWORD WINAPI EndTheHost(void *endedMainThread) {
  if (WaitForSingleObject(endedMainThread, kMainThreadGoneMs) != WAIT_OBJECT_0)
    BoundTheProcessEnd(kShutdownDeadlineMs + kForcedEndGraceMs + kStopBoundAfterForcedEndMs,
                       "the main thread ended by a plug-in is not gone yet: the process ends now, exit code 0");
  CloseHandle(endedMainThread);
  SignalShutdownAndWait();
  ExitProcess(0);
}

// On the main thread as it ends: other threads can neither start nor end until this returns.
void EndedInsideAPluginCall() {
  NoteCallEndingTheMainThread();
  SayMainThreadEnded("ExitThread");
  // The requests it was running are answered with their failure results, the chains it was in
  // let go; the ones still queued, and every later one, are answered at once.
  if (ReleaseHeldByEndedThread(tCoreSection, GetCurrentThreadId()) > 0)
    SayOnDebugChannel("the main thread ended inside chains nested too deep to undo: their events stay locked\n");
  StopMainThreadRequests();
  LeaveMainThreadWatch();
  HANDLE self = OpenThread(SYNCHRONIZE, FALSE, GetCurrentThreadId());
  HANDLE ender = self ? CreateThread(nullptr, 0, EndTheHost, self, 0, nullptr) : nullptr;
  if (ender) {
    CloseHandle(ender);
    return;
  }
  SayOnDebugChannel("no thread to end the host in order (error %lu): it ends now, exit code 0\n",
                    static_cast<unsigned long>(GetLastError()));
  // Not ExitProcess: it would wait for the lock this thread's end holds.
  TerminateProcess(GetCurrentProcess(), 0);
}

constexpr ThreadEndSteps kMainThreadEnd{EndedInsideAPluginCall, nullptr};

}  // namespace

void WatchMainThreadEnd() { WatchThreadEnd(&kMainThreadEnd); }

void UnwatchMainThreadEnd() { WatchThreadEnd(nullptr); }
