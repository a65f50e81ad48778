// Telecopy: a fax line worker started through "Sorvela/Thread/ForkEx". It asks the main thread
// for the line status (CallServiceSync), queues a call to it (CallFunctionAsync), and sleeps
// alertably until shutdown.
#include "sample_module.h"

namespace {

const char kSource[] = "Telecopy";
PLUGINLINK *pluginLink = nullptr;

int LineStatus(WPARAM, LPARAM) {
  SampleTrace(kSource, "LineStatus");
  return 1;
}

void WINAPI ReportOnMainThread(void *) { SampleTrace(kSource, "Async"); }

unsigned __stdcall FaxWorker(void *) {
  SampleTrace(kSource, "WorkerStarted");
  const int status = pluginLink->CallServiceSync("Telecopy/LineStatus", 0, 0);
  SampleTrace(kSource, "LineStatusAnswered", "result=%d", status);
  pluginLink->CallFunctionAsync(ReportOnMainThread, nullptr);
  while (pluginLink->CallService(SORVELA_SVC_SYSTERM, 0, 0) == 0) SleepEx(INFINITE, TRUE);
  SampleTrace(kSource, "WorkerStopped");
  return 0;
}

void Load() {
  pluginLink->CreateServiceFunction("Telecopy/LineStatus", LineStatus);
  FORK_THREADEX_PARAMS start = {FaxWorker, 0, nullptr, nullptr};
  pluginLink->CallService(SORVELA_SVC_FORKEX, 0, reinterpret_cast<LPARAM>(&start));
}

}  // namespace

SAMPLE_FEATURE_MODULE(kSource, pluginLink, Load);
