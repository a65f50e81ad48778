#include "core/main_thread_end.h"

#include <cstdio>
#include <exception>

#include "core/code_module.h"
#include "core/main_thread.h"
#include "core/plugin_call.h"
#include "support/debug_line.h"

namespace {

// Main thread only, written once: the thread has one end.
bool noted = false;
bool said = false;
PluginCall ending{PluginCallKind::None, nullptr, nullptr};
char endingName[128];  // the caller's name may go with its frame

}  // namespace

void NoteCallEndingTheMainThread() {
  if (noted || std::current_exception() || !IsMainThread()) return;
  noted = true;
  ending = tPluginCall.Innermost();
  if (ending.name) {
    snprintf(endingName, sizeof endingName, "%s", ending.name);
    ending.name = endingName;
  }
}

void NoteMainThreadEndSaid() { said = true; }

void SayMainThreadEnded(const char *how) {
  if (said) return;
  said = true;
  char who[300] = "plug-in code outside any call of the core";
  // Without the system's lookup, which takes its loader's lock: a thread's end may not wait for it.
  if (ending.kind != PluginCallKind::None) DescribePluginCallWith(ending, who, sizeof who, FindCodeModuleSafely);
  SayOnDebugChannel("%s ended the main thread (%s); the host ends in order\n", who, how);
}
