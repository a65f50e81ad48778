/*
 * Answers the module questions on Windows, where a module's handle is also its load address. The
 * listing takes spans from the process's module list, the address lookup asks the loader for the
 * handle, and both get their paths through one UTF-8 conversion.
 */
#include <sorvela/platform.h>

#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/code_module.h"

namespace {

bool Utf8PathOfModule(HMODULE module, char *path, size_t size) {
  WCHAR wide[MAX_PATH];
  const DWORD length = GetModuleFileNameW(module, wide, MAX_PATH);
  // A path that does not fit comes back cut, with the buffer's size as its length, so MAX_PATH
  // counts as failure too.
  if (length == 0 || length >= MAX_PATH) return false;
  // The extra character carries the terminator into the converted text.
  return WideCharToMultiByte(CP_UTF8, 0, wide, int(length) + 1, path, int(size), nullptr, nullptr) > 0;
}

}  // namespace

void ListLoadedModules(ModuleSpanAdder add, void *table) {
  HMODULE modules[256];
  DWORD needed = 0;
  const HANDLE process = GetCurrentProcess();
  if (!K32EnumProcessModules(process, modules, sizeof modules, &needed)) return;
  // The size reported covers all modules, even those the array had no room for: 300 modules give
  // 300 here, cut to 256.
  const DWORD count = std::min<DWORD>(needed / sizeof(HMODULE), DWORD(sizeof modules / sizeof modules[0]));
  for (DWORD i = 0; i < count; ++i) {
    MODULEINFO info{};
    char path[4 * MAX_PATH];
    if (!K32GetModuleInformation(process, modules[i], &info, sizeof info)) continue;
    if (!Utf8PathOfModule(modules[i], path, sizeof path)) continue;
    const uintptr_t base = reinterpret_cast<uintptr_t>(info.lpBaseOfDll);
    if (!add(table, base, base + info.SizeOfImage, base, path)) return;
  }
}

bool ModuleFileOfAddress(const void *address, char *path, size_t size, uintptr_t *base) {
  HMODULE module = nullptr;
  // The reference count is left unchanged, so there is no handle to release afterwards.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &module))
    return false;
  if (!Utf8PathOfModule(module, path, size)) return false;
  *base = reinterpret_cast<uintptr_t>(module);
  return true;
}

const char *ProgramFolder() {
  static const char *const folder = [] {
    static char text[4 * MAX_PATH] = "";
    // A null module stands for the program's own executable.
    if (!Utf8PathOfModule(nullptr, text, sizeof text)) return "";
    if (char *slash = strrchr(text, '\\')) slash[1] = 0;
    return static_cast<const char *>(text);
  }();
  return folder;
}
