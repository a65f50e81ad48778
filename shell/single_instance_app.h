// The single-instance application of "call=" and "drop=" starts: the first such process runs
// the application and hands its own command line to the plug-ins once the modules are loaded;
// later ones forward theirs to it and end.
#pragma once

#include <sorvela/forms/single_instance.h>

class SingleInstanceApp : public sorvela::forms::WindowsFormsApplicationBase {
 public:
  SingleInstanceApp();

 protected:
  bool OnStartup(const sorvela::forms::CommandLine &commandLine) override;
  void OnStartupNextInstance(const sorvela::forms::CommandLine &commandLine) override;
};
