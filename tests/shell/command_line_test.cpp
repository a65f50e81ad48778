// Every command line a first start accepts is forwarded by a later start too, and the
// subscribers receive it the same way on both paths: every argument, byte for byte, in order.
#include "command_lines.h"
#include "fixtures.h"
#include "fixtures/command_line_digest.h"
#include "tests/common/host_process.h"
#include "sample_traces.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

const char kFolder[] = "probe";

// What the probe module traces for a command line.
std::string ProbeDetail(const std::vector<std::string> &args) {
  CommandLineDigest digest;
  for (const std::string &arg : args) digest.Add(arg.data(), arg.size());
  char detail[128];
  std::snprintf(detail, sizeof detail, "argc=%zu bytes=%zu digest=%016" PRIx64, digest.Count(), digest.Bytes(),
                digest.Value());
  return detail;
}

std::vector<std::string> ProbeDetails(HostProcess &host) {
  std::vector<std::string> details;
  for (const SampleTraceLine &trace : ParseSampleTraces(host.Lines()))
    if (trace.source == "probe" && trace.event == "CommandLine") details.push_back(trace.detail);
  return details;
}

// Waits until the probe has reported `count` command lines.
bool ProbeReported(HostProcess &host, size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + kStartBound;
  while (ProbeDetails(host).size() < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(CommandLineTest, EveryCommandLineAFirstStartAcceptsIsForwardedWholeToo) {
  for (const UnusualCommandLine &c : UnusualCommandLines()) {
    SCOPED_TRACE(c.name);
    const std::string expected = ProbeDetail(c.args);
    HostProcess first(HostIn(kFolder), c.args, ElsewhereDirectory());
    ASSERT_TRUE(ProbeReported(first, 1)) << testing::PrintToString(first.Lines());
    ASSERT_TRUE(first.WaitForLine([](const std::string &line) { return IsTrace(line, "shellpanel", "ModulesLoaded2"); },
                                  kStartBound));

    HostProcess later(HostIn(kFolder), c.args, ElsewhereDirectory());
    EXPECT_EQ(later.WaitForExit(kExitBound), 0);
    EXPECT_EQ(SingleInstanceLines(later.Lines()), std::vector<std::string>{}) << "the later start said why it failed";
    EXPECT_TRUE(ProbeReported(first, 2));

    HostProcess closer(HostIn(kFolder), {"call=close", "quit"}, ElsewhereDirectory());
    EXPECT_EQ(closer.WaitForExit(kExitBound), 0);
    ASSERT_EQ(first.WaitForExit(kExitBound), 0);
    const std::vector<std::string> details = ProbeDetails(first);
    ASSERT_GE(details.size(), 2u);
    EXPECT_EQ(details[0], expected) << "as the first start received it";
    EXPECT_EQ(details[1], expected) << "as a later start forwarded it";
  }
}

}  // namespace
