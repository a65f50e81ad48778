#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/code_module.h"

bool ModuleFileOfAddress(const void *address, char *path, size_t size, uintptr_t *base) {
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fname || !info.dli_fname[0]) return false;
  snprintf(path, size, "%s", info.dli_fname);
  *base = reinterpret_cast<uintptr_t>(info.dli_fbase);
  return true;
}

const char *ProgramFolder() {
  static const char *const folder = [] {
    static char text[4096] = "";
    const ssize_t length = readlink("/proc/self/exe", text, sizeof text - 1);
    if (length <= 0) return "";
    text[length] = 0;
    if (char *slash = strrchr(text, '/')) slash[1] = 0;
    return static_cast<const char *>(text);
  }();
  return folder;
}
