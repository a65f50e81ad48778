#include "system/engine.h"

#include <cstdlib>

#include "core/crash_report.h"
#include "core/hooks.h"
#include "core/main_thread.h"
#include "core/main_thread_watch.h"
#include "core/services.h"
#include "core/trace.h"
#include "platform/injectable/injectable_calls.h"
#include "support/debug_line.h"
#include "system/ended_main_thread.h"
#include "system/system_module.h"
#include "system/thread_registry.h"

PLUGINLINK functionTable;

namespace {

constexpr int kServicesIncrement = 100;
constexpr int kHooksIncrement = 50;

// True when the core started; a failure leaves it partly started.
bool TryStartCore() {
  ReadDebugSetting();
  StartTrace(std::getenv("SORVELA_TRACE"));
  csHooks.Initialize();
  csServices.Initialize();
  {
    CoreLockHold<ServicesLock> hold(csServices);
    services.compare = compareServices;
    services.increment = kServicesIncrement;
  }
  {
    CoreLockHold<HooksLock> hold(csHooks);
    hooks.compare = compareHooks;
    hooks.increment = kHooksIncrement;
  }

  mainThreadId = GetCurrentThreadId();
  InstallCrashReports();
  // Queueing a call is the only thing other threads do with this handle. Without it no call or
  // notification from another thread (the modules-loaded events among them) could reach the
  // main thread, so the start fails rather than run a host whose plug-ins never hear of it.
  hMainThread = nullptr;
  if (!injectable::DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &hMainThread,
                                   THREAD_SET_CONTEXT, FALSE, 0)) {
    SayOnDebugChannel("no handle of the main thread (error %lu): the core cannot start\n",
                      static_cast<unsigned long>(GetLastError()));
    return false;
  }

  // Before the thread services exist, so a plug-in may start threads as soon as it has the table.
  if (!CreateThreadRegistryObjects()) return false;
  // The window must exist before requests are served (the post after queueing reads it).
  CreateWakeUpWindow();
  StartMainThreadRequests();
  StartMainThreadWatch();
  WatchMainThreadEnd();
  return LoadBuiltIns();
}

void StopRegistries() {
  UnwatchMainThreadEnd();
  // First of all: every caller still waiting for the main thread gets its failure result, and
  // no new request can be queued to a thread that will no longer serve it.
  StopMainThreadRequests();
  DestroyWakeUpWindow();
  ReleaseAllHooks();
  ReleaseAllServices();
  CloseHandle(hMainThread);
  hMainThread = nullptr;
  StopMainThreadWatch();
}

}  // namespace

bool StartCore() {
  if (TryStartCore()) return true;
  StopCore();  // the thread registry's objects too: a later start makes them anew
  return false;
}

void StopCore() {
  StopRegistries();
  CloseThreadRegistryObjects();
}

bool LoadBuiltIns() {
  if (!LoadSystemModule()) return false;
  FillFunctionTable();
  return true;
}

void FillFunctionTable() {
  PLUGINLINK &link = functionTable;
  link.CreateHookableEvent = CreateHookableEvent;
  link.DestroyHookableEvent = DestroyHookableEvent;
  link.NotifyEventHooks = NotifyEventHooks;
  link.HookEvent = HookEvent;
  link.HookEventMessage = HookEventMessage;
  link.UnhookEvent = UnhookEvent;
  link.CreateServiceFunction = CreateServiceFunction;
  link.CreateServiceFunction2 = CreateServiceFunction;
  link.DestroyServiceFunction = DestroyServiceFunction;
  link.CallService = CallService;
  link.ServiceExists = ServiceExists;
  link.CallServiceSync = CallServiceSync;
  link.CallFunctionAsync = CallFunctionAsync;
  link.SetHookDefaultForHookableEvent = SetHookDefaultForHookableEvent;
  link.CreateServiceFunctionParam = CreateServiceFunctionParam;
  link.CallHookSubscribers = CallHookSubscribers;
  link.HookEventParam = HookEventParam;
  link.HookEventObj = HookEventObj;
  link.HookEventObjParam = HookEventObjParam;
  link.CreateServiceFunctionObj = CreateServiceFunctionObj;
  link.CreateServiceFunctionObjParam = CreateServiceFunctionObjParam;
}
