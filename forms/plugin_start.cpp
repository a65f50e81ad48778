#include "plugin_start.h"

#include "contain_exceptions.h"

#include <cstdint>

namespace sorvela::forms {

ModuleStatus StartNativePlugin(const std::string &path, PLUGINLINK *link, NativeLibrary *library, int *loadResult,
                               const PluginCodeRunners &run) {
  if (!library->IsLoaded()) {
    const ModuleStatus status = NativeLibrary::Load(path, library);
    if (!status.ok()) return status;
  }
  using LoadFunction = int(WINAPI *)(PLUGINLINK *);
  auto load = reinterpret_cast<LoadFunction>(library->Export("Load"));
  if (load == nullptr) return {ModuleError::NotAModule, path + " has no export \"Load\""};
  ModuleStatus status;
  ContainExceptions([&] { *loadResult = run.load(path, load, link); },
                    [&](const char *text) {
                      status = {ModuleError::FailedInside,
                                path + ": Load failed" +
                                    (text ? std::string(": ") + text : std::string(" with an unknown exception"))};
                    });
  return status;
}

ModuleStatus StartModule(const std::string &path, PLUGINLINK *link, Module *module, const PluginCodeRunners &run) {
  ModuleStatus status = Module::Load(path, module);
  if (!status.ok()) return status;
  ModuleClass loader;
  status = module->FindClass("Loader", &loader);
  if (!status.ok()) return status;
  run.moduleStart(path, [&] {
    status = loader.Invoke("mInitializePluginLink", {reinterpret_cast<std::intptr_t>(link)});
    if (status.ok()) status = loader.Invoke("mLoad");
  });
  return status;
}

}  // namespace sorvela::forms
