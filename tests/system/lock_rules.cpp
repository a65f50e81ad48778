// Compiled by clang with -Wthread-safety -Werror (see CMakeLists.txt): as it stands it keeps every
// lock rule and compiles cleanly; each BREAK_* breaks one rule and must stop the compile.
#include "core/hooks.h"
#include "core/services.h"
#include "system/thread_registry.h"

int EventCount() {
#ifdef BREAK_UNGUARDED_READ
  return hooks.count;
#else
  CoreLockHold<HooksLock> hold(csHooks);
  return hooks.count;
#endif
}

int ServiceCount() {
  CoreLockHold<ServicesLock> hold(csServices);
#ifdef BREAK_PLUGIN_CODE_UNDER_LOCK
  CallService("Test/Any", 0, 0);
#endif
  return services.count;
}

int RegisteredThreads() {
#ifdef BREAK_UNGUARDED_REGISTRY
  return threads.count;
#else
  return 0;
#endif
}
