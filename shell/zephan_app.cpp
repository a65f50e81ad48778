#include "zephan_app.h"

#include "event_receiver.h"
#include "modules_loaded_thread.h"
#include "paths.h"

#include <sorvela/forms/application.h>
#include <sorvela/forms/message_box.h>

#include "forms/plugin_start.h"

#include "system/host_core.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

using sorvela::forms::Application;
using sorvela::forms::FieldValue;
using sorvela::forms::Form;
using sorvela::forms::Module;
using sorvela::forms::ModuleClass;
using sorvela::forms::ModuleError;
using sorvela::forms::ModuleStatus;
using sorvela::forms::NativeLibrary;
using sorvela::forms::PluginCodeRunners;
using sorvela::forms::StartModule;
using sorvela::forms::StartNativePlugin;

namespace {

const char kMainWindowModule[] = "shellpanel.dll";
const char *const kFeatureModules[] = {"Chat.dll",     "texting.dll",  "Answering.dll", "Recents.dll",
                                       "Contacts.dll", "Telecopy.dll", "Camera.dll"};

// Plug-in code of a start runs as the thread's plug-in call, so a hang or a crash in it names the file.
PluginCodeRunners CoreRunners() { return {host_core::RunLoad, host_core::RunModuleStart}; }

}  // namespace

Form *ZephanApp::Start() {
  // Plug-ins are only ever loaded from the program's own folder, never from wherever the
  // starter happened to be.
  const std::string executable = Application::ExecutablePath();
  if (executable.empty()) {
    ErrMessage(
        "The program's own folder cannot be found (the system does not say where the program file is), so no "
        "plug-in is loaded");
    return nullptr;
  }
  appDirectory_ = PathFromUtf8(executable).parent_path();
  std::error_code changed;
  std::filesystem::current_path(appDirectory_, changed);
  if (changed) {
    ErrMessage("Cannot change to the program's folder " + Utf8FromPath(appDirectory_) +
               ", so no plug-in is loaded: " + changed.message());
    return nullptr;
  }
  if (!host_core::Start()) {
    ErrMessage("The plug-in core could not start (out of memory or system resources), so no plug-in is loaded");
    return nullptr;
  }
  // A plug-in call that holds the main thread must not hold the user's exit with it.
  Application::SetExitRequestObserver(host_core::NoteExitRequest);
  // Workers that plug-ins start while they load are told to end, as the exit handler tells them.
  Application::SetEndBeforeRunHandler(host_core::BeginShutdown);
  if (!LoadModules(Utf8FromPath(appDirectory_))) return nullptr;
  Form *mainForm = GetMainForm();
  if (mainForm == nullptr) return nullptr;
  // After the loads: a thread made before them would share every mapping change they make.
  host_core::StartHeapCompaction();
  CmdLineArgsApplyComplete();
  modulesLoadedThread_ = StartModulesLoadedThread();
  receiver_.emplace();
  return mainForm;
}

void ZephanApp::Stop() {
  if (!receiver_) return;
  EndRunning();
  receiver_.reset();
  // The modules-loaded thread may still wait for the main thread; it must be done before the
  // core it calls is stopped.
  JoinModulesLoadedThread(modulesLoadedThread_);
  modulesLoadedThread_ = nullptr;
  Application::SetExitRequestObserver(nullptr);
  Application::SetEndBeforeRunHandler(nullptr);
  host_core::Stop();
}

void ZephanApp::Run() {
  if (Form *mainForm = Start()) {
    Application::Run(*mainForm);
    Stop();
  }
}

void ZephanApp::EndAfterMainThreadEnded() {
  host_core::SayMainThreadEnded();
  // It may have ended before the exit handler ran, or inside it; asking twice is harmless.
  if (receiver_) host_core::BeginShutdown();
  Stop();
  std::exit(0);
}

bool ZephanApp::LoadModules(const std::string &appPath) {
  try {
    LoadVoicecore(host_core::FunctionTable());
  } catch (const std::exception &failure) {
    ErrMessage(failure.what());
    return false;
  }
  LoadPluginMain(appPath, kMainWindowModule);
  for (const char *file : kFeatureModules) LoadPlugin(appPath, file);
  return true;
}

int ZephanApp::LoadVoicecore(PLUGINLINK *link) {
  // By its full path: the same file as "./plugins/_voicecore.dll" in the folder Start made
  // current, and the path the user is told.
  const std::string name = Utf8FromPath(appDirectory_ / "plugins" / "_voicecore.dll");
  int result = 0;
  const ModuleStatus status = StartNativePlugin(name, link, &voicecore_, &result, CoreRunners());
  if (!status.ok()) throw std::runtime_error(status.description);
  host_core::SayLoaderDetail("loaded the native plug-in " + name);
  return result;
}

Module ZephanApp::LoadPluginMain(const std::string &path, const std::string &file) {
  shellPanel_ = LoadPlugin(path, file);
  return shellPanel_;
}

Module ZephanApp::LoadPlugin(const std::string &path, const std::string &file) {
  Module module;
  const std::string modulePath = Utf8FromPath(PathFromUtf8(path) / "plugins" / file);
  const ModuleStatus status = StartModule(modulePath, host_core::FunctionTable(), &module, CoreRunners());
  // A missing file is a module that is not installed: skipped without a message.
  if (status.ok()) {
    host_core::SayLoaderDetail("loaded the module " + modulePath);
  } else if (status.error == ModuleError::FileNotFound) {
    host_core::SayLoaderDetail("no module " + modulePath + ": skipped");
  } else {
    ErrMessage(status.description);
  }
  return module;
}

Form *ZephanApp::GetMainForm() {
  ModuleStatus status;
  ModuleClass panel;
  FieldValue field;
  if (!shellPanel_.IsLoaded()) {
    std::error_code error;
    const bool present = std::filesystem::exists(appDirectory_ / "plugins" / kMainWindowModule, error);
    status = {present ? ModuleError::NotLoadable : ModuleError::FileNotFound,
              std::string("The main-window module ") + kMainWindowModule + " is not loaded"};
  } else {
    status = shellPanel_.FindClass("SorvelaShellPanel.SShellPanel", &panel);
    if (status.ok()) status = panel.ReadField("objectSShellPanel", &field);
  }
  if (status.error == ModuleError::FileNotFound) {
    ErrMessage(std::string("File not found: ") + kMainWindowModule);
  } else if (!status.ok()) {
    ErrMessage(status.description);
  }
  return status.ok() ? field.AsForm() : nullptr;
}

void ZephanApp::ErrMessage(const std::string &msg) {
  // The caption is the running executable's own file name; element 0 of the command line is
  // whatever the starter chose to put there, so it serves only when the system cannot tell.
  std::string program = Application::ExecutablePath();
  if (program.empty()) {
    const std::vector<std::string> args = Application::CommandLineArgs();
    if (!args.empty()) program = args.front();
  }
  const std::string caption = Utf8FromPath(PathFromUtf8(program).filename());
  sorvela::forms::MessageBox::Show(msg, caption);
}
