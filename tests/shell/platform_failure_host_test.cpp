// Builds with failure injection: the real host, started with each injectable platform call
// failing at its first call, ends in order with exit code 0, announces the failure and, where
// the failure costs more than the one operation, says what it costs.
#include "fixtures.h"
#include "tests/common/host_process.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/injectable/injectable_calls.h"

namespace {

// Every row of the table: the host makes each of these calls in a run that starts and quits.
#define SORVELA_INJECTABLE_NAME(name) #name,
const char *const kCalls[] = {SORVELA_INJECTABLE_CALLS(SORVELA_INJECTABLE_NAME)};
#undef SORVELA_INJECTABLE_NAME

// What a first call's failure costs the whole run.
const std::map<std::string, std::string> kConsequences = {
    {"CreateEventW", "The plug-in core could not start"},
    {"CreateMutexW", "The plug-in core could not start"},
    {"DuplicateHandle", "The plug-in core could not start"},
    {"CreateWindowExW", "no wake-up window"},
    {"_beginthread", "the heap-compaction thread could not start"},
    {"SetTimer", "no shutdown timer"},
};

bool HasLineWith(const std::vector<std::string> &lines, const std::string &text) {
  for (const std::string &line : lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

TEST(PlatformFailureHostTest, EachCallFailingOnceEndsTheHostInOrderAndSaysSo) {
  for (const char *call : kCalls) {
    SCOPED_TRACE(call);
    HostProcess host(HostIn("platform_failure"), {"call=start", "quit"}, ElsewhereDirectory(),
                     {{"SORVELA_FAIL_PLATFORM", std::string(call) + ":1"}});
    EXPECT_EQ(host.WaitForExit(kExitBound), 0);
    const std::vector<std::string> lines = host.Lines();
    EXPECT_TRUE(HasLineWith(lines, std::string("injected failure: ") + call + " call 1"))
        << testing::PrintToString(lines);
    if (auto consequence = kConsequences.find(call); consequence != kConsequences.end()) {
      EXPECT_TRUE(HasLineWith(lines, consequence->second)) << testing::PrintToString(lines);
    }
  }
}

TEST(PlatformFailureHostTest, ARequestNamingNoCallIsSaid) {
  HostProcess host(HostIn("platform_failure"), {"call=start", "quit"}, ElsewhereDirectory(),
                   {{"SORVELA_FAIL_PLATFORM", "CreateEventX:1"}});
  EXPECT_EQ(host.WaitForExit(kExitBound), 0);
  EXPECT_TRUE(HasLineWith(host.Lines(), "\"CreateEventX:1\" names no injectable call"))
      << testing::PrintToString(host.Lines());
}

}  // namespace
