/*
 * The sample native telephony plug-in. It publishes its services, keeps one worker thread for
 * the line (started through the core so that shutdown waits for it) and hands the core its
 * "ring" event: when the line rings, the main thread's idle wait calls "Voicecore/OnRing", which
 * raises "Voicecore/Incoming" for the modules.
 */
#include "samples/trace/sample_trace.h"

#include <sorvela/core.h>

namespace {

const char kSource[] = "voicecore";
const char kOnRingService[] = "Voicecore/OnRing";

PLUGINLINK *link = nullptr;
HANDLE hRingEvent = nullptr;
HHOOKEVENT hIncomingEvent = nullptr;
int callsPlaced = 0;

// wParam: the number to dial (a text). Answers the number of calls placed so far.
int DialService(WPARAM wParam, LPARAM) {
  SampleTrace(kSource, "Dial", "number=%s", reinterpret_cast<const char *>(wParam));
  return ++callsPlaced;
}

// Makes the line ring; may be called on any thread.
int RingService(WPARAM, LPARAM) { return SetEvent(hRingEvent) ? 0 : 1; }

// Called by the core's idle wait on the main thread when the ring event is signalled (the wait
// itself resets it: it is an auto-reset event).
int OnRingService(WPARAM, LPARAM) {
  SampleTrace(kSource, "OnRing");
  link->NotifyEventHooks(hIncomingEvent, 0, 0);
  return 0;
}

bool ShutdownBegun() { return link->CallService(SORVELA_SVC_SYSTERM, 0, 0) != 0; }

// The line's worker: rings once when it starts, then sleeps alertably until the core wakes it
// for shutdown.
void __cdecl LineWorker(void *) {
  SampleTrace(kSource, "WorkerStarted");
  link->CallService("Voicecore/Ring", 0, 0);
  while (!ShutdownBegun()) SleepEx(INFINITE, TRUE);
  SampleTrace(kSource, "WorkerStopped");
}

}  // namespace

extern "C" SOR_EXPORT int WINAPI Load(PLUGINLINK *pluginLink) {
  link = pluginLink;
  SampleTrace(kSource, "Load");
  hIncomingEvent = link->CreateHookableEvent("Voicecore/Incoming");
  link->CreateServiceFunction("Voicecore/Dial", DialService);
  link->CreateServiceFunction("Voicecore/Ring", RingService);
  link->CreateServiceFunction(kOnRingService, OnRingService);
  hRingEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  link->CallService(SORVELA_SVC_WAITONHANDLE, reinterpret_cast<WPARAM>(hRingEvent),
                    reinterpret_cast<LPARAM>(kOnRingService));
  link->CallService(SORVELA_SVC_FORK, reinterpret_cast<WPARAM>(&LineWorker), 0);
  return 0;
}
