// The slices of plug-in calls: what each kind of call is called in the trace.
#include "core/plugin_call.h"

#include "core/code_module.h"
#include "core/trace.h"

void TracePluginCallBegin(PluginCallKind kind, const char *name, const void *code) {
  switch (kind) {
    case PluginCallKind::None:
      break;
    case PluginCallKind::Service:
      TraceBegin(TraceCategory::kService, name, TraceFileOfCode(code));
      return;
    case PluginCallKind::WaitTableService:
      TraceBegin(TraceCategory::kWaitTableService, name, TraceFileOfCode(code));
      return;
    case PluginCallKind::Event:
      // Each subscriber that runs gets a slice of its own inside this one (PluginCallScope::MovesTo).
      TraceBegin(TraceCategory::kEvent, name, nullptr);
      return;
    case PluginCallKind::QueuedCall:
      TraceBegin(TraceCategory::kQueuedCall, "queued call", TraceFileOfCode(code));
      return;
    case PluginCallKind::Load:
    case PluginCallKind::ModuleStart: {
      // Named by the file: the slices of a start read as the list of what was loaded.
      const char *file = TraceInternedFile(RelativeToProgramFolder(name));
      TraceBegin(kind == PluginCallKind::Load ? TraceCategory::kLoad : TraceCategory::kModuleStart, file, file);
      return;
    }
    case PluginCallKind::NotifyLockWait:
      TraceBegin(TraceCategory::kNotifyLockWait, name, nullptr);
      return;
    case PluginCallKind::ThreadFunction: {
      const char *file = TraceFileOfCode(code);
      TraceThreadName(file ? file : "registered thread");
      TraceBegin(TraceCategory::kThreadFunction, "thread function", file);
      return;
    }
  }
  TraceBegin(TraceCategory::kService, "plug-in call", TraceFileOfCode(code));
}

void TraceSubscriberBegin(const char *event, const void *code) {
  TraceBegin(TraceCategory::kSubscriber, event, TraceFileOfCode(code));
}
