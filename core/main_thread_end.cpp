#include "core/main_thread_end.h"

#include <cstdio>
#include <exception>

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

void SayMainThreadEnded() {
  if (said) return;
  said = true;
  char who[300] = "plug-in code outside any call of the core";
  if (ending.kind != PluginCallKind::None) DescribePluginCall(ending, who, sizeof who);
  SayOnDebugChannel("%s ended the main thread (pthread_exit); the host ends in order\n", who);
}
