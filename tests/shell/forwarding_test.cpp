// Command lines of "call=" and "drop=" starts: parked until the modules are loaded, forwarded
// whole from later starts to the one running instance, and never starting a second one.
#include "fixtures.h"
#include "tests/common/host_process.h"
#include "sample_traces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

const char kFolder[] = "forwarding";

// Starts the instance that a later start with "quit" closes.
void CloseInstance() {
  // This start forwards its line and ends, and the running instance acts on "quit". With no
  // instance running it would become the instance itself and still exit 0, so callers start one
  // first and check that instance's own exit.
  HostProcess closer(HostIn(kFolder), {"call=close", "quit"}, ElsewhereDirectory());
  EXPECT_EQ(closer.WaitForExit(kExitBound), 0);
}

// Callers wait for this trace because command lines that arrive during loading are parked and can
// replace each other; after it each one is delivered.
bool IsReady(const std::string &line) { return IsTrace(line, "shellpanel", "ModulesLoaded2"); }

// The thread that traced the module's load counts as the main thread. 0 stands for a missing
// trace.
unsigned long MainThreadOf(const std::vector<SampleTraceLine> &traces) {
  const int load = IndexOf(traces, "shellpanel", "mLoad");
  return load >= 0 ? traces[load].tid : 0;
}

TEST(ForwardingTest, ParkedCommandLineReachesSubscribersBeforeTheModulesLoadedStages) {
  // "quit" in the same command line makes this instance end by itself, so no second start is
  // needed.
  const std::vector<std::string> args = {"call=555-0199", "quit"};
  HostProcess host(HostIn(kFolder), args, ElsewhereDirectory());
  ASSERT_EQ(host.WaitForExit(kExitBound), 0);
  const std::vector<SampleTraceLine> traces = ParseSampleTraces(host.Lines());

  const std::vector<Delivery> delivered = DeliveredCommandLines(traces);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].args, ArgsDetail(args));
  EXPECT_FALSE(delivered[0].windowVisible) << "delivered before the window is shown";
  const int stageOne = IndexOf(traces, "shellpanel", "ModulesLoaded");
  ASSERT_GE(stageOne, 0);
  for (const char *subscriber : {"shellpanel", "Recents"})
    EXPECT_LT(IndexOf(traces, subscriber, "CmdLineArgsApply"), stageOne) << subscriber;

  // The start values are the neutral ones for a maximum and a minimum over all sources. With first
  // stages at 4, 6 and 7 and second stages at 9 and 10, the check below compares 7 with 9: the
  // last of one stage must come before the first of the next.
  int lastStageOne = -1, firstStageTwo = static_cast<int>(traces.size());
  for (size_t i = 0; i < traces.size(); ++i) {
    if (traces[i].event == "ModulesLoaded") lastStageOne = static_cast<int>(i);
    if (traces[i].event == "ModulesLoaded2") firstStageTwo = std::min(firstStageTwo, static_cast<int>(i));
  }
  EXPECT_EQ(SourcesOf(traces, "ModulesLoaded"), (std::vector<std::string>{"shellpanel", "Chat", "Contacts"}));
  EXPECT_EQ(SourcesOf(traces, "ModulesLoaded2"), (std::vector<std::string>{"shellpanel", "texting"}));
  for (const char *stage : {"ModulesLoaded", "ModulesLoaded2"})
    EXPECT_EQ(traces[IndexOf(traces, "shellpanel", stage)].detail, "visible=1") << stage << " runs in the message loop";
  EXPECT_LT(lastStageOne, firstStageTwo);

  const unsigned long mainThread = MainThreadOf(traces);
  for (const SampleTraceLine &trace : traces) {
    if (trace.event == "CmdLineArgsApply" || trace.event == "ModulesLoaded" || trace.event == "ModulesLoaded2") {
      EXPECT_EQ(trace.tid, mainThread) << trace.source << " " << trace.event;
    }
  }
}

TEST(ForwardingTest, DropWithoutARunningInstanceEndsAtOnceAndStartsNothing) {
  HostProcess host(HostIn(kFolder), {"drop=555-0100"}, ElsewhereDirectory());
  ASSERT_EQ(host.WaitForExit(kExitBound), 0);
  const std::vector<std::string> lines = host.Lines();
  // Not a single plug-in trace means that the process ended without loading the modules.
  EXPECT_TRUE(ParseSampleTraces(lines).empty()) << testing::PrintToString(lines);
  EXPECT_TRUE(MessageBoxLines(lines).empty());
}

