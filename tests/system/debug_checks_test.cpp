// Debug builds: a broken rule of the core stops the program with a line naming the rule. Each
// case breaks one rule through the core's own functions, in a child process of the test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "core/hooks.h"
#include "core/main_thread.h"
#include "core/services.h"
#include "system/engine.h"
#include "system/idle_pump.h"
#include "system/system_module.h"
#include "system/thread_registry.h"
#include "tests/common/test_thread.h"

namespace {

int Zero(WPARAM, LPARAM) { return 0; }

void OnAnotherThread(const std::function<void()> &body) {
  HANDLE thread = sorvela::test::spawn(body);
  sorvela::test::join(thread);
}

struct BrokenRuleCase {
  const char *what;
  const char *rule;  // the line the program stops with
  std::function<void()> breakIt;
};

const BrokenRuleCase kCases[] = {
    {"a notify lock under the registry lock",
     "broken rule: lock order: an event's notify lock is taken while the event registry's lock is held",
     [] {
       HHOOKEVENT event = CreateHookableEvent("Test/Event");
       csHooks.Enter();
       CallHookSubscribers(event, 0, 0);  // runs the chain, which takes the notify lock
     }},
    {"the thread registry under a registry lock",
     "broken rule: lock order: the thread registry's mutex is taken while csServices or csHooks is held",
     [] {
       csServices.Enter();
       RegisterThreadService(0, 0);
     }},
    {"a core lock under the thread registry's mutex",
     "broken rule: lock order: a core lock is taken while the thread registry's mutex is held",
     [] {
       ASSERT_EQ(WaitForSingleObject(hThreadRegistryMutex, INFINITE), WAIT_OBJECT_0);
       // Held as the registry's own code holds it: through its lock wrapper.
       NoteLockTaken(LockKind::ThreadRegistry);
       CreateServiceFunction("Test/Any", Zero);  // takes csServices
     }},
    {"the idle pass off the main thread", "broken rule: main thread only: the idle pass",
     [] { OnAnotherThread([] { RunIdlePass(); }); }},
    {"the wait table off the main thread", "broken rule: main thread only: the wait table",
     [] { OnAnotherThread([] { DropInvalidWaits(); }); }},
    {"an event record given an old id", "broken rule: handle generation",
     [] {
       HHOOKEVENT pooled = CreateHookableEvent("Test/Pooled");
       const int oldId = static_cast<THook *>(pooled)->id;
       DestroyHookableEvent(pooled);  // its record goes to the pool
       csHooks.Enter();
       hookId = oldId;  // as if the ids started again
       csHooks.Leave();
       CreateHookableEvent("Test/Reused");
     }},
};

class DebugChecksTest : public ::testing::TestWithParam<BrokenRuleCase> {};

TEST_P(DebugChecksTest, StopsTheProgramNamingTheRule) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const BrokenRuleCase &c = GetParam();
  EXPECT_DEATH(
      {
        if (!StartCore()) abort();
        c.breakIt();
      },
      ::testing::HasSubstr(c.rule));
}

std::string CaseName(const ::testing::TestParamInfo<BrokenRuleCase> &info) {
  std::string name;
  for (const char *p = info.param.what; *p; ++p)
    if (isalnum(static_cast<unsigned char>(*p))) name += *p;
  return name;
}

INSTANTIATE_TEST_SUITE_P(EachRule, DebugChecksTest, ::testing::ValuesIn(kCases), CaseName);

// The same calls keeping the rules stop nothing.
TEST(DebugChecksKeptTest, TheRulesKeptStopNothing) {
  ASSERT_TRUE(StartCore());
  HHOOKEVENT event = CreateHookableEvent("Test/Event");
  EXPECT_EQ(CallHookSubscribers(event, 0, 0), 0);
  EXPECT_EQ(RegisterThreadService(0, 0), 0);
  EXPECT_EQ(DeregisterThreadService(0, 0), 0);
  EXPECT_EQ(DropInvalidWaits(), 0);
  DestroyHookableEvent(CreateHookableEvent("Test/Pooled"));
  EXPECT_NE(CreateHookableEvent("Test/Reused"), nullptr);
  StopCore();
}

}  // namespace
