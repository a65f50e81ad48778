#include "zephan_app.h"

#include "event_receiver.h"
#include "modules_loaded_thread.h"
#include "paths.h"

#include <sorvela/forms/application.h>
#include <sorvela/forms/message_box.h>

#include "system/host_core.h"

#include <filesystem>
#include <stdexcept>

using sorvela::forms::Application;
using sorvela::forms::FieldValue;
using sorvela::forms::Form;
using sorvela::forms::Module;
using sorvela::forms::ModuleClass;
using sorvela::forms::ModuleError;
using sorvela::forms::ModuleStatus;

namespace {

const char kMainWindowModule[] = "shellpanel.dll";
const char *const kFeatureModules[] = {"Chat.dll",     "texting.dll",  "Answering.dll", "Recents.dll",
                                       "Contacts.dll", "Telecopy.dll", "Camera.dll"};

std::filesystem::path ApplicationDirectory() { return PathFromUtf8(Application::ExecutablePath()).parent_path(); }

}  // namespace

Form *ZephanApp::Start() {
  const std::filesystem::path appDirectory = ApplicationDirectory();
  std::error_code ignored;  // should it fail, loading the native plug-in says what is missing
  std::filesystem::current_path(appDirectory, ignored);

  host_core::Start();
  if (!LoadModules(Utf8FromPath(appDirectory))) return nullptr;
  Form *mainForm = GetMainForm();
  if (mainForm == nullptr) return nullptr;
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
  host_core::Stop();
}

int ZephanApp::Run() {
  if (Form *mainForm = Start()) {
    Application::Run(*mainForm);
    Stop();
  }
  return 0;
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
  const std::filesystem::path file = std::filesystem::path(".") / "plugins" / "_voicecore.dll";
  const std::string name = Utf8FromPath(file);
  if (voicecore_ == nullptr) {
    std::error_code error;
    if (!std::filesystem::exists(file, error)) throw std::runtime_error("File not found: " + name);
    const std::u16string widePath = file.u16string();
    voicecore_ = LoadLibraryW(reinterpret_cast<LPCWSTR>(widePath.c_str()));
    if (voicecore_ == nullptr)
      throw std::runtime_error("Cannot load " + name + " (system error " + std::to_string(GetLastError()) + ")");
  }
  using LoadFunction = int(WINAPI *)(PLUGINLINK *);
  auto load = reinterpret_cast<LoadFunction>(reinterpret_cast<void *>(GetProcAddress(voicecore_, "Load")));
  if (load == nullptr) throw std::runtime_error(name + " has no export \"Load\"");
  try {
    return load(link);
  } catch (const std::exception &inside) {
    throw std::runtime_error(name + ": Load failed: " + inside.what());
  } catch (...) {
    throw std::runtime_error(name + ": Load failed with an unknown exception");
  }
}

Module ZephanApp::LoadPluginMain(const std::string &path, const std::string &file) {
  shellPanel_ = LoadPlugin(path, file);
  return shellPanel_;
}

Module ZephanApp::LoadPlugin(const std::string &path, const std::string &file) {
  Module module;
  ModuleStatus status = Module::Load(Utf8FromPath(PathFromUtf8(path) / "plugins" / file), &module);
  if (status.ok()) {
    ModuleClass loader;
    status = module.FindClass("Loader", &loader);
    if (status.ok())
      status = loader.Invoke("mInitializePluginLink", {reinterpret_cast<std::intptr_t>(host_core::FunctionTable())});
    if (status.ok()) status = loader.Invoke("mLoad");
  }
  // A missing file is a module that is not installed: it is skipped without a word.
  if (!status.ok() && status.error != ModuleError::FileNotFound) ErrMessage(status.description);
  return module;
}

Form *ZephanApp::GetMainForm() {
  ModuleStatus status;
  ModuleClass panel;
  FieldValue field;
  if (!shellPanel_.IsLoaded()) {
    std::error_code error;
    const bool present = std::filesystem::exists(ApplicationDirectory() / "plugins" / kMainWindowModule, error);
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
  // whatever the starter chose to put there.
  const std::string caption = Utf8FromPath(PathFromUtf8(Application::ExecutablePath()).filename());
  sorvela::forms::MessageBox::Show(msg, caption);
}
