/*
 * An example native telephony plug-in in plain C, built against an installed host. It takes
 * the place of plugins/_voicecore.dll: the host loads it first, on its main thread, and calls
 * its export "Load" with the function table.
 *
 * It publishes "Voicecore/Dial", runs one worker thread started through the host (so that the
 * shutdown wakes it and waits for it) and hands the host an event through the wait table: when
 * the worker sets the event, the main thread's idle wait calls "ExampleLine/OnSignal" there.
 */
#include <sorvela/core.h>

#include <stdio.h>

/* The wait table and the thread services as used here date from the first version. */
#if !SORVELA_VERSION_AT_LEAST(0, 1, 0)
#  error "this plug-in needs the zephan 0.1 author kit or later"
#endif

static PLUGINLINK *pluginLink;
static HANDLE hLineEvent;
/* The wait table keeps this pointer, so the name must live as long as the entry. */
static const char kOnSignalService[] = "ExampleLine/OnSignal";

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

/* Called on the main thread by the idle wait once hLineEvent is signalled; the event is
 * auto-reset, so the wait has already reset it. */
static int OnSignal(WPARAM wParam, LPARAM lParam) {
  (void)wParam;
  (void)lParam;
  Report("Signalled", "");
  return 0;
}

static int ShutdownBegun(void) { return pluginLink->CallService(SORVELA_SVC_SYSTERM, 0, 0) != 0; }

/* Registered with the host before "Sorvela/Thread/Fork" returns. The host wakes registered
 * threads for shutdown with a queued call, so every wait here is alertable, and the shutdown
 * flag is tested after each one; a thread that is still running 5 s later is terminated. */
static void __cdecl LineWorker(void *arg) {
  (void)arg;
  Report("WorkerStarted", "");
  SetEvent(hLineEvent);
  while (!ShutdownBegun()) SleepEx(INFINITE, TRUE);
  Report("WorkerStopped", "");
}

SOR_EXPORT int WINAPI Load(PLUGINLINK *link) {
  pluginLink = link;
  /* The host goes on whatever Load returns, so a plug-in that cannot work says why itself. */
  if (!pluginLink->CreateServiceFunction("Voicecore/Dial", Dial)) {
    Report("DialTaken", "");
    return 1;
  }
  pluginLink->CreateServiceFunction(kOnSignalService, OnSignal);
  hLineEvent = CreateEventW(NULL, FALSE, FALSE, NULL);
  /* Load runs on the main thread, which owns the wait table; elsewhere use CallServiceSync. */
  if (pluginLink->CallService(SORVELA_SVC_WAITONHANDLE, (WPARAM)hLineEvent, (LPARAM)kOnSignalService) != 0)
    Report("WaitTableFull", "");
  pluginLink->CallService(SORVELA_SVC_FORK, (WPARAM)&LineWorker, 0);
  Report("Load", "");
  return 0;
}
