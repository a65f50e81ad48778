#include "core/crash_report.h"

#include <sorvela/platform.h>

#include "core/code_module.h"
#include "core/plugin_call.h"
#include "core/safe_text.h"

namespace {

LPTOP_LEVEL_EXCEPTION_FILTER earlierFilter = nullptr;

void WriteReport(const EXCEPTION_POINTERS *info) {
  static char report[2048];
  SafeText text(report, sizeof report);
  const EXCEPTION_RECORD *record = info->ExceptionRecord;
  text.Add("zephan: unhandled exception ").Hex(record->ExceptionCode).Add(" at ");
  AddCodeAddress(text, record->ExceptionAddress, FindCodeModule);
  char call[512];
  DescribePluginCall(tPluginCall.Innermost(), call, sizeof call);
  text.Add("\n  plug-in call: ").Add(call[0] ? call : "none (the thread is in no call the core made)");
  text.Add("\n  thread ").Decimal(GetCurrentThreadId()).Add("\n");
  OutputDebugStringA(report);
}

// Reached once no frame took the exception. The filter before this one goes first (the core's
// recovery of contained faults may sit there, whichever was installed first): only an exception
// that it also declines is a crash, reported and then left to the system's error reporting.
LONG WINAPI ReportUnhandledException(EXCEPTION_POINTERS *info) {
  const LONG verdict = earlierFilter ? earlierFilter(info) : EXCEPTION_CONTINUE_SEARCH;
  if (verdict == EXCEPTION_CONTINUE_SEARCH) WriteReport(info);
  return verdict;
}

}  // namespace

void InstallCrashReports() {
  NoteLoadedModules();
  static bool installed = false;
  if (!installed) earlierFilter = SetUnhandledExceptionFilter(ReportUnhandledException);
  installed = true;
}

// The system reports a thread's crash on its own stack: nothing to prepare.
void PrepareThreadForCrashReports() {}

void NotePluginFilesLoaded() { NoteLoadedModules(); }
