// The real host with a native plug-in that misbehaves (or a module that throws from mLoad)
// beside the sample modules. Whatever the plug-in does, the host must run, end and exit 0
// within a bound that only a hang exceeds, and say on the debug output channel what it did.
#include "fixtures.h"
#include "tests/common/host_process.h"
#include "sample_traces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct MisbehaviourCase {
  const char *name;
  const char *fixture;
  std::vector<std::string> expectedTraces;  // "<source> <event>[ <detail>]", in this order
  bool endsAWorkerByForce;
  std::vector<std::string> hostSays;  // parts of lines of the host's own
  const char *quitAfter;              // when set, the quit is forwarded once this trace (same form) arrived
};

#ifdef _WIN32
#  define PLUGIN_FILE "plugins\\_voicecore.dll"
#else
#  define PLUGIN_FILE "plugins/_voicecore.dll"
#endif

// Windows may hand a closed handle's value to the next object made, which the table then waits
// on instead: there only the made-up handle is sure to be found invalid.
const std::vector<std::string> kBadWaitHandlesDropped = {
    "wait-table handle of service \"Misbehaving/MadeUpHandle\" is not valid: the entry is dropped",
#ifndef _WIN32
    "wait-table handle of service \"Misbehaving/ClosedHandle\" is not valid: the entry is dropped",
#endif
};

// ExitThread unwinds nothing: there the host itself lets go of what the ended threads held and
// says so; pthread_exit unwinds the chain's own scope, which lets go without a word.
const std::vector<std::string> kThreadsEndedInsideSaid = {
#ifdef _WIN32
    "ended itself inside service \"Misbehaving/EndsItsThread\" of " PLUGIN_FILE ": what it held is let go",
    "ended itself inside a subscriber of event \"Misbehaving/EndsInChain\" in " PLUGIN_FILE ": what it held is let go",
    ", which the core did not start, ended itself inside a subscriber of event \"Misbehaving/EndsInChain\" "
    "in " PLUGIN_FILE ": what it held is let go",
    "event \"Misbehaving/EndsInChain\": its chain was left by thread ",
#endif
};

// How plug-in code ends the main thread: pthread_exit unwinds its stack through the contained
// call of a request, which names the call with what its caller gets; ExitThread unwinds nothing,
// and the thread's end names the call.
#ifdef _WIN32
#  define MAIN_THREAD_ENDED " ended the main thread (ExitThread)"
#  define SYNC_CALL_ENDED_MAIN_THREAD MAIN_THREAD_ENDED "; the host ends in order"
#else
#  define MAIN_THREAD_ENDED " ended the main thread (pthread_exit)"
#  define SYNC_CALL_ENDED_MAIN_THREAD \
    MAIN_THREAD_ENDED "; the caller gets SERVICE_NOT_FOUND, and the host ends in order"
#endif

bool AnyLineHas(const std::vector<std::string> &lines, const std::string &part) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string &line) { return line.find(part) != std::string::npos; });
}

