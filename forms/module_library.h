// The platform half of the module loader: opening a module file and finding its descriptor
// export. Everything above that (version check, lookups, calls) is shared.
#pragma once

#include "module_loader.h"

#include <string>

namespace sorvela::forms {

struct OpenedLibrary {
  ModuleError error = ModuleError::None;  // None, FileNotFound, NotLoadable or NotAModule
  std::string reason;                     // the system loader's words, for NotLoadable
  SOR_MODULE_DESCRIPTOR_FUNC descriptorEntry = nullptr;
};

// Loads the library at path (kept loaded for the life of the process) and finds the export
// SOR_MODULE_DESCRIPTOR_ENTRY in it.
OpenedLibrary OpenModuleLibrary(const std::string &path);

}  // namespace sorvela::forms
