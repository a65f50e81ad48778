// The core's wrappers of window calls of the platform: the W functions with their results as
// the signed 32-bit values the registries pass on, and the serving of the queue in its waits.
#ifndef SORVELA_CORE_WINDOW_CALLS_H
#define SORVELA_CORE_WINDOW_CALLS_H

#include <sorvela/platform.h>

// SendMessageW with the window's reply as a signed 32-bit value.
int SendWindowMessage(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

// The calling thread's queue served by a wait nested in its message loop (the main thread's
// waits for another thread's lock). A quit request belongs to the loop outside: it is taken
// out, since left queued it would wake the wait again at once, and posted again with its exit
// code when the serving ends, on every way out of the wait.
class NestedMessageServing {
 public:
  NestedMessageServing() = default;
  ~NestedMessageServing();
  NestedMessageServing(const NestedMessageServing &) = delete;
  NestedMessageServing &operator=(const NestedMessageServing &) = delete;

  // Removes and dispatches every waiting message (dialog messages finished by their dialog)
  // but a quit request, which is kept.
  void DispatchWaiting();

 private:
  bool quitKept_ = false;
  WPARAM quitCode_ = 0;
};

#endif
