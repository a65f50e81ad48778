// Runs a registered thread's leave from the registry when its function is done, also when
// plug-in code ends the thread from inside: pthread_exit unwinds the stack through the guard,
// while ExitThread on Windows unwinds nothing, so there the system's own call at the thread's
// end runs it.
#pragma once

class ThreadEndGuard {
 public:
  explicit ThreadEndGuard(void (*atEnd)());
  ~ThreadEndGuard();
  ThreadEndGuard(const ThreadEndGuard &) = delete;
  ThreadEndGuard &operator=(const ThreadEndGuard &) = delete;

 private:
  void (*atEnd_)();
};
