/*
 * Opens libraries with dlopen and finds exports with dlsym, telling a missing file apart from one
 * the loader refuses.
 */
#include "module_library.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <mutex>

namespace sorvela::forms {

OpenedLibrary OpenLibrary(const std::string &path) {
  OpenedLibrary opened;
  struct stat info;
  // After another stat error, such as EACCES, dlopen is still tried and supplies the reason.
  if (stat(path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
    opened.error = ModuleError::FileNotFound;
    return opened;
  }
  // dlerror() is one process-wide text; keep the call and its reading together.
  static std::mutex dlerrorLock;
  std::lock_guard<std::mutex> guard(dlerrorLock);
  // RTLD_NOW makes an unresolved function fail here, not at its first call.
  opened.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (opened.handle == nullptr) {
    const char *reason = dlerror();
    opened.error = ModuleError::NotLoadable;
    opened.reason = reason != nullptr ? reason : "unknown reason";
  }
  return opened;
}

void *LibraryExport(void *handle, const char *name) { return dlsym(handle, name); }

}  // namespace sorvela::forms
