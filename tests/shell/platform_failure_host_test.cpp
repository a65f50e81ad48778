// Builds with failure injection: the real host, started with each injectable platform call
// failing at its first call (and a few at a later one), ends in order with exit code 0,
// announces the failure and, where the failure costs more than the one operation, says what it
// costs.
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

// What a call's failure costs the whole run, by the call and its number in the run.
const std::map<std::string, std::string> kConsequences = {
    {"CreateEventW:1", "The plug-in core could not start"},
    {"CreateMutexW:1", "The plug-in core could not start"},
    {"DuplicateHandle:1", "The plug-in core could not start"},
    {"CreateWindowExW:1", "no wake-up window"},
    // The first is the native plug-in's line worker, which it does without; the compaction
    // thread starts once the plug-ins are loaded.
    {"_beginthread:2", "the heap-compaction thread could not start"},
    {"SetTimer:1", "no shutdown timer"},
};

// Each call failing at its first call, and the later calls that the table names.
std::vector<std::string> FailurePlans() {
  std::vector<std::string> plans;
  for (const char *call : kCalls) plans.push_back(std::string(call) + ":1");
  for (const auto &[plan, consequence] : kConsequences)
    if (plan.substr(plan.find(':')) != ":1") plans.push_back(plan);
  return plans;
}

bool HasLineWith(const std::vector<std::string> &lines, const std::string &text) {
  for (const std::string &line : lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

TEST(PlatformFailureHostTest, EachCallFailingOnceEndsTheHostInOrderAndSaysSo) {
  for (const std::string &plan : FailurePlans()) {
    SCOPED_TRACE(plan);
    HostProcess host(HostIn("platform_failure"), {"call=start", "quit"}, ElsewhereDirectory(),
                     {{"SORVELA_FAIL_PLATFORM", plan}});
    EXPECT_EQ(host.WaitForExit(kExitBound), 0);
    const std::vector<std::string> lines = host.Lines();
    const size_t colon = plan.find(':');
    EXPECT_TRUE(HasLineWith(lines, "injected failure: " + plan.substr(0, colon) + " call " + plan.substr(colon + 1)))
        << testing::PrintToString(lines);
    if (auto consequence = kConsequences.find(plan); consequence != kConsequences.end()) {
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
