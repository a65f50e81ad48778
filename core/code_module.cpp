#include "core/code_module.h"

#include <cstdio>
#include <cstring>

const char *RelativeToProgramFolder(const char *path) {
  const char *folder = ProgramFolder();
  const size_t length = strlen(folder);
  if (length > 0 && strncmp(path, folder, length) == 0 && path[length]) return path + length;
  return path;
}

bool FindCodeModule(const void *address, CodeModule *module) {
  char path[sizeof module->file];
  uintptr_t base = 0;
  module->file[0] = 0;
  module->offset = 0;
  if (!address || !ModuleFileOfAddress(address, path, sizeof path, &base)) return false;
  snprintf(module->file, sizeof module->file, "%s", RelativeToProgramFolder(path));
  module->offset = reinterpret_cast<uintptr_t>(address) - base;
  return true;
}