const MisbehaviourCase kCases[] = {
    {"ModuleThrowsFromLoad", "misbehaving_throwing_module", {"Telecopy mLoad"}, false, {"no fax modem"}, nullptr},
    {"WorkerIgnoresShutdown",
     "misbehaving_stubborn_worker",
     {"misbehaving WorkerStarted"},
     true,
     {" of " PLUGIN_FILE " ended by force, exit code 9999"},
     nullptr},
    {"SyncCallsDuringShutdown",
     "misbehaving_late_caller",
     {"misbehaving WorkerStarted", "misbehaving LateCallAnswered called=42 notified=5"},
     false,
     {},
     nullptr},
    {"SubscriberHoldsNotifyLock",
     "misbehaving_notify_holder",
     {"misbehaving HoldingNotify"},
     true,
     {"event \"Misbehaving/Held\": its chain was left by thread "},
     nullptr},
    {"WaitTableFlooded",
     "misbehaving_wait_flood",
     {"misbehaving WaitsAsked asked=70 accepted=63", "misbehaving Served count=63"},
     false,
     {"wait table full: a handle was refused"},
     "misbehaving Served count=63"},
    {"WorkersLoopInTheCore",
     "misbehaving_core_loops",
     {"misbehaving LoopsRunning"},
     true,
     {},
     "misbehaving LoopsRunning"},
    {"HandlersThrow",
     "misbehaving_throwing",
     {"misbehaving Answers sync=-2147483648 notify=-1 chain=1 after=42"},
     false,
     {"service \"Misbehaving/Throws\" of " PLUGIN_FILE
      " threw an exception (service fails); the caller gets SERVICE_NOT_FOUND",
      "a subscriber of event \"Misbehaving/Throwing\" in " PLUGIN_FILE
      " threw an exception (subscriber fails); the notifier gets -1",
      "queued call " PLUGIN_FILE "+0x", "threw an exception (queued call fails); the main thread goes on",
      "wait-table service \"Misbehaving/ThrowingWait\" of " PLUGIN_FILE
      " threw an exception (wait-table service fails); the idle pass goes on",
      "registered thread function " PLUGIN_FILE "+0x", "threw an exception (thread function fails); registered thread "},
     "misbehaving Answers sync=-2147483648 notify=-1 chain=1 after=42"},
    {"WaitTableShiftsUnderTheIdlePass",
     "misbehaving_wait_shift",
     {"misbehaving Rotated rounds=2000 quiet_served=0 signalled_served=1"},
     false,
     {},
     "misbehaving Rotated rounds=2000 quiet_served=0 signalled_served=1"},
    {"WaitHandleClosedWithoutRemoval",
     "misbehaving_wait_closed",
     {"misbehaving GoodEntryServed"},
     false,
     kBadWaitHandlesDropped,
     "misbehaving GoodEntryServed"},
    {"EventDestroyedWhileItsChainRuns",
     "misbehaving_doomed_event",
     {"misbehaving DestroyedMidChain result=0", "misbehaving ChainEnded result=0 laterCalls=0",
      "misbehaving StaleNotified result=-1"},
     false,
     {},
     "misbehaving StaleNotified result=-1"},
    {"NullFunctionPointers",
     "misbehaving_null_pointers",
     {"misbehaving NullsRefused services=5 async=0 fork=-1 forkex=0 id=7 called=-2147483648"},
     false,
     {"service \"Misbehaving/NullPlain\" has a null handler: it is not created",
      "service \"Misbehaving/NullObjParam\" has a null handler: it is not created",
      "CallFunctionAsync with a null function: nothing is queued",
      "\"Sorvela/Thread/Fork\" with a null thread function: no thread is started",
      "\"Sorvela/Thread/ForkEx\" with a null thread function: no thread is started"},
     "misbehaving NullsRefused services=5 async=0 fork=-1 forkex=0 id=7 called=-2147483648"},
    {"WaitTableChangedFromWorkers",
     "misbehaving_wait_from_workers",
     {"misbehaving TableWhole lost=0 accepted=63 removed=63 served=1"},
     false,
     {"wait table full: a handle was refused"},
     "misbehaving TableWhole lost=0 accepted=63 removed=63 served=1"},
    {"WaitServicesKeepFailing",
     "misbehaving_failing_waits",
     {"misbehaving FailingWaits always_calls=3 always_remove=1 flaky_calls=9 flaky_remove=0"},
     false,
     {"wait-table service \"Misbehaving/AlwaysThrows\" of " PLUGIN_FILE " threw an exception (the line is down)",
      "wait-table service \"Misbehaving/AlwaysThrows\" failed 3 times in a row: the entry is dropped"},
     "misbehaving FailingWaits always_calls=3 always_remove=1 flaky_calls=9 flaky_remove=0"},
    {"WorkersLoopInTheHeap",
     "misbehaving_heap_loops",
     {"misbehaving HeapLoopsRunning"},
     true,
     {},
     "misbehaving HeapLoopsRunning"},
    {"ExitBlockedByALockOfAThreadEndedByForce",
     "misbehaving_lock_at_exit",
     {"misbehaving LockHeld"},
     true,
     {"registered threads were ended by force (the first of " PLUGIN_FILE
      "; a thread ended inside the C library can leave its locks held for good): the process ends now, exit code 0"},
     "misbehaving LockHeld"},
    {"ThreadsEndThemselvesInHandlers",
     "misbehaving_thread_exit",
     {"misbehaving ThreadsEndedThemselves main=0 others=2"},
     false,
     kThreadsEndedInsideSaid,
     "misbehaving ThreadsEndedThemselves main=0 others=2"},
#ifdef _WIN32
    {"HandlersFault",
     "misbehaving_faulting",
     {"misbehaving ContendedFault outer=-1 contended=0 outerAgain=0",
      "misbehaving Answers sync=-2147483648 notify=-1 again=0 after=42", "misbehaving OwnChainFree result=0"},
     false,
     {"service \"Misbehaving/Faults\" of " PLUGIN_FILE " raised exception 0xC0000005; the caller gets SERVICE_NOT_FOUND",
      "a subscriber of event \"Misbehaving/Faulting\" in " PLUGIN_FILE
      " raised exception 0xC0000005; the notifier gets -1",
      "queued call " PLUGIN_FILE "+0x",
      "wait-table service \"Misbehaving/FaultingWait\" of " PLUGIN_FILE " raised exception 0xC0000005",
      "registered thread function " PLUGIN_FILE "+0x", "raised exception 0xC0000005; registered thread "},
     "misbehaving OwnChainFree result=0"},
#endif
};

