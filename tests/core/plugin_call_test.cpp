/*
 * Checks what a thread's call record says while plug-in code runs, and how code addresses are
 * turned into a file and an offset. In most record tests the fixture handler gets the address of
 * NoteCurrentCall as an argument and calls it back, so the innermost record is described into
 * `seen` during the call and compared once the call has returned. The remaining tests feed
 * hand-made records, addresses and text straight to the describing, lookup and formatting code.
 */
#include "core/plugin_call.h"

#include <cstring>
#include <functional>
#include <regex>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "core/code_module.h"
#include "core/hooks.h"
#include "core/safe_text.h"
#include "core/services.h"
#include "registry_env.h"

extern "C" {
// Returns a pointer to the handler rather than being the handler, so the code that runs belongs to
// the fixture module and not to the test program.
SOR_SERVICE FixtureCallingBackHandler(void);
SOR_ASYNCFUNC FixtureCallingBackRoutine(void);
}

namespace {

// The buffer starts uninitialised, so DescribePluginCall has to terminate it even when there is
// nothing to say, as for kind None.
std::string Describe(const PluginCall &call) {
  char text[512];
  DescribePluginCall(call, text, sizeof text);
  return text;
}

// What the calling thread's record says, as seen from inside the plug-in code.
std::string seen;
// Reads the record of whichever thread runs the handler, while the call is still in progress;
// after the return the record would already be None.
int NoteCurrentCall(LPARAM) {
  seen = Describe(tPluginCall.Innermost());
  return 0;
}
WPARAM Noting() { return reinterpret_cast<WPARAM>(&NoteCurrentCall); }

// Must be spelled exactly as the module lookup reports the file, since later tests compare the two
// for equality.
const std::string kModule = FIXTURE_HANDLERS;

TEST(PluginCallRecord, NamesTheCallAndTheModuleOfItsHandler) {
  CreateServiceFunction("Test/Record", FixtureCallingBackHandler());
  HHOOKEVENT withDefault = CreateHookableEvent("Test/RecordDefault");
  SetHookDefaultForHookableEvent(withDefault, FixtureCallingBackHandler());
  struct Case {
    const char *what;
    std::function<void()> run;
    // Matched against the whole text; a pattern is needed because the queued call ends in an
    // offset that is not known beforehand.
    std::string expected;  // a pattern
  } cases[] = {
      {"service", [] { CallService("Test/Record", Noting(), 0); }, "service \"Test/Record\" of " + kModule},
      {"wait-table service", [] { CallServiceAs(PluginCallKind::WaitTableService, "Test/Record", Noting(), 0); },
       "wait-table service \"Test/Record\" of " + kModule},
      {"service from a worker", [] { RunWorker([] { CallServiceSync("Test/Record", Noting(), 0); }); },
       "service \"Test/Record\" of " + kModule},
      {"default hook", [withDefault] { NotifyEventHooks(withDefault, Noting(), 0); },
       "a subscriber of event \"Test/RecordDefault\" in " + kModule},
      {"queued call",
       [] {
         // The routine runs on this thread during the alertable sleep in ServePendingRequests, so
         // `seen` is filled before run() returns.
         CallFunctionAsync(FixtureCallingBackRoutine(), reinterpret_cast<void *>(&NoteCurrentCall));
         ServePendingRequests();
       },
       "queued call " + kModule + "\\+0x[0-9a-f]+"},
  };
  for (const Case &c : cases) {
    // Keeps the text of the previous case from being taken for this one's if the handler is never
    // reached.
    seen.clear();
    c.run();
    EXPECT_TRUE(std::regex_match(seen, std::regex(c.expected))) << c.what << ": " << seen;
    EXPECT_EQ(tPluginCall.Innermost().kind, PluginCallKind::None) << c.what << ": the record is left set";
  }
}

// A subscriber's event, found through the registry as any notifier does.
TEST(PluginCallRecord, NamesTheEventOfASubscriber) {
  HHOOKEVENT event = CreateHookableEvent("Test/Subscribed");
  ASSERT_NE(event, nullptr);
  ASSERT_NE(HookEvent("Test/Subscribed", FixtureCallingBackHandler()), nullptr);
  seen.clear();
  NotifyEventHooks(event, Noting(), 0);
  EXPECT_EQ(seen, "a subscriber of event \"Test/Subscribed\" in " + kModule);
  DestroyHookableEvent(event);
}

std::string inner, afterInner;
int CallsAnotherService(WPARAM, LPARAM) {
  CallService("Test/Inner", Noting(), 0);
  // Copied before anything else can overwrite `seen`; the next line then reads the record with the
  // inner call finished and the outer one still running.
  inner = seen;
  afterInner = Describe(tPluginCall.Innermost());
  return 0;
}

TEST(PluginCallRecord, NestedCallsNameTheInnermostAndPutTheOuterBack) {
  CreateServiceFunction("Test/Outer", CallsAnotherService);
  CreateServiceFunction("Test/Inner", FixtureCallingBackHandler());
  CallService("Test/Outer", 0, 0);
  EXPECT_EQ(inner, "service \"Test/Inner\" of " + kModule);
  // rfind from position 0 tests for a prefix only, as the file name of the test program is not
  // fixed here.
  EXPECT_TRUE(afterInner.rfind("service \"Test/Outer\" of ", 0) == 0) << afterInner;
  EXPECT_EQ(afterInner.find(kModule), std::string::npos) << "the outer handler is the test program's";
  EXPECT_EQ(tPluginCall.Innermost().kind, PluginCallKind::None);
}

// The exception skips the normal return path, so the record has to be taken back during unwinding,
// down to depth 0.
TEST(PluginCallRecord, IsPutBackWhenTheHandlerThrows) {
  CreateServiceFunction("Test/Throws", [](WPARAM, LPARAM) -> int { throw std::runtime_error("out"); });
  EXPECT_THROW(CallService("Test/Throws", 0, 0), std::runtime_error);
  EXPECT_EQ(tPluginCall.Innermost().kind, PluginCallKind::None);
  EXPECT_EQ(PluginCallRecord::DepthOf(tPluginCall.calls.load()), 0);
}

TEST(PluginCallRecord, NamesShellCallsByTheirFile) {
  // A file under the program folder is described relative to it, while a path elsewhere stays
  // whole. ProgramFolder() must end with its separator for this concatenation to work.
  const std::string file = std::string(ProgramFolder()) + "plugins/_voicecore.dll";
  EXPECT_EQ(Describe({PluginCallKind::Load, file.c_str(), nullptr}), "Load of plugins/_voicecore.dll");
  EXPECT_EQ(Describe({PluginCallKind::ModuleStart, "/elsewhere/Chat.dll", nullptr}),
            "the start of module /elsewhere/Chat.dll");
  EXPECT_EQ(Describe({PluginCallKind::None, nullptr, nullptr}), "");
}

TEST(CodeModule, GivesTheFileAndTheOffsetWithinIt) {
  CodeModule service, routine;
  const void *serviceCode = reinterpret_cast<const void *>(FixtureCallingBackHandler());
  const void *routineCode = reinterpret_cast<const void *>(FixtureCallingBackRoutine());
  ASSERT_TRUE(FindCodeModule(serviceCode, &service));
  ASSERT_TRUE(FindCodeModule(routineCode, &routine));
  EXPECT_EQ(std::string(service.file), kModule);
  EXPECT_EQ(std::string(routine.file), kModule);
  // Both offsets are from the one load address.
  EXPECT_EQ(intptr_t(routine.offset) - intptr_t(service.offset),
            reinterpret_cast<intptr_t>(routineCode) - reinterpret_cast<intptr_t>(serviceCode));
  EXPECT_GT(service.offset, 0u);
}

TEST(CodeModule, NamesNoModuleForAnAddressOutsideEvery) {
  int onTheStack = 0;
  CodeModule module;
  EXPECT_FALSE(FindCodeModule(&onTheStack, &module));
  EXPECT_FALSE(FindCodeModule(nullptr, &module));
  // A failed lookup must leave an empty file name, not an unset one.
  EXPECT_STREQ(module.file, "");
  // A line about such code gives its bare address.
  const std::string text = Describe({PluginCallKind::QueuedCall, nullptr, &onTheStack});
  EXPECT_TRUE(std::regex_match(text, std::regex("queued call (0x)?[0-9a-fA-F]+"))) << text;
}

}  // namespace

