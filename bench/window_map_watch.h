// Watches an X display for the moment a process's top-level window becomes viewable, from the
// X server's own map notifications (no polling), so a start-up can be timed to what the user
// sees. Works with or without a window manager: a managed window is viewable once both it and
// the frame the manager put it in are mapped.
#pragma once

#include <chrono>
#include <string>

struct _XDisplay;

class WindowMapWatch {
 public:
  // Opens the display named by DISPLAY; Ok() is false when there is none.
  WindowMapWatch();
  ~WindowMapWatch();
  WindowMapWatch(const WindowMapWatch &) = delete;
  WindowMapWatch &operator=(const WindowMapWatch &) = delete;

  bool Ok() const { return display_ != nullptr; }
  // Forgets what happened so far; call before starting the process.
  void Arm();
  // Waits until a window of process `pid` is viewable; false at `deadline`.
  bool WaitForViewable(int pid, std::chrono::steady_clock::time_point deadline);

 private:
  bool ViewableWindowOf(unsigned long window, int pid, int depth);
  bool IsOfProcess(unsigned long window, int pid);

  _XDisplay *display_ = nullptr;
  unsigned long root_ = 0;
  unsigned long pidAtom_ = 0;
};
