// The real host with a native plug-in that crashes it. The host writes one report naming the
// signal or exception, the plug-in file and offset of the faulting instruction, the plug-in
// call, the thread and on Linux a backtrace, then ends as the system ends a crashed process
// (on Linux status 128 + signal, core dump where the system keeps them; on Windows the
// system's error reporting, then the exception code). The cases run side by side.
#include "fixtures.h"
#include "tests/common/host_process.h"

#ifndef _WIN32
#  include <sys/resource.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

struct CrashCase {
  const char *way;
  int status;                         // what the system ends the process with
  std::vector<std::string> reported;  // parts of the report's lines, each in some line
};

#ifdef _WIN32
const std::string kPlugin = "plugins\\_voicecore.dll";
const std::string kReportStart = "zephan: unhandled exception ";
constexpr int kAccessViolation = int(0xC0000005);

// Only what nothing contains on Windows: faults elsewhere are contained (misbehaving_plugins_test).
const CrashCase kCases[] = {
    {"null_write_load",
     kAccessViolation,
     {"zephan: unhandled exception 0xc0000005 at " + kPlugin + "+0x", "  plug-in call: Load of " + kPlugin,
      "  thread "}},
    {"null_write_own_thread",
     kAccessViolation,
     {"zephan: unhandled exception 0xc0000005 at " + kPlugin + "+0x",
      "  plug-in call: none (the thread is in no call the core made)", "  thread "}},
};
#else
const std::string kPlugin = "plugins/_voicecore.dll";
const std::string kReportStart = "zephan: fatal ";

const CrashCase kCases[] = {
    {"null_write_worker",
     128 + SIGSEGV,
     {"zephan: fatal SIGSEGV at address 0x0, instruction in " + kPlugin + "+0x",
      "  plug-in call: service \"Crash/NullWrite\" of " + kPlugin, "  thread ", "  backtrace: " + kPlugin + "+0x"}},
    {"null_write_main",
     128 + SIGSEGV,
     {"zephan: fatal SIGSEGV at address 0x0, instruction in " + kPlugin + "+0x",
      "  plug-in call: service \"Crash/NullWrite\" of " + kPlugin, "  thread 1 \"", "  backtrace: " + kPlugin + "+0x"}},
    {"null_write_load",
     128 + SIGSEGV,
     {"zephan: fatal SIGSEGV at address 0x0, instruction in " + kPlugin + "+0x", "  plug-in call: Load of " + kPlugin,
      "  thread 1 \""}},
    {"null_write_own_thread",
     128 + SIGSEGV,
     {"zephan: fatal SIGSEGV at address 0x0, instruction in " + kPlugin + "+0x",
      "  plug-in call: none (the thread is in no call the core made)", "  backtrace: " + kPlugin + "+0x"}},
    {"abort",
     128 + SIGABRT,
     {"zephan: fatal SIGABRT", "  plug-in call: service \"Crash/Abort\" of " + kPlugin, kPlugin + "+0x"}},
    {"terminate",
     128 + SIGABRT,
     {"zephan: fatal SIGABRT", "  plug-in call: service \"Crash/Terminate\" of " + kPlugin, kPlugin + "+0x"}},
    {"stack_overflow",
     128 + SIGSEGV,
     {"zephan: fatal SIGSEGV at address ", "  plug-in call: service \"Crash/Overflow\" of " + kPlugin,
      "  backtrace: " + kPlugin + "+0x"}},
};
#endif

void RunCrashCase(const CrashCase &c) {
  HostProcess host(HostIn(std::string("crash_") + c.way), {"call=start"}, ElsewhereDirectory());
  EXPECT_EQ(host.WaitForExit(kExitBound), c.status) << c.way << "\n" << testing::PrintToString(host.Lines());
  const std::vector<std::string> lines = host.Lines();
  for (const std::string &part : c.reported)
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string &line) { return line.find(part) != std::string::npos; }))
        << c.way << ": " << part << "\n"
        << testing::PrintToString(lines);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string &line) { return line.rfind(kReportStart, 0) == 0; }),
            1)
      << c.way << ": one report";
}

TEST(CrashReport, NamesThePluginAndLeavesTheCrashToTheSystem) {
  if (kSanitized)
    GTEST_SKIP() << "ASan and TSan install their own handlers for these signals and report the fault themselves; "
                    "the host's report is checked natively";
#ifndef _WIN32
  // No core files of these crashes where the test runs; the system's dump still gets them
  // where a dump handler (systemd-coredump, apport) is set up.
  const rlimit noCores{0, 0};
  setrlimit(RLIMIT_CORE, &noCores);
#endif
  std::vector<std::thread> running;
  for (const CrashCase &c : kCases) running.emplace_back([&c] { RunCrashCase(c); });
  for (std::thread &t : running) t.join();
}

}  // namespace