namespace {

TEST(CodeModule, TheSignalSafeLookupAgreesWithTheTableItWasGiven) {
  const void *code = reinterpret_cast<const void *>(FixtureCallingBackHandler());
  // Has to come before FindCodeModuleSafely, which answers from the table noted here.
  NoteLoadedModules();
  CodeModule safely, lazily;
  ASSERT_TRUE(FindCodeModuleSafely(code, &safely));
  ASSERT_TRUE(FindCodeModule(code, &lazily));
  EXPECT_STREQ(safely.file, lazily.file);
  EXPECT_EQ(safely.offset, lazily.offset);
  int onTheStack = 0;
  EXPECT_FALSE(FindCodeModuleSafely(&onTheStack, &safely));
}

TEST(SafeText, FormatsAndCutsAtTheBufferEnd) {
  struct Case {
    size_t size;
    // The NUL counts towards the size: 8 leaves room for the seven characters "at 0x1a", and 1 for
    // the NUL alone.
    const char *expected;
  } cases[] = {{64, "at 0x1a2b, 42 s"}, {8, "at 0x1a"}, {1, ""}};
  for (const Case &c : cases) {
    char buffer[65];  // one more than the largest size, to see nothing is written past it
    memset(buffer, 'x', sizeof buffer);
    SafeText text(buffer, c.size);
    text.Add("at ").Hex(0x1a2b).Add(", ").Decimal(42).Add(" s");
    EXPECT_STREQ(buffer, c.expected) << c.size;
    // Length counts what was kept, so the 15-character text cut at size 8 reports 7.
    EXPECT_EQ(text.Length(), strlen(c.expected));
    EXPECT_EQ(buffer[c.size], 'x') << "written beyond the buffer of " << c.size;
  }
}

}  // namespace
