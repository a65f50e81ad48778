/*
 * Plays a plug-in that drives the core from four worker threads and tallies the outcome in one
 * shared report. PluginLoad stores the function table first, because the handlers and workers
 * reach the core through it, then registers the echo service and the progress event. Workers start
 * only when the modules-loaded event reaches OnModulesLoaded. Each sends ten requests and ten
 * notifications, then stays until the shutdown flag is set.
 */
#include "tests/system/plugin_fixture.h"

namespace {

PLUGINLINK *core;
HHOOKEVENT progress;
PluginReport report;
int owner;  // the plug-in object its extended workers belong to

int Echo(WPARAM wParam, LPARAM) {
  report.echoThread = GetCurrentThreadId();
  ++report.echoesServed;
  return int(wParam) + 1;
}

int OnProgress(WPARAM wParam, LPARAM) {
  report.progressThread = GetCurrentThreadId();
  ++report.progressNotes;
  return 0;
}

void WINAPI EndMessageLoop(void *) { PostQuitMessage(0); }

void DoWork() {
  for (int i = 0; i < kRequestsPerWorker; ++i) {
    // Echo adds one, so request 0 must answer 1 and request 9 must answer 10.
    if (core->CallServiceSync("Fixture/Echo", WPARAM(i), 0) != i + 1) ++report.wrongAnswers;
    if (core->NotifyEventHooks(progress, WPARAM(i), 0) != 0) ++report.wrongAnswers;
  }
  // The atomic increment gives each worker a different count, so exactly one sees 2 + 2 = 4 and
  // queues the quit. It is queued because PostQuitMessage acts on the calling thread's own message
  // queue.
  if (++report.workersFinished == kPlainWorkers + kExtendedWorkers) core->CallFunctionAsync(EndMessageLoop, nullptr);
  while (!core->CallService(SORVELA_SVC_SYSTERM, 0, 0)) SleepEx(INFINITE, TRUE);
  ++report.workersLeft;
}

void __cdecl PlainWorker(void *) { DoWork(); }

unsigned __stdcall ExtendedWorker(void *ownerObject, void *) {
  if (ownerObject != &owner) ++report.wrongAnswers;
  DoWork();
  return 0;
}

int OnModulesLoaded(WPARAM, LPARAM) {
  report.modulesLoadedThread = GetCurrentThreadId();
  for (int i = 0; i < kPlainWorkers; ++i)
    if (core->CallService(SORVELA_SVC_FORK, reinterpret_cast<WPARAM>(PlainWorker), 0) == -1) ++report.wrongAnswers;
  FORK_THREADEX_PARAMS params = {};
  params.threadcode = reinterpret_cast<SOR_THREADFUNCEX>(reinterpret_cast<void (*)()>(ExtendedWorker));
  for (int i = 0; i < kExtendedWorkers; ++i) {
    // The answer is the new thread's handle, which the starter owns and closes.
    unsigned thread = unsigned(
        core->CallService(SORVELA_SVC_FORKEX, reinterpret_cast<WPARAM>(&owner), reinterpret_cast<LPARAM>(&params)));
    if (thread == 0)
      ++report.wrongAnswers;
    else
      CloseHandle(reinterpret_cast<HANDLE>(uintptr_t(thread)));
  }
  return 0;
}

}  // namespace

int PluginLoad(PLUGINLINK *link) {
  core = link;
  if (!core->CreateServiceFunction("Fixture/Echo", Echo)) return 1;
  progress = core->CreateHookableEvent("Fixture/Progress");
  if (!progress || !core->HookEvent("Fixture/Progress", OnProgress)) return 1;
  if (!core->HookEvent(SORVELA_EV_MODULESLOADED, OnModulesLoaded)) return 1;
  return 0;
}

PluginReport &Report() { return report; }
