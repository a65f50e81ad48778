/*
 * Sorts starts by their first argument and connects the single-instance events to the application:
 * a call start runs it, and later instances' command lines reach it through the same hand-over.
 */
#include "single_instance_app.h"

#include "zephan_app.h"

using sorvela::forms::CommandLine;

StartKind StartKindOf(const CommandLine &args) {
  if (args.empty()) return StartKind::Direct;
  const std::string &first = args.front();
  if (first.find("call=") != std::string::npos) return StartKind::Call;
  if (first.find("drop=") != std::string::npos) return StartKind::Drop;
  return StartKind::Direct;
}

SingleInstanceApp::SingleInstanceApp(ZephanApp &app) : app_(app) { SetIsSingleInstance(true); }

bool SingleInstanceApp::OnStartup(const CommandLine &commandLine) {
  if (StartKindOf(commandLine) == StartKind::Call) {
    // Comes before Start: the application is not running yet, so the line is parked until Start
    // has loaded the modules.
    app_.CmdLineArgsApply(std::make_shared<const CommandLine>(commandLine));
    SetMainForm(app_.Start());
  }
  return false;
}

void SingleInstanceApp::OnStartupNextInstance(const CommandLine &commandLine) {
  if (!commandLine.empty()) app_.CmdLineArgsApply(std::make_shared<const CommandLine>(commandLine));
}

// Stop returns at once unless Start ran to its end, so a Drop start needs no test here.
void SingleInstanceApp::OnShutdown() { app_.Stop(); }