void PrintTo(const MisbehaviourCase &c, std::ostream *out) { *out << c.name; }

std::vector<std::string> Observed(const std::vector<SampleTraceLine> &traces, const std::vector<std::string> &wanted) {
  std::vector<std::string> seen;
  for (const SampleTraceLine &t : traces) {
    const std::string full = t.source + " " + t.event + (t.detail.empty() ? "" : " " + t.detail);
    if (std::find(wanted.begin(), wanted.end(), full) != wanted.end()) seen.push_back(full);
  }
  return seen;
}

class MisbehavingPluginTest : public testing::TestWithParam<MisbehaviourCase> {};

TEST_P(MisbehavingPluginTest, HostEndsCleanlyAndSaysWhatItDid) {
  const MisbehaviourCase &c = GetParam();
  std::vector<std::string> args = {"call=start", "quit"};
  if (c.quitAfter) args.pop_back();
  HostProcess host(HostIn(c.fixture), args, ElsewhereDirectory());
  if (c.quitAfter) {
    ASSERT_TRUE(host.WaitForLine(
        [&](const std::string &line) { return !Observed(ParseSampleTraces({line}), {c.quitAfter}).empty(); },
        kStartBound))
        << testing::PrintToString(host.Lines());
    HostProcess forwarder(HostIn(c.fixture), {"call=start", "quit"}, ElsewhereDirectory());
    EXPECT_EQ(forwarder.WaitForExit(kExitBound), 0);
  }
  // The forced end comes 5 s into the shutdown; anything near the bound is a hang.
  ASSERT_EQ(host.WaitForExit(std::chrono::seconds(25)), 0) << testing::PrintToString(host.Lines());
  const std::vector<std::string> lines = host.Lines();
  const std::vector<SampleTraceLine> traces = ParseSampleTraces(lines);
  EXPECT_EQ(Observed(traces, c.expectedTraces), c.expectedTraces) << testing::PrintToString(lines);
  EXPECT_GE(IndexOf(traces, "shellpanel", "ApplicationExit"), 0) << "the window closed in its normal order";
  const bool forced = AnyLineHas(lines, "ended by force, exit code 9999");
  EXPECT_EQ(forced, c.endsAWorkerByForce) << testing::PrintToString(lines);
  EXPECT_FALSE(AnyLineHas(lines, "ended the main thread")) << testing::PrintToString(lines);
  for (const std::string &said : c.hostSays) {
    EXPECT_TRUE(AnyLineHas(lines, said)) << said << "\n" << testing::PrintToString(lines);
  }
}

// A plug-in asks the message loop to end while the main thread waits for a worker's chain of an
// event it notifies, serving its messages meanwhile: the request reaches the loop, which ends
// the host in order as soon as the notification is done.
TEST(QuitRequestedByAPlugin, DuringAWaitInsideANotificationEndsTheHostInOrder) {
  HostProcess host(HostIn("misbehaving_quit_in_wait"), {}, ElsewhereDirectory());
  ASSERT_EQ(host.WaitForExit(std::chrono::seconds(25)), 0) << testing::PrintToString(host.Lines());
  const std::vector<std::string> lines = host.Lines();
  const std::vector<SampleTraceLine> traces = ParseSampleTraces(lines);
  const std::vector<std::string> expected = {"misbehaving QuitPosted", "misbehaving ChainLetGo served=1",
                                             "misbehaving MainNotified result=0"};
  EXPECT_EQ(Observed(traces, expected), expected) << testing::PrintToString(lines);
  EXPECT_GT(IndexOf(traces, "shellpanel", "ApplicationExit"), IndexOf(traces, "misbehaving", "MainNotified"))
      << "the loop ended once the notification was done\n"
      << testing::PrintToString(lines);
  EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const std::string &line) {
    return line.find("ended by force") != std::string::npos || line.find("an exit was requested") != std::string::npos;
  })) << testing::PrintToString(lines);
}

