#include "core/crash_report.h"

#include <execinfo.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <ucontext.h>
#include <unistd.h>

#include <sorvela/platform.h>

#include "core/code_module.h"
#include "core/plugin_call.h"
#include "core/safe_text.h"
#include "support/sanitizers.h"

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t kAlternateStackBytes = 64 * 1024;
constexpr int kMostFrames = 16;

// A sanitizer reports faults with handlers of its own.
constexpr bool kSanitizerHandlesFaults = kSanitizedBuild;

const char *SignalName(int signalNumber) {
  switch (signalNumber) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGILL:
      return "SIGILL";
    case SIGFPE:
      return "SIGFPE";
    case SIGABRT:
      return "SIGABRT";
  }
  return "a fatal signal";
}

const void *FaultingInstruction(const void *context) {
  const auto *state = static_cast<const ucontext_t *>(context);
#if defined(__x86_64__)
  return reinterpret_cast<const void *>(state->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return reinterpret_cast<const void *>(state->uc_mcontext.pc);
#else
  (void)state;
  return nullptr;
#endif
}

void OnFatalSignal(int signalNumber, siginfo_t *info, void *context) {
  const int savedErrno = errno;
  static char report[4096];  // the stack may be short; a second fault at once ends the process anyway
  SafeText text(report, sizeof report);
  text.Add("zephan: fatal ").Add(SignalName(signalNumber));
  if (signalNumber != SIGABRT) text.Add(" at address ").Hex(reinterpret_cast<uintptr_t>(info->si_addr));
  const void *instruction = FaultingInstruction(context);
  if (instruction) AddCodeAddress(text.Add(", instruction in "), instruction, FindCodeModuleSafely);
  char call[512];
  DescribePluginCallWith(tPluginCall.Innermost(), call, sizeof call, FindCodeModuleSafely);
  text.Add("\n  plug-in call: ").Add(call[0] ? call : "none (the thread is in no call the core made)");
  char name[17] = "";
  prctl(PR_GET_NAME, name, 0, 0, 0);
  text.Add("\n  thread ").Decimal(GetCurrentThreadId()).Add(" \"").Add(name).Add("\"\n  backtrace:");
  void *frames[kMostFrames];
  const int count = backtrace(frames, kMostFrames);
  // From the faulting frame on: the frames before it are this handler's own.
  int first = 0;
  while (first < count && frames[first] != instruction) ++first;
  if (first == count) first = 0;
  for (int i = first; i < count; ++i) AddCodeAddress(text.Add(" "), frames[i], FindCodeModuleSafely);
  text.Add("\n");
  (void)!write(STDERR_FILENO, report, text.Length());
  errno = savedErrno;
  // SA_RESETHAND put the default action back: raised again, the signal ends the process as the
  // system expects (status, core dump), as soon as this handler returns.
  raise(signalNumber);
}

struct AlternateStack {
  void *memory = nullptr;
  ~AlternateStack() {
    if (!memory) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(memory, kAlternateStackBytes);
  }
};
thread_local AlternateStack tAlternateStack;

}  // namespace

void InstallCrashReports() {
  if (kSanitizerHandlesFaults) return;
  // What the handler uses is made ready now: the module table, the program's folder, and the
  // unwinder that backtrace loads on its first call.
  NoteLoadedModules();
  void *frame[1];
  backtrace(frame, 1);
  struct sigaction action {};
  action.sa_sigaction = OnFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int signalNumber : kFatalSignals) sigaction(signalNumber, &action, nullptr);
  PrepareThreadForCrashReports();
}

void PrepareThreadForCrashReports() {
  if (kSanitizerHandlesFaults || tAlternateStack.memory) return;
  void *memory = mmap(nullptr, kAlternateStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;  // a report without it still comes, except for a stack overflow
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = kAlternateStackBytes;
  if (sigaltstack(&stack, nullptr) != 0) {
    munmap(memory, kAlternateStackBytes);
    return;
  }
  tAlternateStack.memory = memory;
}

void NotePluginFilesLoaded() { NoteLoadedModules(); }
