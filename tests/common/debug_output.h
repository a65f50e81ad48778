// Collects what the process writes to the debugger output channel while a capture exists.
// One implementation per platform (debug_output_posix.cpp, debug_output_win.cpp).
#ifndef SORVELA_TESTS_DEBUG_OUTPUT_H
#define SORVELA_TESTS_DEBUG_OUTPUT_H

#include <string>

class DebugOutputCapture {
 public:
  DebugOutputCapture();
  ~DebugOutputCapture();
  DebugOutputCapture(const DebugOutputCapture &) = delete;
  DebugOutputCapture &operator=(const DebugOutputCapture &) = delete;

  // Everything written since the capture began (or since the last Take), in order.
  std::string Take();
};

#endif
