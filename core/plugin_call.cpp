/*
 * Puts a plug-in call record into words for debug lines and reports. DescribePluginCallWith picks
 * the wording by the call's kind and works out the handler's module through the lookup its caller
 * passes in. The text goes through SafeText straight into the caller's buffer, so a long one is
 * cut, not overrun.
 */
#include "core/plugin_call.h"

#include <cstdint>

#include "core/code_module.h"
#include "core/safe_text.h"

namespace {

// "<prefix>"<name>"" with the name cut to `most` bytes.
void Quoted(SafeText &text, const char *prefix, const char *name, size_t most) {
  // The cut keeps a long name from crowding out the module that follows it; a null name shows as
  // "".
  text.Add(prefix).Add("\"").Add(name ? name : "", most).Add("\"");
}

// The module of a named call's handler, or what the line can say without one.
void ModuleOfHandler(SafeText &text, const void *code, ModuleLookup lookup) {
  CodeModule module;
  if (lookup(code, &module))
    text.Add(module.file);
  else
    text.Add("code at ").Hex(reinterpret_cast<uintptr_t>(code));
}

}  // namespace

void AddCodeAddress(SafeText &text, const void *code, ModuleLookup lookup) {
  CodeModule module;
  if (lookup(code, &module))
    text.Add(module.file).Add("+").Hex(module.offset);
  else
    text.Hex(reinterpret_cast<uintptr_t>(code));
}

bool ModuleFileOfCode(const void *code, char *file, size_t size) {
  CodeModule module;
  const bool found = FindCodeModule(code, &module);
  // Runs after a failed lookup too: the empty `file` promised then rests on module.file being
  // empty.
  SafeText(file, size).Add(module.file);
  return found;
}

void DescribePluginCallWith(const PluginCall &call, char *buffer, size_t size, ModuleLookup lookup) {
  // Terminates the buffer at once, so kind None leaves "" and overwrites any default text the
  // caller put there.
  SafeText text(buffer, size);
  switch (call.kind) {
    case PluginCallKind::None:
      return;
    case PluginCallKind::Service:
      Quoted(text, "service ", call.name, 120);
      ModuleOfHandler(text.Add(" of "), call.code, lookup);
      return;
    case PluginCallKind::WaitTableService:
      Quoted(text, "wait-table service ", call.name, 120);
      ModuleOfHandler(text.Add(" of "), call.code, lookup);
      return;
    case PluginCallKind::Event:
      Quoted(text, "a subscriber of event ", call.name, 63);
      // A window-message subscriber has no handler of its own to name.
      if (call.code) ModuleOfHandler(text.Add(" in "), call.code, lookup);
      return;
    case PluginCallKind::QueuedCall:
      AddCodeAddress(text.Add("queued call "), call.code, lookup);
      return;
    case PluginCallKind::Load:
      // The name is the plug-in's file already, so no lookup is needed.
      text.Add("Load of ").Add(RelativeToProgramFolder(call.name ? call.name : ""));
      return;
    case PluginCallKind::ModuleStart:
      text.Add("the start of module ").Add(RelativeToProgramFolder(call.name ? call.name : ""));
      return;
    case PluginCallKind::NotifyLockWait:
      Quoted(text, "the notification of event ", call.name, 63);
      // Here `code` holds a thread id, not an address, so it must not reach the lookup: 0x1a2c
      // prints as 6700.
      text.Add(" (waiting for thread ").Decimal(reinterpret_cast<uintptr_t>(call.code));
      text.Add(", which is inside its subscribers)");
      return;
    case PluginCallKind::ThreadFunction:
      AddCodeAddress(text.Add("registered thread function "), call.code, lookup);
      return;
  }
}

// FindCodeModule may wait for the system's loader lock; where that is not allowed, use
// DescribePluginCallWith.
void DescribePluginCall(const PluginCall &call, char *text, size_t size) {
  DescribePluginCallWith(call, text, size, FindCodeModule);
}
