/*
 * Names on the debug channel the plug-in call a thread ended in, then releases what its section
 * record still holds.
 */
#include "core/thread_end_watch.h"

#include "core/code_module.h"
#include "core/core_section.h"
#include "core/plugin_call.h"
#include "support/debug_line.h"

void LetGoAfterOwnEnd(const char *who) {
  char call[256];
  DescribePluginCallWith(tPluginCall.Innermost(), call, sizeof call, FindCodeModuleSafely);
  SayOnDebugChannel("%s ended itself inside %s: what it held is let go\n", who, call);
  // A result above zero means some holds could not be undone; zero adds no second line.
  if (ReleaseHeldByEndedThread(tCoreSection, GetCurrentThreadId()) > 0)
    SayOnDebugChannel("%s ended itself inside chains nested too deep to undo: their events stay locked\n", who);
}
