// The host's run sequence: start the core, load the native telephony plug-in and the eight
// modules, get the main window from the main-window module, run the message loop around it and
// stop the core. Also the hand-over of command lines to the plug-ins, which may arrive before
// the modules are loaded (they are parked) or while the application runs (delivered at once).
#pragma once

#include <sorvela/forms/form.h>
#include <sorvela/forms/module_loader.h>
#include <sorvela/forms/single_instance.h>

#include <sorvela/core.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ZephanApp {
 public:
  using CommandLineRef = std::shared_ptr<const sorvela::forms::CommandLine>;

  // Runs the application on the calling thread, which becomes the core's main thread; 0 always.
  static int Run();

  // False only when the native telephony plug-in failed.
  static bool LoadModules(const std::string &appPath);
  // The module, or an empty one when its file did not load.
  static sorvela::forms::Module LoadPluginMain(const std::string &path, const std::string &file);
  static sorvela::forms::Module LoadPlugin(const std::string &path, const std::string &file);
  // The main window held by the main-window module, or null.
  static sorvela::forms::Form *GetMainForm();
  // Loads "./plugins/_voicecore.dll" (once) and calls its "Load"; answers Load's result.
  // Throws std::runtime_error, with a description that names the file, when that fails.
  static int LoadVoicecore(PLUGINLINK *link);

  // Delivers a command line at once while the application runs, else parks it.
  static void CmdLineArgsApply(CommandLineRef args);
  // Marks the application running and delivers a parked command line.
  static void CmdLineArgsApplyComplete();
  // Called before the core stops; whoever forwards command lines to this process stops then.
  static std::function<void()> stopForwarding;

  static bool isRunning;
  static CommandLineRef cmdArgs;
  static std::vector<sorvela::forms::Module> assemblies;
  static sorvela::forms::Module asm_shellpanel;

 private:
  static void ErrMessage(const std::string &msg);
  static void EndRunning();
  static void DeliverCommandLine(const sorvela::forms::CommandLine &args);
  // Guards the pairs (test isRunning, park) and (set isRunning, take-and-clear cmdArgs).
  static std::mutex commandLineLock;
};
