// Runs a registered thread's leave from the registry when its function is done, also when
// plug-in code ends the thread from inside: pthread_exit unwinds the stack through the guard,
// while ExitThread on Windows unwinds nothing, so there the system's own call at the thread's
// end runs it, after the step that lets go of what the skipped scopes held.
#pragma once

struct ThreadEndSteps {
  void (*endedWithoutUnwinding)();  // first, only where the thread ended inside and nothing unwound
  void (*leave)();                  // always, last
};

class ThreadEndGuard {
 public:
  explicit ThreadEndGuard(const ThreadEndSteps &steps);
  ~ThreadEndGuard();
  ThreadEndGuard(const ThreadEndGuard &) = delete;
  ThreadEndGuard &operator=(const ThreadEndGuard &) = delete;

 private:
  const ThreadEndSteps &steps_;
};
