// Builds with allocation-failure injection: whichever allocation of the core's start fails,
// the host ends that start in order with a message, and no plug-in is loaded.
#include "fixtures.h"
#include "tests/common/host_process.h"
#include "sample_traces.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const char kCoreDidNotStart[] = "The plug-in core could not start";

bool SaysTheCoreDidNotStart(const std::vector<std::string> &lines) {
  for (const std::string &box : MessageBoxLines(lines))
    if (box.find(kCoreDidNotStart) != std::string::npos) return true;
  return false;
}

// The n-th allocation of the started host fails.
std::vector<std::string> RunFailing(long n, const std::vector<std::string> &args, std::optional<int> *exitCode) {
  // A folder of its own: a "call=" start must not meet another test's running host.
  HostProcess host(HostIn("core_start_failure"), args, ElsewhereDirectory(),
                   {{"SORVELA_FAIL_ALLOCATION", std::to_string(n)}});
  *exitCode = host.WaitForExit(kExitBound);
  return host.Lines();
}

TEST(CoreStartFailureTest, EveryFailureOfTheCoresStartEndsTheStartWithAMessageAndNothingLoaded) {
  // A "call=" start also holds the single-instance role meanwhile, and must give it up.
  const std::vector<std::string> args = {"call=start", "quit"};
  long n = 1;
  for (;; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
    std::optional<int> exitCode;
    const std::vector<std::string> lines = RunFailing(n, args, &exitCode);
    ASSERT_EQ(exitCode, 0) << testing::PrintToString(lines);
    if (!SaysTheCoreDidNotStart(lines)) break;  // past the core's start
    EXPECT_TRUE(ParseSampleTraces(lines).empty()) << "a plug-in ran: " << testing::PrintToString(lines);
    EXPECT_EQ(MessageBoxLines(lines).size(), 1u) << testing::PrintToString(lines);
  }
  EXPECT_GT(n, 1) << "the first allocation of the start did not fail it";

  std::optional<int> exitCode;
  const std::vector<std::string> lines = RunFailing(1, {}, &exitCode);
  EXPECT_EQ(exitCode, 0);
  EXPECT_TRUE(SaysTheCoreDidNotStart(lines)) << "a plain start: " << testing::PrintToString(lines);
  EXPECT_TRUE(ParseSampleTraces(lines).empty()) << "a plain start: " << testing::PrintToString(lines);
}

}  // namespace
