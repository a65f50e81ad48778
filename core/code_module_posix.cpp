/*
 * Answers the module questions on ELF systems: dl_iterate_phdr walks the loaded modules and dladdr
 * resolves a single address. The program's path, read from /proc/self/exe, names the program in
 * the walk and, cut after its last slash, gives its folder.
 */
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/code_module.h"

namespace {

// The kernel's link to the program: read once, it does not change while the program runs.
const char *ProgramPath() {
  static const char *const path = [] {
    static char text[4096] = "";
    // readlink writes no terminator, so one byte is kept for it; on failure the path stays empty.
    const ssize_t length = readlink("/proc/self/exe", text, sizeof text - 1);
    if (length > 0) text[length] = 0;
    return static_cast<const char *>(text);
  }();
  return path;
}

struct Listing {
  ModuleSpanAdder add;
  void *table;
};

int AddSpan(dl_phdr_info *info, size_t, void *data) {
  const auto *listing = static_cast<const Listing *>(data);
  const uintptr_t base = uintptr_t(info->dlpi_addr);
  // The span runs from the lowest to the highest loaded byte, gaps included: segments at 0x0 (size
  // 0x500) and 0x2000 (size 0x300) on base 0x10000 give 0x10000 to 0x12300.
  uintptr_t begin = UINTPTR_MAX, end = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) &segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    const uintptr_t at = base + segment.p_vaddr;
    if (at < begin) begin = at;
    if (at + segment.p_memsz > end) end = at + segment.p_memsz;
  }
  if (begin >= end) return 0;
  // The program itself has no name here.
  const char *name = info->dlpi_name && info->dlpi_name[0] ? info->dlpi_name : ProgramPath();
  // A nonzero answer ends dl_iterate_phdr's walk, so an adder that returns false stops the
  // listing.
  return listing->add(listing->table, begin, end, base, name) ? 0 : 1;
}

}  // namespace

void ListLoadedModules(ModuleSpanAdder add, void *table) {
  Listing listing{add, table};
  dl_iterate_phdr(AddSpan, &listing);
}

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
    snprintf(text, sizeof text, "%s", ProgramPath());
    // Cutting after the slash keeps the separator: "/opt/app/host" becomes "/opt/app/".
    if (char *slash = strrchr(text, '/')) slash[1] = 0;
    return static_cast<const char *>(text);
  }();
  return folder;
}
