// The hand-over of command lines to the plug-ins through "Sorvela/System/CmdLineArgsApply".
#include "zephan_app.h"

#include "system/host_core.h"

std::mutex ZephanApp::commandLineLock;
std::function<void()> ZephanApp::stopForwarding;

void ZephanApp::DeliverCommandLine(const sorvela::forms::CommandLine &args) { host_core::ApplyCommandLine(args); }

void ZephanApp::CmdLineArgsApply(CommandLineRef args) {
  if (args == nullptr || args->empty()) return;
  {
    // Forwarded command lines arrive on the single-instance listener thread, so the test of
    // isRunning and the parking take one lock with CmdLineArgsApplyComplete's pair.
    std::lock_guard<std::mutex> lock(commandLineLock);
    if (!isRunning) {
      cmdArgs = std::move(args);
      return;
    }
  }
  DeliverCommandLine(*args);
}

void ZephanApp::CmdLineArgsApplyComplete() {
  CommandLineRef parked;
  {
    std::lock_guard<std::mutex> lock(commandLineLock);
    isRunning = true;
    parked = std::move(cmdArgs);
    cmdArgs = nullptr;
  }
  if (parked != nullptr && !parked->empty()) DeliverCommandLine(*parked);
}

void ZephanApp::EndRunning() {
  // The single-instance listener stops before the core is stopped; a command line that comes
  // after the message loop has returned is not delivered and never touches a stopped core.
  if (stopForwarding) stopForwarding();
  std::lock_guard<std::mutex> lock(commandLineLock);
  isRunning = false;
}
