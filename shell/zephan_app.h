// The host's run sequence: start the core, load the native telephony plug-in and the eight
// modules, get the main window from the main-window module, run the message loop around it and
// stop the core. Also the hand-over of command lines to the plug-ins, which may arrive before
// the modules are loaded (they are parked) or while the application runs (delivered at once).
#pragma once

#include <sorvela/core.h>
#include <sorvela/forms/form.h>

#include "forms/module_loader.h"
#include "single_instance/single_instance.h"

#include "event_receiver.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class ZephanApp {
 public:
  using CommandLineRef = std::shared_ptr<const sorvela::forms::CommandLine>;

  ZephanApp() = default;
  ZephanApp(const ZephanApp &) = delete;
  ZephanApp &operator=(const ZephanApp &) = delete;

  // Everything up to the message loop, on the thread that then runs it (it becomes the core's
  // main thread). The main window; null when the start ended early, the reason shown.
  sorvela::forms::Form *Start();
  // Everything after the message loop: stops the core. Does nothing after an early end of Start,
  // which leaves the core started (the process ends right afterwards).
  void Stop();
  // Start, the message loop, Stop.
  void Run();
  // Plug-in code ended the main thread (pthread_exit) and its stack has unwound: asks the threads
  // to end and waits for them, stops the core and ends the process with 0, as every exit does.
  [[noreturn]] void EndAfterMainThreadEnded();

  // Delivers a command line at once while the application runs, else parks it. Any thread.
  void CmdLineArgsApply(CommandLineRef args);

 private:
  // False only when the native telephony plug-in failed.
  bool LoadModules(const std::string &appPath);
  // Loads plugins/_voicecore.dll of the program's folder (once) and calls its "Load"; answers
  // Load's result. Throws std::runtime_error, with a description that names the file by its
  // full path and says why, when that fails.
  int LoadVoicecore(PLUGINLINK *link);
  // The module, or an empty one when its file did not load.
  sorvela::forms::Module LoadPluginMain(const std::string &path, const std::string &file);
  sorvela::forms::Module LoadPlugin(const std::string &path, const std::string &file);
  // The main window held by the main-window module, or null.
  sorvela::forms::Form *GetMainForm();
  void ErrMessage(const std::string &msg);

  // Marks the application running and delivers a parked command line.
  void CmdLineArgsApplyComplete();
  void EndRunning();

  std::filesystem::path appDirectory_;       // the program's own folder, from the start of Start
  sorvela::forms::NativeLibrary voicecore_;  // loaded on the first LoadVoicecore only
  sorvela::forms::Module shellPanel_;
  std::optional<EventReceiver> receiver_;  // from the end of Start to Stop
  HANDLE modulesLoadedThread_ = nullptr;
  // Guards the pairs (test isRunning_, park) and (set isRunning_, take-and-clear cmdArgs_).
  std::mutex commandLineLock_;
  bool isRunning_ = false;
  CommandLineRef cmdArgs_;
};
