// Modules. "kernel32" and "user32" (with or without ".dll", any case) name this layer itself,
// so GetProcAddress finds both halves' functions there; other names are shared objects loaded
// with dlopen. Only module handles that these functions returned are accepted.
#include "objects.h"
#include "text.h"

#include <dlfcn.h>
#include <link.h>
#include <string.h>
#include <strings.h>

#include <map>
#include <mutex>
#include <set>

namespace sorvela::platform {
namespace {

std::mutex g_modules_lock;
// Never destroyed: modules may still be looked up while the process exits.
std::set<void *> &g_known = *new std::set<void *>;                           // every handle handed out
std::map<void *, unsigned> &g_load_count = *new std::map<void *, unsigned>;  // LoadLibrary references not yet freed

bool names_layer(const char *name) {
  static const char *const kNames[] = {"kernel32", "kernel32.dll", "user32", "user32.dll"};
  for (const char *n : kNames)
    if (strcasecmp(name, n) == 0) return true;
  return false;
}

void *layer_handle() {
  static void *const handle = [] {
    Dl_info info{};
    dladdr(reinterpret_cast<void *>(&GetProcAddress), &info);
    return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  }();
  return handle;
}

HMODULE remember(void *h) {
  std::lock_guard lock(g_modules_lock);
  g_known.insert(h);
  return static_cast<HMODULE>(h);
}

HMODULE module_handle(const char *name) {
  void *h;
  if (!name) {
    h = dlopen(nullptr, RTLD_NOW);
  } else if (names_layer(name)) {
    h = layer_handle();
  } else {
    // A module is "loaded" only if something loaded it already; this lookup adds no reference.
    h = dlopen(name, RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
  }
  if (!h) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return remember(h);
}

HMODULE load_library(const char *name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  void *h = names_layer(name) ? layer_handle() : dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::lock_guard lock(g_modules_lock);
  g_known.insert(h);
  if (h != layer_handle()) ++g_load_count[h];
  return static_cast<HMODULE>(h);
}

bool is_known(HMODULE h) {
  std::lock_guard lock(g_modules_lock);
  return g_known.count(h) != 0;
}

// The span from the lowest to the highest loaded segment of the object `map` names.
struct ImageSpan {
  const link_map *map;
  uintptr_t begin = UINTPTR_MAX;
  uintptr_t end = 0;
};

int find_image_span(dl_phdr_info *info, size_t, void *data) {
  ImageSpan *span = static_cast<ImageSpan *>(data);
  if (info->dlpi_addr != span->map->l_addr || strcmp(info->dlpi_name, span->map->l_name) != 0) return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) &segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    const uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
    span->begin = begin < span->begin ? begin : span->begin;
    span->end = begin + segment.p_memsz > span->end ? begin + segment.p_memsz : span->end;
  }
  return 1;
}

}  // namespace
}  // namespace sorvela::platform

using namespace sorvela::platform;

// Every entry defers a forced end of the caller: the loader's and the table's locks must not
// be left held by a parked thread.
HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName) {
  ForcedEndDeferral deferral;
  return module_handle(lpModuleName);
}

HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName) {
  ForcedEndDeferral deferral;
  if (!lpModuleName) return module_handle(nullptr);
  return module_handle(utf8_from_utf16(lpModuleName).c_str());
}

HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName) {
  ForcedEndDeferral deferral;
  return load_library(lpLibFileName);
}

HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName) {
  ForcedEndDeferral deferral;
  if (!lpLibFileName) return load_library(nullptr);
  return load_library(utf8_from_utf16(lpLibFileName).c_str());
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
  ForcedEndDeferral deferral;
  std::unique_lock lock(g_modules_lock);
  void *h = hLibModule;
  if (h == layer_handle() && g_known.count(h)) return TRUE;  // this layer stays loaded
  auto it = g_load_count.find(h);
  if (it == g_load_count.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (--it->second == 0) {
    g_load_count.erase(it);
    g_known.erase(h);
  }
  lock.unlock();
  dlclose(h);
  return TRUE;
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  ForcedEndDeferral deferral;
  // Lookups by ordinal (a small integer in place of the name) have no meaning here.
  if (reinterpret_cast<uintptr_t>(lpProcName) < 0x10000) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  {
    std::lock_guard lock(g_modules_lock);
    if (!g_known.count(hModule)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
  }
  void *sym = dlsym(hModule, lpProcName);
  if (!sym) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(sym);
}

BOOL WINAPI GetModuleInformation(HANDLE hProcess, HMODULE hModule, LPMODULEINFO lpmodinfo, DWORD cb) {
  ForcedEndDeferral deferral;
  if (hProcess != GetCurrentProcess() || !lpmodinfo || cb < sizeof(MODULEINFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Only handles handed out here reach dlinfo, which would read anything else as a map.
  link_map *map = nullptr;
  if (!is_known(hModule) || dlinfo(hModule, RTLD_DI_LINKMAP, &map) != 0 || !map) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  ImageSpan span{map};
  dl_iterate_phdr(find_image_span, &span);
  if (span.begin >= span.end) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  lpmodinfo->lpBaseOfDll = reinterpret_cast<LPVOID>(span.begin);
  lpmodinfo->SizeOfImage = DWORD(span.end - span.begin);
  lpmodinfo->EntryPoint = nullptr;
  return TRUE;
}
