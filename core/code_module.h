// Which loaded module holds a code address: the one home for naming plug-in code in lines and
// reports. Looked up only when a line needs it, never on a call's path.
#pragma once

#include <cstddef>
#include <cstdint>

struct CodeModule {
  char file[256];    // the module's file, relative to the program's folder when it lies within it
  uintptr_t offset;  // of the address from the module's load address
};

// False (file empty) when no loaded module holds `address`.
bool FindCodeModule(const void *address, CodeModule *module);

// FindCodeModule for a signal handler or under the core's locks: looks only in the table of
// modules that NoteLoadedModules took (so a module loaded since is not found), and takes no lock.
bool FindCodeModuleSafely(const void *address, CodeModule *module);
// Takes the table of loaded modules anew: at the core's start and as plug-ins load.
void NoteLoadedModules();

// `path` relative to the program's folder when it lies within it, else as given.
const char *RelativeToProgramFolder(const char *path);

// Per platform: calls `add` with the span, load address and file of every module loaded now,
// until it returns false.
using ModuleSpanAdder = bool (*)(void *table, uintptr_t begin, uintptr_t end, uintptr_t base, const char *path);
void ListLoadedModules(ModuleSpanAdder add, void *table);
// Per platform: the module file holding `address` and its load address.
bool ModuleFileOfAddress(const void *address, char *path, size_t size, uintptr_t *base);
// Per platform: the program's own folder with a trailing separator, or "" when unknown.
const char *ProgramFolder();
