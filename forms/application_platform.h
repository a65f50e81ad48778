// The platform half of Application: the executable's path and the outside requests to end
// (signals on Linux; console control events, logoff and shutdown on Windows) that close the
// main form.
#pragma once

#include <sorvela/platform.h>

#include <string>
#include <vector>

namespace sorvela::forms {

std::string PlatformExecutablePath();
std::vector<std::string> PlatformCommandLineArgs();
// Makes the system's themed controls (message boxes included) the process default, where the
// platform has them.
void PlatformEnableVisualStyles();

// While it exists, an outside request to end the process posts WM_CLOSE to mainWindow. In a
// nested Run they stay with the outer Run's main window.
class ShutdownRequests {
 public:
  explicit ShutdownRequests(HWND mainWindow);
  ~ShutdownRequests();
  ShutdownRequests(const ShutdownRequests &) = delete;
  ShutdownRequests &operator=(const ShutdownRequests &) = delete;

 private:
  bool active_ = false;
};

// An outside request to end has arrived: tells the exit-request observer, if any.
void TellExitRequested();

// For a desktop whose toolkit is about to end the process under the application: tells the
// observer, runs the application's exit handlers (once, while Run runs) or else the end-before-run
// handler, and ends the process with 0, the application's exit code.
[[noreturn]] void EndApplicationNow();

// True once any Form has created its window (start-up settings must come before that).
bool AnyFormCreated();
void NoteFormCreated();

}  // namespace sorvela::forms
