#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/code_module.h"

namespace {

struct ModuleSpan {
  uintptr_t begin, end, base;
  char file[sizeof CodeModule::file];
};

// Two tables: a new one is filled while a signal handler may read the other, then published.
struct ModuleTable {
  static constexpr int kMost = 256;
  int count;
  ModuleSpan spans[kMost];
};
ModuleTable tables[2];
std::atomic<int> published{-1};
std::mutex noting;

// The kernel's link to the program: read once, it does not change while the program runs.
const char *ProgramPath() {
  static const char *const path = [] {
    static char text[4096] = "";
    const ssize_t length = readlink("/proc/self/exe", text, sizeof text - 1);
    if (length > 0) text[length] = 0;
    return static_cast<const char *>(text);
  }();
  return path;
}

int AddSpan(dl_phdr_info *info, size_t, void *data) {
  auto *table = static_cast<ModuleTable *>(data);
  if (table->count >= ModuleTable::kMost) return 1;
  ModuleSpan span{UINTPTR_MAX, 0, uintptr_t(info->dlpi_addr), ""};
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) &segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    const uintptr_t begin = span.base + segment.p_vaddr;
    if (begin < span.begin) span.begin = begin;
    if (begin + segment.p_memsz > span.end) span.end = begin + segment.p_memsz;
  }
  if (span.begin >= span.end) return 0;
  // The program itself has no name here.
  const char *name = info->dlpi_name && info->dlpi_name[0] ? info->dlpi_name : ProgramPath();
  // Taken anew for every module at each plug-in's load: a plain bounded copy, not a format.
  const char *file = RelativeToProgramFolder(name);
  const size_t length = strnlen(file, sizeof span.file - 1);
  memcpy(span.file, file, length);
  span.file[length] = 0;
  table->spans[table->count++] = span;
  return 0;
}

}  // namespace

void NoteLoadedModules() {
  std::lock_guard<std::mutex> hold(noting);
  ModuleTable &table = tables[published.load() == 0 ? 1 : 0];
  table.count = 0;
  dl_iterate_phdr(AddSpan, &table);
  published.store(&table == &tables[0] ? 0 : 1);
}

bool FindCodeModuleSafely(const void *address, CodeModule *module) {
  const int which = published.load();
  module->file[0] = 0;
  module->offset = 0;
  if (which < 0 || !address) return false;
  const ModuleTable &table = tables[which];
  const uintptr_t at = reinterpret_cast<uintptr_t>(address);
  for (int i = 0; i < table.count; ++i) {
    const ModuleSpan &span = table.spans[i];
    if (at < span.begin || at >= span.end) continue;
    memcpy(module->file, span.file, sizeof module->file);
    module->offset = at - span.base;
    return true;
  }
  return false;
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
    if (char *slash = strrchr(text, '/')) slash[1] = 0;
    return static_cast<const char *>(text);
  }();
  return folder;
}
