// The hand-over of command lines to the plug-ins through "Sorvela/System/CmdLineArgsApply".
#include "zephan_app.h"

#include "system/host_core.h"

void ZephanApp::CmdLineArgsApply(CommandLineRef args) {
  if (args == nullptr || args->empty()) return;
  {
    // Forwarded command lines arrive on the single-instance listener thread, so the test of
    // isRunning_ and the parking take one lock with CmdLineArgsApplyComplete's pair.
    std::lock_guard<std::mutex> lock(commandLineLock_);
    if (!isRunning_) {
      cmdArgs_ = std::move(args);
      return;
    }
  }
  host_core::ApplyCommandLine(*args);
}

void ZephanApp::CmdLineArgsApplyComplete() {
  CommandLineRef parked;
  {
    std::lock_guard<std::mutex> lock(commandLineLock_);
    isRunning_ = true;
    parked = std::move(cmdArgs_);
    cmdArgs_ = nullptr;
  }
  if (parked != nullptr && !parked->empty()) host_core::ApplyCommandLine(*parked);
}

void ZephanApp::EndRunning() {
  // A command line that comes after the message loop has returned is parked, never delivered,
  // so it never touches a stopped core.
  std::lock_guard<std::mutex> lock(commandLineLock_);
  isRunning_ = false;
}
