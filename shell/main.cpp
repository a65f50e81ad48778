// The host's entry: a first argument holding "call=" or "drop=" goes through the
// single-instance application, every other start runs the application directly.
// The exit code is always 0; the host takes no options of its own.
#include "closed_outputs.h"
#include "debug_mirror.h"
#include "process_arguments.h"
#include "single_instance_app.h"
#include "zephan_app.h"

#include <sorvela/forms/application.h>

#include <exception>

using sorvela::forms::Application;

int main(int argc, char **argv) {
  SurviveClosedOutputs();
  MirrorDebugOutput();
  Application::EnableVisualStyles();
  Application::SetCompatibleTextRenderingDefault(false);
  const sorvela::forms::CommandLine args = ProcessArguments(argc, argv);
  ZephanApp app;
  try {
    if (StartKindOf(args) == StartKind::Direct) {
      app.Run();
    } else {
      SingleInstanceApp singleInstance(app);
      singleInstance.Run(args);
    }
  } catch (...) {
    // Only the main thread's own end (pthread_exit in plug-in code) has no exception object; its
    // unwinding may not be stopped, but the host must not linger without its main thread.
    if (std::current_exception()) throw;
    app.EndAfterMainThreadEnded();
  }
  return 0;
}