// A service reached by a worker's CallServiceSync ends the main thread.
TEST(MainThreadEndedByAPlugin, CallerIsAnsweredAndTheHostEndsInOrder) {
  HostProcess host(HostIn("misbehaving_main_thread_exit"), {"call=start"}, ElsewhereDirectory());
  // The shutdown waits for the cooperating worker only; anything near the bound is a hang.
  ASSERT_EQ(host.WaitForExit(std::chrono::seconds(25)), 0) << testing::PrintToString(host.Lines());
  const std::vector<std::string> lines = host.Lines();
  const std::vector<std::string> expected = {"misbehaving MainThreadCallAnswered result=-2147483648",
                                             "misbehaving WorkerSawShutdown"};
  std::vector<std::string> seen = Observed(ParseSampleTraces(lines), expected);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, expected) << testing::PrintToString(lines);
  EXPECT_TRUE(AnyLineHas(lines, "service \"Misbehaving/EndsMainThread\" of " PLUGIN_FILE SYNC_CALL_ENDED_MAIN_THREAD))
      << testing::PrintToString(lines);
  EXPECT_FALSE(AnyLineHas(lines, "ended by force")) << testing::PrintToString(lines);
}
// Main-thread plug-in code that no containment runs (a timer routine of its own) reaches a
// service or an event whose handler ends the main thread: the line names that handler's call,
// and the host ends in order.
TEST(MainThreadEndedByAPlugin, OutsideAContainedCallTheCallIsNamedAndTheHostEndsInOrder) {
  const struct {
    const char *fixture;
    std::string said;
  } cases[] = {
      {"misbehaving_main_thread_exit_service", "service \"Misbehaving/EndsMainThread\" of " PLUGIN_FILE},
      {"misbehaving_main_thread_exit_subscriber",
       "a subscriber of event \"Misbehaving/EndsMainThread\" in " PLUGIN_FILE},
  };
  for (const auto &c : cases) {
    HostProcess host(HostIn(c.fixture), {}, ElsewhereDirectory());
    ASSERT_EQ(host.WaitForExit(std::chrono::seconds(25)), 0) << c.fixture << "\n"
                                                             << testing::PrintToString(host.Lines());
    const std::vector<std::string> lines = host.Lines();
    const std::string said = c.said + MAIN_THREAD_ENDED "; the host ends in order";
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(),
                      [](const std::string &line) { return line.find("ended the main thread") != std::string::npos; }),
        1)
        << c.fixture << "\n"
        << testing::PrintToString(lines);
    EXPECT_TRUE(AnyLineHas(lines, said)) << said << "\n" << testing::PrintToString(lines);
    const std::vector<std::string> expected = {"misbehaving EndingMainThread", "misbehaving WorkerSawShutdown"};
    std::vector<std::string> seen = Observed(ParseSampleTraces(lines), expected);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, expected) << c.fixture << "\n" << testing::PrintToString(lines);
    EXPECT_FALSE(AnyLineHas(lines, "ended by force")) << testing::PrintToString(lines);
  }
}

// Plug-in code that ends the whole process (exit, ExitProcess) while the host runs: the plug-in's
// status stays, nothing crashes on the way out (the host's own threads are still running), and
// no line says that a thread ended (on Windows the end of the exiting thread runs too).
TEST(ProcessEndedByAPlugin, ItsStatusStaysAndNoThreadIsSaidToHaveEnded) {
  const std::vector<const char *> fixtures = {"misbehaving_process_main_exit",
#ifdef _WIN32
                                              "misbehaving_process_main_exit_process", "misbehaving_process_worker_exit",
#endif
  };
  for (const char *fixture : fixtures) {
    HostProcess host(HostIn(fixture), {}, ElsewhereDirectory());
    ASSERT_EQ(host.WaitForExit(std::chrono::seconds(25)), 3) << fixture << "\n" << testing::PrintToString(host.Lines());
    const std::vector<std::string> lines = host.Lines();
    EXPECT_GE(IndexOf(ParseSampleTraces(lines), "misbehaving", "EndingProcess"), 0)
        << fixture << "\n"
        << testing::PrintToString(lines);
    for (const char *said : {"ended the main thread", "ended itself", "its chain was left"})
      EXPECT_FALSE(AnyLineHas(lines, said)) << fixture << ": " << said << "\n" << testing::PrintToString(lines);
  }
}

INSTANTIATE_TEST_SUITE_P(Plugins, MisbehavingPluginTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<MisbehaviourCase> &info) { return info.param.name; });

}  // namespace
