#include "core/main_thread_watch.h"

#include <sorvela/platform.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/crash_report.h"
#include "core/plugin_call.h"
#include "core/trace.h"
#include "support/debug_line.h"
#include "support/memory_probe.h"

namespace {

constexpr ULONGLONG kHeldMs = 5000;  // a plug-in call this long on the main thread is a hang
constexpr DWORD kPollMs = 250;       // how finely a hang and its end are timed

const PluginCallRecord *mainCalls = nullptr;
HANDLE watchThread = nullptr;
HANDLE wakeUp = nullptr;     // auto-reset: arms the watch, or asks it to stop
HANDLE watchLeft = nullptr;  // manual reset: the watch reads the main thread's state no more
std::atomic<bool> stopping{false};
std::atomic<bool> armed{true};  // plug-in code may run before the first idle wait
std::atomic<bool> idle{false};
std::atomic<uint64_t> wakes{0};  // the main thread's exits from its idle wait
std::atomic<int> exitRequests{0};
std::atomic<ULONGLONG> firstExitRequestAt{0};
std::atomic<uint64_t> callsAtFirstExitRequest{0};

// The innermost call of the main thread at `word`, described; false when the call changed
// while it was read. The name is the caller's and may go as the call returns: it is copied
// without faulting, then the word tells whether it was still that call's.
bool DescribeMainThreadCall(uint64_t word, char *text, size_t size) {
  PluginCall call = mainCalls->InnermostAt(word);
  char name[128] = "";
  if (call.name) {
    for (size_t length = sizeof name - 1; length > 0; length /= 2)
      if (CopyFromProbedMemory(name, call.name, length)) break;
    name[sizeof name - 1] = 0;
    call.name = name;
  }
  if (mainCalls->calls.load(std::memory_order_acquire) != word) return false;
  DescribePluginCall(call, text, size);
  return true;
}

[[noreturn]] void EndHeldProcess(const char *why, const char *held) {
  SayOnDebugChannel("%s, but %s holds the main thread: the host ends now\n", why, held);
  // The trace's writing out is bounded, so the held plug-in code cannot keep the host here.
  WriteTraceOut();
  // No exit handlers: they would run beside the plug-in code that holds the main thread.
  std::_Exit(0);
}

// Goes to sleep for good only when the main thread has sat in its idle wait since the last
// look; a wake-up that races with this re-arms.
bool MayDisarm(uint64_t wakesSeen) {
  if (!idle.load() || wakes.load() != wakesSeen || exitRequests.load() > 0) return false;
  armed.store(false);
  if (idle.load() && wakes.load() == wakesSeen) return true;
  armed.store(true);
  return false;
}

// The outermost call under way at `word`, or kNoCall: nested calls come and go inside it.
constexpr uint64_t kNoCall = ~uint64_t(0);
uint64_t OutermostCallAt(uint64_t word) {
  return PluginCallRecord::DepthOf(word) > 0 ? word / PluginCallRecord::kOutermost : kNoCall;
}

unsigned __stdcall Watch(void *) {
  PrepareThreadForCrashReports();
  uint64_t watchedCall = kNoCall;  // the main thread's outermost call when last seen changing
  ULONGLONG watchedSince = 0;
  bool reported = false;
  char described[400] = "";
  uint64_t wakesSeen = wakes.load();
  for (;;) {
    WaitForSingleObject(wakeUp, armed.load() ? kPollMs : INFINITE);
    if (stopping.load()) {
      SetEvent(watchLeft);
      return 0;
    }
    const ULONGLONG now = GetTickCount64();
    const uint64_t word = mainCalls->calls.load(std::memory_order_acquire);
    const uint64_t call = OutermostCallAt(word);
    if (call != watchedCall) {
      if (reported)
        SayOnDebugChannel("%s returned after %.1f s on the main thread\n", described,
                          double(now - watchedSince) / 1000);
      reported = false;
      watchedCall = call;
      watchedSince = now;
    }
    const bool inside = call != kNoCall;
    if (inside && !reported && now - watchedSince >= kHeldMs &&
        DescribeMainThreadCall(word, described, sizeof described)) {
      SayOnDebugChannel("%s has run on the main thread for 5 s\n", described);
      reported = true;
    }
    const int requests = exitRequests.load();
    if (inside && requests > 0) {
      const ULONGLONG requestedAt = firstExitRequestAt.load();
      const ULONGLONG heldSince = watchedSince > requestedAt ? watchedSince : requestedAt;
      const bool heldSinceFirst = call == OutermostCallAt(callsAtFirstExitRequest.load());
      const bool again = requests > 1 && heldSinceFirst;
      char held[400];
      if ((again || now - heldSince >= kHeldMs) && DescribeMainThreadCall(word, held, sizeof held))
        EndHeldProcess(again ? "a second exit request came" : "an exit was requested 5 s ago", held);
    }
    if (!inside && MayDisarm(wakesSeen)) continue;
    wakesSeen = wakes.load();
  }
}

void Arm() {
  if (!armed.load() && !armed.exchange(true) && wakeUp) SetEvent(wakeUp);
}

}  // namespace

void StartMainThreadWatch() {
  mainCalls = &tPluginCall;
  stopping.store(false);
  armed.store(true);
  idle.store(false);
  exitRequests.store(0);
  wakeUp = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  watchLeft = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Without the watch the host runs as before, unwatched.
  if (wakeUp && watchLeft)
    watchThread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, Watch, nullptr, 0, nullptr));
}

void StopMainThreadWatch() {
  if (watchThread) {
    LeaveMainThreadWatch();
    WaitForSingleObject(watchThread, INFINITE);
    CloseHandle(watchThread);
    watchThread = nullptr;
  }
  for (HANDLE *event : {&wakeUp, &watchLeft}) {
    if (*event) CloseHandle(*event);
    *event = nullptr;
  }
}

void LeaveMainThreadWatch() {
  if (!watchThread) return;
  stopping.store(true);
  SetEvent(wakeUp);
  // Bounded: a watch naming a call may wait for the system's loader, which a thread that is
  // starting holds while the main thread's end runs.
  WaitForSingleObject(watchLeft, kPollMs * 4);
}

void MainThreadGoesIdle() { idle.store(true); }

void MainThreadWakes() {
  idle.store(false);
  wakes.fetch_add(1);
  Arm();
}

void NoteExitRequest() {
  if (exitRequests.fetch_add(1) == 0) {
    callsAtFirstExitRequest.store(mainCalls ? mainCalls->calls.load(std::memory_order_acquire) : 0);
    firstExitRequestAt.store(GetTickCount64());
  }
  armed.store(true);
  if (wakeUp) SetEvent(wakeUp);
}
