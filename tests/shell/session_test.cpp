// One whole session of the host with the nine sample plug-ins: the plug-ins reach each other
// through every handler form of both registries, the main-thread hand-overs run on the main
// thread, and closing the window shuts down in order.
#include "fixtures.h"
#include "tests/common/host_process.h"
#include "sample_traces.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Expected {
  const char *source;
  const char *event;
  const char *detail;  // the whole detail of the line
  bool onMainThread;
};

// What the samples report once they have used each other; see samples/.
const Expected kSessionTraces[] = {
    // Subscribers of each form: plain, bound parameter, bound object, bound object and
    // parameter, window message; and a default hook.
    {"Chat", "ModulesLoaded", "", true},
    {"texting", "ModulesLoaded2", "param=2", true},
    {"Answering", "Incoming", "object=machine", true},
    {"Recents", "CmdLineArgsApply", "argc=1 param=7", true},
    {"Contacts", "ModulesLoaded", "via=message", true},
    {"Contacts", "LookupDefault", "", true},
    {"Contacts", "Lookup", "result=-2", true},
    // Services of each form, called by Camera.
    {"voicecore", "Dial", "number=555-0100", true},
    {"Chat", "Send", "text=snapshot", true},
    {"texting", "Send", "text=snapshot param=160", true},
    {"Answering", "Answer", "object=machine greeting=leave a message", true},
    {"Recents", "Add", "number=555-0100 param=50", true},
    {"Camera", "Called", "service=Voicecore/Dial result=1", true},
    {"Camera", "Called", "service=Chat/Send result=1", true},
    {"Camera", "Called", "service=Texting/Send result=1", true},
    {"Camera", "Called", "service=Answering/Answer result=1", true},
    {"Camera", "Called", "service=Recents/Add result=2", true},
    {"Camera", "Called", "service=Camera/NoSuchService result=-2147483648", true},
    {"Camera", "OkToExitAsked", "", true},
    {"Camera", "OkToExit", "result=1", true},
    // A wait-table handle signalled by a worker, served by the idle wait.
    {"voicecore", "OnRing", "", true},
    // Calls from a worker thread carried to the main thread.
    {"Telecopy", "WorkerStarted", "", false},
    {"Telecopy", "LineStatus", "", true},
    {"Telecopy", "LineStatusAnswered", "result=1", false},
    {"Telecopy", "Async", "", true},
    {"voicecore", "WorkerStarted", "", false},
};

bool Reported(const std::vector<SampleTraceLine> &traces, const Expected &expected) {
  for (const SampleTraceLine &trace : traces)
    if (trace.source == expected.source && trace.event == expected.event && trace.detail == expected.detail)
      return true;
  return false;
}

TEST(SessionTest, PluginsReachEachOtherThroughEveryHandlerFormAndShutDownInOrder) {
  HostProcess host(HostIn("full"), {"call=session"}, ElsewhereDirectory());
  auto lastReported = [&] {
    return host.WaitForLine([](const std::string &line) { return IsTrace(line, "Telecopy", "Async"); }, kStartBound) &&
           host.WaitForLine([](const std::string &line) { return IsTrace(line, "voicecore", "OnRing"); },
                            kStartBound) &&
           host.WaitForLine([](const std::string &line) { return IsTrace(line, "Camera", "OkToExit"); }, kStartBound);
  };
  ASSERT_TRUE(lastReported());
  HostProcess closer(HostIn("full"), {"call=close", "quit"}, ElsewhereDirectory());
  EXPECT_EQ(closer.WaitForExit(kExitBound), 0);
  ASSERT_EQ(host.WaitForExit(kExitBound), 0);

  const std::vector<SampleTraceLine> traces = ParseSampleTraces(host.Lines());
  const int load = IndexOf(traces, "shellpanel", "mLoad");
  ASSERT_GE(load, 0);
  const unsigned long mainThread = traces[load].tid;
  for (const Expected &expected : kSessionTraces) {
    SCOPED_TRACE(std::string(expected.source) + " " + expected.event + " " + expected.detail);
    EXPECT_TRUE(Reported(traces, expected));
    for (const SampleTraceLine &trace : traces) {
      if (trace.source == expected.source && trace.event == expected.event) {
        EXPECT_EQ(trace.tid == mainThread, expected.onMainThread);
      }
    }
  }

  // Closing the window ends the application, which wakes the workers and waits for them.
  const int exitRaised = IndexOf(traces, "shellpanel", "ApplicationExit");
  ASSERT_GE(exitRaised, 0);
  EXPECT_GT(IndexOf(traces, "voicecore", "WorkerStopped"), exitRaised);
  EXPECT_GT(IndexOf(traces, "Telecopy", "WorkerStopped"), exitRaised);
}

}  // namespace
