// Starting a plug-in the way the host does, for the host and for the tools that stand in for it
// (zephan-inspect): the native telephony plug-in through its export "Load", a module through
// its class "Loader" (mInitializePluginLink with the function table, then mLoad). A failure
// comes back as the ModuleStatus whose description the user is shown.
#pragma once

#include <sorvela/core.h>

#include "module_loader.h"

#include <functional>
#include <string>

namespace sorvela::forms {

// How the caller runs the plug-in code of a start (a native plug-in's Load, a module's two
// methods), so that it can record which file's code the thread is in.
struct PluginCodeRunners {
  std::function<int(const std::string &file, int(WINAPI *load)(PLUGINLINK *), PLUGINLINK *link)> load;
  std::function<void(const std::string &file, const std::function<void()> &start)> moduleStart;
};

// Loads the native plug-in at path into *library (unless it is loaded already) and calls its
// "Load" with link; *loadResult gets what Load answered. An exception thrown by Load is
// FailedInside.
ModuleStatus StartNativePlugin(const std::string &path, PLUGINLINK *link, NativeLibrary *library, int *loadResult,
                               const PluginCodeRunners &run);

// Loads the module at path into *module and starts its class "Loader" with link.
ModuleStatus StartModule(const std::string &path, PLUGINLINK *link, Module *module, const PluginCodeRunners &run);

}  // namespace sorvela::forms
