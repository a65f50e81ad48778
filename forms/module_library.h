// The platform half of loading libraries: opening a library file by path with the system
// loader's own account of a failure, and finding an export. Everything above that (module
// descriptors, version check, lookups, calls) is shared.
#pragma once

#include "module_loader.h"

#include <string>

namespace sorvela::forms {

struct OpenedLibrary {
  ModuleError error = ModuleError::None;  // None, FileNotFound or NotLoadable
  std::string reason;                     // the system loader's words, for NotLoadable
  void *handle = nullptr;
};

// Loads the library at path, kept loaded for the life of the process (unloading code whose
// constructors have run is not safe).
OpenedLibrary OpenLibrary(const std::string &path);
// The export's address, or null.
void *LibraryExport(void *handle, const char *name);

}  // namespace sorvela::forms
