// Linux: SIGINT, SIGTERM and SIGHUP close the main window, and the host shuts down in its
// normal order and exits 0. The starts here run the application directly, so no command line
// reaches the plug-ins.
#include "fixtures.h"
#include "tests/common/host_process.h"
#include "sample_traces.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

struct SignalCase {
  const char *name;
  int signalNumber;
  std::vector<std::string> args;
};

const SignalCase kSignalCases[] = {
    {"InterruptWithoutArguments", SIGINT, {}},
    {"TerminateWithUpperCaseCall", SIGTERM, {"CALL=555-0100"}},     // the test is case-sensitive
    {"HangUpWithCallNotFirst", SIGHUP, {"dial", "call=555-0100"}},  // only the first counts
};

void PrintTo(const SignalCase &c, std::ostream *out) { *out << c.name; }

class SignalTest : public testing::TestWithParam<SignalCase> {};

TEST_P(SignalTest, ClosesTheWindowAndShutsDownInOrder) {
  const SignalCase &c = GetParam();
  HostProcess host(HostIn("full"), c.args, ElsewhereDirectory());
  // Both workers run, so shutdown has threads to wake and wait for.
  for (const char *source : {"voicecore", "Telecopy"})
    ASSERT_TRUE(
        host.WaitForLine([&](const std::string &line) { return IsTrace(line, source, "WorkerStarted"); }, kStartBound));
  ASSERT_TRUE(
      host.WaitForLine([](const std::string &line) { return IsTrace(line, "Camera", "OkToExit"); }, kStartBound));
  host.Signal(c.signalNumber);
  ASSERT_EQ(host.WaitForExit(kExitBound), 0);

  const std::vector<SampleTraceLine> traces = ParseSampleTraces(host.Lines());
  const int exitRaised = IndexOf(traces, "shellpanel", "ApplicationExit");
  ASSERT_GE(exitRaised, 0);
  EXPECT_GT(IndexOf(traces, "voicecore", "WorkerStopped"), exitRaised);
  EXPECT_GT(IndexOf(traces, "Telecopy", "WorkerStopped"), exitRaised);
  EXPECT_TRUE(DeliveredCommandLines(traces).empty());
  EXPECT_EQ(IndexOf(traces, "Recents", "CmdLineArgsApply"), -1);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest, testing::ValuesIn(kSignalCases),
                         [](const testing::TestParamInfo<SignalCase> &info) { return info.param.name; });

}  // namespace
