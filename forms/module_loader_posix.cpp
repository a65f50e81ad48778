#include "module_library.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <mutex>

namespace sorvela::forms {

OpenedLibrary OpenModuleLibrary(const std::string &path) {
  OpenedLibrary opened;
  struct stat info;
  if (stat(path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
    opened.error = ModuleError::FileNotFound;
    return opened;
  }
  // dlerror() is one process-wide text; keep the call and its reading together.
  static std::mutex dlerrorLock;
  std::lock_guard<std::mutex> guard(dlerrorLock);
  void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char *reason = dlerror();
    opened.error = ModuleError::NotLoadable;
    opened.reason = reason != nullptr ? reason : "unknown reason";
    return opened;
  }
  opened.descriptorEntry = reinterpret_cast<SOR_MODULE_DESCRIPTOR_FUNC>(dlsym(library, SOR_MODULE_DESCRIPTOR_ENTRY));
  // A file that is no module stays loaded: unloading code whose constructors have run is not safe.
  if (opened.descriptorEntry == nullptr) opened.error = ModuleError::NotAModule;
  return opened;
}

}  // namespace sorvela::forms
