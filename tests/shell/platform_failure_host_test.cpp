// Builds with failure injection: the real host, started with each injectable platform call
// failing at its first call, ends in order with exit code 0, announces the failure and says
// what it costs.
#include "fixtures.h"
#include "tests/common/host_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Case {
  const char *call;
  const char *consequence;  // a line fragment that says what the failure cost, or null
};

// Every row of the table; the host makes each of these calls in a run that starts and quits.
const Case kCases[] = {
    {"CreateEventW", "The plug-in core could not start"},
    {"CreateMutexW", "The plug-in core could not start"},
    {"CreateWindowExW", "no wake-up window"},
    {"_beginthread", "the heap-compaction thread could not start"},
    {"_beginthreadex", nullptr},
    {"DuplicateHandle", "The plug-in core could not start"},
    {"QueueUserAPC", nullptr},
    {"PostMessageW", nullptr},
    {"SetTimer", "no shutdown timer"},
    {"pthread_create", nullptr},
    {"handle_slot", nullptr},
};

bool HasLineWith(const std::vector<std::string> &lines, const std::string &text) {
  for (const std::string &line : lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

TEST(PlatformFailureHostTest, EachCallFailingOnceEndsTheHostInOrderAndSaysSo) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.call);
    setenv("SORVELA_FAIL_PLATFORM", (std::string(c.call) + ":1").c_str(), 1);
    HostProcess host(HostIn("platform_failure"), {"call=start", "quit"}, ElsewhereDirectory());
    unsetenv("SORVELA_FAIL_PLATFORM");
    EXPECT_EQ(host.WaitForExit(kExitBound), 0);
    const std::vector<std::string> lines = host.Lines();
    EXPECT_TRUE(HasLineWith(lines, std::string("injected failure: ") + c.call + " call 1"))
        << testing::PrintToString(lines);
    if (c.consequence) {
      EXPECT_TRUE(HasLineWith(lines, c.consequence)) << testing::PrintToString(lines);
    }
  }
}

TEST(PlatformFailureHostTest, ARequestNamingNoCallIsSaid) {
  setenv("SORVELA_FAIL_PLATFORM", "CreateEventX:1", 1);
  HostProcess host(HostIn("platform_failure"), {"call=start", "quit"}, ElsewhereDirectory());
  unsetenv("SORVELA_FAIL_PLATFORM");
  EXPECT_EQ(host.WaitForExit(kExitBound), 0);
  EXPECT_TRUE(HasLineWith(host.Lines(), "\"CreateEventX:1\" names no injectable call"))
      << testing::PrintToString(host.Lines());
}

}  // namespace
