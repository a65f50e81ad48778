/*
 * An example native telephony plug-in in plain C, built against an installed host. It takes
 * the place of plugins/_voicecore.dll: the host loads it first, on its main thread, and calls
 * its export "Load" with the function table.
 *
 * It refuses to run on a host older than the one it was built for, publishes "Voicecore/Dial",
 * and creates the event "ExampleLine/Incoming", which a default hook answers while nobody
 * subscribes. One worker thread, started through the host so that the shutdown wakes it and
 * waits for it, signals a line event that the host's wait table watches: the idle wait then
 * calls "ExampleLine/OnSignal" on the main thread, which announces an incoming call.
 */
#include <sorvela/core.h>

#include <stdio.h>

/* The wait table, the thread services and the version service as used here. */
#if !SORVELA_VERSION_AT_LEAST(0, 1, 0)
#  error "this plug-in needs the zephan 0.1 author kit or later"
#endif

static PLUGINLINK *pluginLink;
static HANDLE hLineEvent;
static HHOOKEVENT hIncoming;
/* The wait table keeps this pointer, so the name must live as long as the entry. */
static const char kOnSignalService[] = "ExampleLine/OnSignal";
static const LPARAM kLineNumber = 1;

/* One line on the debug output channel: "example line <event> tid=<thread>[ <detail>]". */
static void Report(const char *event, const char *detail) {
  char line[256];
  snprintf(line, sizeof line, "example line %s tid=%lu%s%s", event, (unsigned long)GetCurrentThreadId(),
           *detail ? " " : "", detail);
  OutputDebugStringA(line);
}

/* wParam: the number to dial, a text. Answers how many digits it has. */
static int Dial(WPARAM wParam, LPARAM lParam) {
  const char *number = (const char *)wParam;
  int digits = 0;
  (void)lParam;
  for (const char *c = number; *c; ++c)
    if (*c >= '0' && *c <= '9') ++digits;
  Report("Dial", number);
  return digits;
}

/* Answers a notification of "ExampleLine/Incoming" that has no subscriber: nobody took it. */
static int NobodyAnswered(WPARAM wParam, LPARAM lParam) {
  (void)wParam;
  (void)lParam;
  Report("NobodyAnswered", "");
  return 0;
}

/* Called on the main thread by the idle wait once hLineEvent is signalled, with the line's
 * number bound at creation; the event is auto-reset, so the wait has already reset it. */
static int OnSignal(WPARAM wParam, LPARAM lParam, LPARAM line) {
  char detail[64];
  (void)wParam;
  (void)lParam;
  /* The subscribers run here, on the main thread, until one answers non-zero. */
  const int answered = pluginLink->NotifyEventHooks(hIncoming, (WPARAM) "555-0100", line);
  snprintf(detail, sizeof detail, "line=%ld answered=%d", (long)line, answered);
  Report("Signalled", detail);
  /* Who answered may take the call's words; CallService runs it on this thread. */
  if (answered) pluginLink->CallService("Chat/Reply", (WPARAM) "hello from line 1", 0);
  return 0;
}

/* Queued by the worker with CallFunctionAsync; runs on the main thread. */
static void WINAPI ReportOnMainThread(void *arg) {
  (void)arg;
  Report("WorkerReported", "");
}

static int ShutdownBegun(void) { return pluginLink->CallService(SORVELA_SVC_SYSTERM, 0, 0) != 0; }

/* Registered with the host before "Sorvela/Thread/Fork" returns. The host wakes registered
 * threads for shutdown with a queued call, so every wait here is alertable, and the shutdown
 * flag is tested after each one; a thread that is still running 5 s later is terminated. */
static void __cdecl LineWorker(void *arg) {
  (void)arg;
  Report("WorkerStarted", "");
  SetEvent(hLineEvent);
  pluginLink->CallFunctionAsync(ReportOnMainThread, NULL);
  while (!ShutdownBegun()) SleepEx(INFINITE, TRUE);
  /* The wait table is the main thread's: from here, through CallServiceSync. The shutdown
   * serves such requests while it waits for this thread. */
  pluginLink->CallServiceSync(SORVELA_SVC_REMOVEWAIT, (WPARAM)hLineEvent, 0);
  CloseHandle(hLineEvent);
  Report("WorkerStopped", "");
}

SOR_EXPORT int WINAPI Load(PLUGINLINK *link) {
  pluginLink = link;
  /* The host goes on whatever Load returns, so a plug-in that cannot work says why itself and
   * registers nothing. A host from before the version service answers SERVICE_NOT_FOUND,
   * which is below every version. */
  if (pluginLink->CallService(SORVELA_SVC_GETVERSION, 0, 0) < SORVELA_VERSION_NUMBER) {
    Report("HostTooOld", "this plug-in needs the host it was built for, or a later one");
    return 0;
  }
  if (!pluginLink->CreateServiceFunction("Voicecore/Dial", Dial)) Report("DialTaken", "");
  pluginLink->CreateServiceFunctionParam(kOnSignalService, OnSignal, kLineNumber);
  hIncoming = pluginLink->CreateHookableEvent("ExampleLine/Incoming");
  pluginLink->SetHookDefaultForHookableEvent(hIncoming, NobodyAnswered);
  hLineEvent = CreateEventW(NULL, FALSE, FALSE, NULL);
  /* Load runs on the main thread, which owns the wait table; elsewhere use CallServiceSync. */
  if (pluginLink->CallService(SORVELA_SVC_WAITONHANDLE, (WPARAM)hLineEvent, (LPARAM)kOnSignalService) != 0)
    Report("WaitTableFull", "");
  pluginLink->CallService(SORVELA_SVC_FORK, (WPARAM)&LineWorker, 0);
  Report("Load", "");
  return 0;
}
