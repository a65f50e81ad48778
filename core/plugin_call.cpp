#include "core/plugin_call.h"

#include <cstdint>
#include <cstdio>

#include "core/code_module.h"

namespace {

// The module of a named call's handler, or what the line can say without one.
void ModuleOfHandler(const void *code, char *text, size_t size) {
  if (!ModuleFileOfCode(code, text, size)) snprintf(text, size, "code at %p", code);
}

}  // namespace

bool ModuleFileOfCode(const void *code, char *file, size_t size) {
  CodeModule module;
  const bool found = FindCodeModule(code, &module);
  snprintf(file, size, "%s", module.file);
  return found;
}

void DescribePluginCall(const PluginCall &call, char *text, size_t size) {
  char where[300];
  const char *name = call.name ? call.name : "";
  switch (call.kind) {
    case PluginCallKind::None:
      break;
    case PluginCallKind::Service:
      ModuleOfHandler(call.code, where, sizeof where);
      snprintf(text, size, "service \"%.120s\" of %s", name, where);
      return;
    case PluginCallKind::WaitTableService:
      ModuleOfHandler(call.code, where, sizeof where);
      snprintf(text, size, "wait-table service \"%.120s\" of %s", name, where);
      return;
    case PluginCallKind::Event:
      // A window-message subscriber has no handler of its own to name.
      if (!call.code) {
        snprintf(text, size, "a subscriber of event \"%.63s\"", name);
        return;
      }
      ModuleOfHandler(call.code, where, sizeof where);
      snprintf(text, size, "a subscriber of event \"%.63s\" in %s", name, where);
      return;
    case PluginCallKind::QueuedCall:
      FormatCodeAddress(call.code, where, sizeof where);
      snprintf(text, size, "queued call %s", where);
      return;
    case PluginCallKind::Load:
      snprintf(text, size, "Load of %s", RelativeToProgramFolder(name));
      return;
    case PluginCallKind::ModuleStart:
      snprintf(text, size, "the start of module %s", RelativeToProgramFolder(name));
      return;
    case PluginCallKind::NotifyLockWait:
      snprintf(text, size,
               "the notification of event \"%.63s\" (waiting for thread %lu, which is inside its subscribers)", name,
               static_cast<unsigned long>(reinterpret_cast<uintptr_t>(call.code)));
      return;
    case PluginCallKind::ThreadFunction:
      FormatCodeAddress(call.code, where, sizeof where);
      snprintf(text, size, "registered thread function %s", where);
      return;
  }
  if (size > 0) text[0] = 0;
}
