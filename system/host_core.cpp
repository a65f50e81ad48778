#include "system/host_core.h"

#include <sorvela/cmdline.h>

#include "core/crash_report.h"
#include "core/main_thread_end.h"
#include "core/main_thread_watch.h"
#include "core/plugin_call.h"
#include "system/engine.h"
#include "system/idle_pump.h"
#include "system/system_module.h"
#include "support/debug_line.h"

namespace host_core {

bool Start() {
  if (!StartCore()) return false;
  PrepareIdlePump();
  return true;
}

void StartHeapCompaction() { ::StartHeapCompaction(); }

PLUGINLINK *FunctionTable() { return &functionTable; }

void IdlePass() { RunIdlePass(); }

void BeginShutdown() { SignalShutdownAndWait(); }

void Stop() { StopCore(); }

void NotifyModulesLoaded() { NotifyModulesLoadedEvents(); }

int RunLoad(const std::string &file, int(WINAPI *load)(PLUGINLINK *), PLUGINLINK *link) {
  NotePluginFilesLoaded();
  int answer = 0;
  {
    PluginCallScope call(PluginCallKind::Load, file.c_str(), reinterpret_cast<const void *>(load));
    answer = NotingMainThreadEnd([&] { return load(link); });
  }
  if (answer != 0)
    SAY_DETAIL(DebugCategory::kLoader, "%s: Load answered %d; the start goes on, since the host ignores the answer\n",
               file.c_str(), answer);
  return answer;
}

void RunModuleStart(const std::string &file, const std::function<void()> &start) {
  NotePluginFilesLoaded();
  PluginCallScope call(PluginCallKind::ModuleStart, file.c_str(), nullptr);
  NotingMainThreadEnd([&] { start(); });
}

void SayMainThreadEnded() { ::SayMainThreadEnded("pthread_exit"); }

void NoteExitRequest() { ::NoteExitRequest(); }

void SayLoaderDetail(const std::string &text) { SAY_DETAIL(DebugCategory::kLoader, "%s\n", text.c_str()); }

void ApplyCommandLine(const std::vector<std::string> &args) {
  std::vector<const char *> argv;
  argv.reserve(args.size());
  for (const std::string &arg : args) argv.push_back(arg.c_str());
  const SOR_COMMANDLINE list{argv.size(), argv.data()};
  const SOR_COMMANDLINE *variable = &list;
  // Raised off the main thread, the notification runs there while this thread waits, so the
  // variable outlives every subscriber.
  NotifyCmdLineArgsApplyEvent(&variable);
}

}  // namespace host_core
