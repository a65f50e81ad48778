#include "core/code_module.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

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

bool AddSpan(void *data, uintptr_t begin, uintptr_t end, uintptr_t base, const char *path) {
  auto *table = static_cast<ModuleTable *>(data);
  if (table->count >= ModuleTable::kMost) return false;
  ModuleSpan &span = table->spans[table->count++];
  span.begin = begin;
  span.end = end;
  span.base = base;
  // Taken anew for every module at each plug-in's load: a plain bounded copy, not a format.
  const char *file = RelativeToProgramFolder(path);
  const size_t length = strnlen(file, sizeof span.file - 1);
  memcpy(span.file, file, length);
  span.file[length] = 0;
  return true;
}

}  // namespace

const char *RelativeToProgramFolder(const char *path) {
  const char *folder = ProgramFolder();
  const size_t length = strlen(folder);
  if (length > 0 && strncmp(path, folder, length) == 0 && path[length]) return path + length;
  return path;
}

void NoteLoadedModules() {
  std::lock_guard<std::mutex> hold(noting);
  ModuleTable &table = tables[published.load() == 0 ? 1 : 0];
  table.count = 0;
  ListLoadedModules(AddSpan, &table);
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

// The table first: the system's lookup takes the loader's lock, which on Windows a thread that
// is ending holds while it waits for the core's locks, so a line written under one of those
// would wait on it for good. Only code in a module loaded since the last table asks the system.
bool FindCodeModule(const void *address, CodeModule *module) {
  if (FindCodeModuleSafely(address, module)) return true;
  char path[sizeof module->file];
  uintptr_t base = 0;
  if (!address || !ModuleFileOfAddress(address, path, sizeof path, &base)) return false;
  snprintf(module->file, sizeof module->file, "%s", RelativeToProgramFolder(path));
  module->offset = reinterpret_cast<uintptr_t>(address) - base;
  return true;
}
