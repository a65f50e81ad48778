// A single-instance program for the handshake tests. It prints what happens to it, one line
// each: "first [a][b]" when it became the first instance with arguments a and b, "next [..]"
// for each forwarded command line, "stopped" after StopListening, "returned" when Run has
// returned. In the first instance, standard input drives it: a line "stop" stops listening,
// the end of input makes OnStartup return. A forwarded line whose first argument is
// "deliver=slowly" takes two seconds to deliver.
#include <sorvela/forms/application.h>
#include <sorvela/platform.h>

#include "single_instance/single_instance.h"

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

namespace {

std::mutex outputLock;

void Say(const std::string &line) {
  std::lock_guard<std::mutex> guard(outputLock);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string Bracketed(const sorvela::forms::CommandLine &commandLine) {
  std::string text;
  for (const std::string &argument : commandLine) text += "[" + argument + "]";
  return text;
}

class FixtureApp : public sorvela::forms::WindowsFormsApplicationBase {
 protected:
  bool OnStartup(const sorvela::forms::CommandLine &commandLine) override {
    Say("first " + Bracketed(commandLine));
    for (std::string line; std::getline(std::cin, line);) {
      if (line.starts_with("stop")) {
        StopListening();
        Say("stopped");
      }
    }
    return false;
  }
  void OnStartupNextInstance(const sorvela::forms::CommandLine &commandLine) override {
    if (!commandLine.empty() && commandLine[0] == "deliver=slowly") Sleep(2000);
    Say("next " + Bracketed(commandLine));
  }
};

}  // namespace

int main() {
  const std::vector<std::string> args = sorvela::forms::Application::CommandLineArgs();
  FixtureApp app;
  app.SetIsSingleInstance(true);
  app.Run(sorvela::forms::CommandLine(args.begin() + 1, args.end()));
  Say("returned");
  return 0;
}
