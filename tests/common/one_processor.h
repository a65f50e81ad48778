// Confines the process to the lowest processor it may use for as long as the scope lives, as a
// user's `taskset -c` or `start /affinity` would, and gives it its processors back at the end.
// Threads that the process starts meanwhile run on that one processor. One implementation per
// platform (one_processor_posix.cpp, one_processor_win.cpp).
#ifndef SORVELA_TESTS_ONE_PROCESSOR_H
#define SORVELA_TESTS_ONE_PROCESSOR_H

#include <memory>

class OneProcessorScope {
 public:
  OneProcessorScope();  // a failure to confine it fails the running test
  ~OneProcessorScope();
  OneProcessorScope(const OneProcessorScope &) = delete;
  OneProcessorScope &operator=(const OneProcessorScope &) = delete;

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

#endif
