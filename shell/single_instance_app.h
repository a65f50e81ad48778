// The single-instance application of "call=" and "drop=" starts: the first such process runs
// the application and hands its own command line to the plug-ins once the modules are loaded;
// later ones forward theirs to it and end.
#pragma once

#include "single_instance/single_instance.h"

class ZephanApp;

// What a start does, by its first argument (a case-sensitive substring test; later arguments
// are not looked at).
enum class StartKind {
  Direct,  // neither "call=" nor "drop=": the application runs without the single-instance role
  Call,    // "call=": the first instance runs the application
  Drop,    // "drop=" without "call=": the first instance does nothing
};
StartKind StartKindOf(const sorvela::forms::CommandLine &args);

class SingleInstanceApp : public sorvela::forms::WindowsFormsApplicationBase {
 public:
  explicit SingleInstanceApp(ZephanApp &app);

 protected:
  // A "call=" start starts the application and sets its main window, which the base runs.
  // False always: nothing of the base's start-up remains to be done.
  bool OnStartup(const sorvela::forms::CommandLine &commandLine) override;
  void OnStartupNextInstance(const sorvela::forms::CommandLine &commandLine) override;
  // After the base stopped listening: stops the application.
  void OnShutdown() override;

 private:
  ZephanApp &app_;
};
