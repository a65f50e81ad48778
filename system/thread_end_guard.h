// Runs a registered thread's leave from the registry when its function is done, also when
// plug-in code ends the thread from inside: pthread_exit unwinds the stack through the guard,
// while ExitThread on Windows unwinds nothing, so there the thread's end runs it
// (core/thread_end_watch.h), after the step that lets go of what the skipped scopes held.
// RunAtThreadEnd does the same for a thread that holds no guard (one that entered itself).
#pragma once

#include "core/thread_end_watch.h"

class ThreadEndGuard {
 public:
  explicit ThreadEndGuard(const ThreadEndSteps &steps);
  ~ThreadEndGuard();
  ThreadEndGuard(const ThreadEndGuard &) = delete;
  ThreadEndGuard &operator=(const ThreadEndGuard &) = delete;

 private:
  const ThreadEndSteps &steps_;
};

// Runs `step` once as the calling thread ends (unless it is ended by force), where the step may
// still use the thread's own state. On Windows that is the system's own call at the thread's
// end, which comes before the runtime tears down the thread's thread-local variables: their
// destructors run only after that teardown there. Arming it again only replaces the step.
void RunAtThreadEnd(void (*step)());