TEST(ForwardingTest, LaterStartsForwardTheirWholeCommandLineAndEnd) {
  HostProcess running(HostIn(kFolder), {"call=first"}, ElsewhereDirectory());
  ASSERT_TRUE(running.WaitForLine(IsReady, kStartBound));

  // The arguments cover what a careless join would lose: a space, non-ASCII UTF-8 and an empty
  // argument. The literal is split after \xBC because the "be" that follows would be read as
  // further hex digits.
  const std::vector<std::vector<std::string>> later = {
      {"call=second", "with space",
       "\xC3\xBC"
       "ber",
       "", "last"},
      {"drop=third", "x"},
  };
  for (const std::vector<std::string> &args : later) {
    HostProcess start(HostIn(kFolder), args, ElsewhereDirectory());
    // Waiting for each start before the next one fixes the delivery order that the final
    // comparison expects.
    EXPECT_EQ(start.WaitForExit(kExitBound), 0);
  }
  CloseInstance();
  ASSERT_EQ(running.WaitForExit(kExitBound), 0);

  const std::vector<SampleTraceLine> traces = ParseSampleTraces(running.Lines());
  std::vector<std::string> details;
  for (const Delivery &delivery : DeliveredCommandLines(traces)) {
    details.push_back(delivery.args);
    EXPECT_EQ(delivery.tid, MainThreadOf(traces));
  }
  EXPECT_EQ(details, (std::vector<std::string>{ArgsDetail({"call=first"}), ArgsDetail(later[0]), ArgsDetail(later[1]),
                                               ArgsDetail({"call=close", "quit"})}));
}

using Burst = std::vector<std::unique_ptr<HostProcess>>;

// Launches the processes without waiting between them, so that they compete. Entry i of `args`
// belongs to process i: prefix "first-" and count 20 give "call=first-0" to "call=first-19".
// Holding them by pointer keeps each process at one address, which the test relies on for
// `running`.
Burst StartBurst(const std::string &prefix, int count, std::vector<std::vector<std::string>> *args) {
  Burst burst;
  for (int i = 0; i < count; ++i) {
    args->push_back({"call=" + prefix + std::to_string(i)});
    burst.push_back(std::make_unique<HostProcess>(HostIn(kFolder), args->back(), ElsewhereDirectory()));
  }
  return burst;
}

// A start that only hands over its line loads no plug-ins, so a load trace shows that the process
// became an instance.
bool StartedTheApplication(HostProcess &process) {
  const std::vector<SampleTraceLine> traces = ParseSampleTraces(process.Lines());
  return IndexOf(traces, "voicecore", "Load") >= 0;
}

TEST(ForwardingTest, TwentyStartsAtOnceGiveOneInstanceThatReceivesEveryLaterLine) {
  std::vector<std::vector<std::string>> firstArgs;
  Burst first = StartBurst("first-", 20, &firstArgs);

  // Exactly one start runs the application; the others hand over their line and end.
  HostProcess *running = nullptr;
  const auto deadline = std::chrono::steady_clock::now() + kStartBound;
  // Which start wins is not known beforehand, so each is polled with a zero timeout. Blocking on a
  // single one could use up the whole bound on a start that never becomes ready.
  while (running == nullptr && std::chrono::steady_clock::now() < deadline) {
    for (auto &process : first)
      if (process->WaitForLine(IsReady, std::chrono::milliseconds(0))) running = process.get();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_NE(running, nullptr);
  for (auto &process : first) {
    // The winner keeps running until CloseInstance, so waiting for its exit here would only time
    // out.
    if (process.get() == running) continue;
    EXPECT_EQ(process->WaitForExit(kExitBound), 0);
    EXPECT_FALSE(StartedTheApplication(*process)) << "a second instance ran";
  }

  // Lines that come while the instance runs are all delivered, each once and whole.
  std::vector<std::vector<std::string>> laterArgs;
  // This burst begins only after the ready trace, which is why exactly one delivery per line can
  // be demanded below, while the first burst allows none.
  Burst later = StartBurst("later-", 20, &laterArgs);
  for (auto &process : later) {
    EXPECT_EQ(process->WaitForExit(kExitBound), 0);
    EXPECT_FALSE(StartedTheApplication(*process));
  }
  CloseInstance();
  ASSERT_EQ(running->WaitForExit(kExitBound), 0);

  // Starts made at once arrive in no fixed order, so the lines are counted instead of compared as
  // a list. A plain set would hide a line delivered twice.
  std::multiset<std::string> delivered;
  for (const Delivery &delivery : DeliveredCommandLines(ParseSampleTraces(running->Lines())))
    delivered.insert(delivery.args);
  for (const std::vector<std::string> &args : laterArgs) EXPECT_EQ(delivered.count(ArgsDetail(args)), 1u) << args[0];
  // Of the first burst, lines parked while the modules loaded replace each other; none twice.
  for (const std::vector<std::string> &args : firstArgs) EXPECT_LE(delivered.count(ArgsDetail(args)), 1u) << args[0];
}

}  // namespace
