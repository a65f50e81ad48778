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

// What a first call's failure costs the whole run.
const std::map<std::string, std::string> kConsequences = {
    {"CreateEventW", "The plug-in core could not start"},
    {"CreateMutexW", "The plug-in core could not start"},
    {"DuplicateHandle", "The plug-in core could not start"},
    {"CreateWindowExW", "no wake-up window"},
    {"SetTimer", "no shutdown timer"},
};

// Later calls whose failure the host says too. The heap-compaction thread is started by the first
// idle pass, after the native plug-in has started its worker with the first _beginthread.
const std::map<std::string, std::string> kLaterConsequences = {
    {"_beginthread:2", "the heap-compaction thread could not start"},
};

bool HasLineWith(const std::vector<std::string> &lines, const std::string &text) {
  for (const std::string &line : lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// Runs the host with `plan` and checks that it ends in order, announces `announced` and says
// `consequence` (when there is one).
void ExpectEndsInOrderSaying(const std::string &plan, const std::string &announced, const std::string *consequence) {
  HostProcess host(HostIn("platform_failure"), {"call=start", "quit"}, ElsewhereDirectory(),
                   {{"SORVELA_FAIL_PLATFORM", plan}});
  EXPECT_EQ(host.WaitForExit(kExitBound), 0);
  const std::vector<std::string> lines = host.Lines();
  EXPECT_TRUE(HasLineWith(lines, "injected failure: " + announced)) << testing::PrintToString(lines);
  if (consequence) {
    EXPECT_TRUE(HasLineWith(lines, *consequence)) << testing::PrintToString(lines);
  }
}

TEST(PlatformFailureHostTest, EachCallFailingOnceEndsTheHostInOrderAndSaysSo) {
  for (const char *call : kCalls) {
    SCOPED_TRACE(call);
    const auto consequence = kConsequences.find(call);
    ExpectEndsInOrderSaying(std::string(call) + ":1", std::string(call) + " call 1",
                            consequence != kConsequences.end() ? &consequence->second : nullptr);
  }
}

TEST(PlatformFailureHostTest, ALaterCallFailingEndsTheHostInOrderAndSaysWhatItCosts) {
  for (const auto &[plan, consequence] : kLaterConsequences) {
    SCOPED_TRACE(plan);
    const size_t colon = plan.find(':');
    ExpectEndsInOrderSaying(plan, plan.substr(0, colon) + " call " + plan.substr(colon + 1), &consequence);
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
