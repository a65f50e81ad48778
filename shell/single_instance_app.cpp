#include "single_instance_app.h"

#include "zephan_app.h"

using sorvela::forms::CommandLine;

SingleInstanceApp::SingleInstanceApp() { SetIsSingleInstance(true); }

bool SingleInstanceApp::OnStartup(const CommandLine &commandLine) {
  if (!commandLine.empty() && commandLine.front().find("call=") != std::string::npos) {
    ZephanApp::CmdLineArgsApply(std::make_shared<const CommandLine>(commandLine));
    ZephanApp::stopForwarding = [this] { StopListening(); };
    ZephanApp::Run();
    ZephanApp::stopForwarding = nullptr;
  }
  return false;
}

void SingleInstanceApp::OnStartupNextInstance(const CommandLine &commandLine) {
  if (!commandLine.empty()) ZephanApp::CmdLineArgsApply(std::make_shared<const CommandLine>(commandLine));
}
