// Plug-in code that the core runs for another thread (a request carried to the main thread, a
// queued call, a wait-table service, a registered thread's function) must not let an exception
// or a fault out: it would unwind through the platform's wait and take the whole process down,
// and the thread waiting for the answer would never get one. ContainedCall runs it, and on a
// C++ exception or a fault (plugin_faults.h) writes one debug line naming what failed (nameOf()
// gives the name, asked only then) and answers `failed` instead.
// Apart from the forms' ContainExceptions: the core links no forms, and here a fault is
// contained too and the failed plug-in call named.
#pragma once

#include <cstdio>
#include <exception>

#include "core/main_thread.h"
#include "core/plugin_call.h"
#include "core/plugin_faults.h"

// Writes "<who> threw an exception; <consequence>" (with the exception's own text in
// parentheses when it is a std::exception), or with faultCode other than 0
// "<who> raised exception 0x<faultCode>; <consequence>". <who> is the plug-in call that failed,
// with the file that holds its code ("service "X" of plugins/Chat.dll"), or "<what> "<name>""
// when it failed before any plug-in code ran.
void SayContained(const char *what, const PluginCall &failedCall, DWORD faultCode, const char *exceptionText,
                  const char *consequence);

// Writes "<who> ended the main thread (pthread_exit); <consequence>, and the host ends in order":
// the main thread cannot come back from that, so the shell ends the process once it is unwound.
void SayEndedMainThread(const char *what, const PluginCall &failedCall, const char *consequence);

// The body's result, or `failed` when it threw or faulted.
struct ContainedOutcome {
  int result;
  bool failed;
};

template <typename NameOf, typename Body>
ContainedOutcome RunContained(const char *what, NameOf nameOf, int failed, const char *consequence, Body body) {
  bool threw = false;
  char exceptionText[128] = "";
  // The slot the body's plug-in call fills; it keeps what it held once the call is left, so a
  // failure can still be traced to the plug-in's code. Cleared first: the body may call none.
  // A fault abandons the scopes inside without running them: the record is put back below.
  const uint64_t callsAround = tPluginCall.calls.load(std::memory_order_relaxed);
  PluginCallRecord::Slot &inside = tPluginCall.slots[PluginCallRecord::SlotIndex(PluginCallRecord::DepthOf(callsAround))];
  inside.kind.store(PluginCallKind::None, std::memory_order_relaxed);
  // The name from nameOf(): the record's may be gone with the call (a wait-table service may
  // free its own name before it fails).
  auto insideCall = [&inside](NameOf &nameOf) {
    return PluginCall{inside.kind.load(std::memory_order_relaxed), nameOf(),
                      inside.code.load(std::memory_order_relaxed)};
  };
  // Nothing but a forced unwind leaves this: CallCatchingFaults must not be thrown through.
  auto guarded = [&]() -> int {
    try {
      return body();
    } catch (const std::exception &exception) {
      threw = true;
      snprintf(exceptionText, sizeof exceptionText, "%s", exception.what());
      return failed;
    } catch (...) {
      // Not a C++ exception: the thread's forced unwind (pthread_exit), which must go on. It
      // has no object a handler could bind to, and no exception_ptr can stand for it.
      if (!std::current_exception()) {
        if (IsMainThread()) SayEndedMainThread(what, insideCall(nameOf), consequence);
        throw;
      }
      threw = true;
      return failed;
    }
  };
  int result = failed;
  DWORD faultCode = 0;
  const bool returned = CallCatchingFaults([](void *g) { return (*static_cast<decltype(guarded) *>(g))(); }, &guarded,
                                           &result, &faultCode);
  if (!returned) tPluginCall.calls.store(callsAround, std::memory_order_relaxed);
  if (!returned || threw) SayContained(what, insideCall(nameOf), returned ? 0 : faultCode, exceptionText, consequence);
  return returned && !threw ? ContainedOutcome{result, false} : ContainedOutcome{failed, true};
}

template <typename NameOf, typename Body>
int ContainedCall(const char *what, NameOf nameOf, int failed, const char *consequence, Body body) {
  return RunContained(what, nameOf, failed, consequence, body).result;
}
