// A subscriber that keeps the host busy over one command line: later starts cannot wait for
// theirs, yet each learns that its line is taken, and every line taken is delivered, even when
// the user closes the host meanwhile.
#include "close_request.h"
#include "fixtures.h"
#include "tests/common/host_process.h"
#include "sample_traces.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

const char kFolder[] = "probe_busy";

// A multiset keeps repeats, so a line delivered twice is counted as two.
std::multiset<std::string> Delivered(HostProcess &host) {
  std::multiset<std::string> delivered;
  for (const Delivery &delivery : DeliveredCommandLines(ParseSampleTraces(host.Lines())))
    delivered.insert(delivery.args);
  return delivered;
}

TEST(BusySubscriberTest, LinesTakenWhileASubscriberIsBusyAreDeliveredEvenIfTheHostClosesMeanwhile) {
  HostProcess host(HostIn(kFolder), {"call=first"}, ElsewhereDirectory());
  ASSERT_TRUE(host.WaitForLine([](const std::string &line) { return IsTrace(line, "shellpanel", "ModulesLoaded2"); },
                               kStartBound));
  const std::filesystem::path release = std::filesystem::path(ElsewhereDirectory()) / "busy-subscriber-release";
  std::error_code ignored;
  // The file's appearance is the release signal, so one left by an earlier run must go before the
  // path is handed over.
  std::filesystem::remove(release, ignored);
  HostProcess holder(HostIn(kFolder), {"call=hold", "hold=" + release.string()}, ElsewhereDirectory());
  // The queued starts must meet a host that is already held, so none is launched before this
  // trace.
  ASSERT_TRUE(host.WaitForLine([](const std::string &line) { return IsTrace(line, "probe", "Holding"); }, kStartBound));

  const std::vector<std::vector<std::string>> queued = {{"call=queued-1"}, {"call=queued-2", "x"}};
  std::vector<std::unique_ptr<HostProcess>> starts;
  for (const auto &args : queued)
    starts.push_back(std::make_unique<HostProcess>(HostIn(kFolder), args, ElsewhereDirectory()));
  // The release file does not exist yet, so these exits show that the starts do not wait for
  // delivery.
  for (auto &start : starts) {
    EXPECT_EQ(start->WaitForExit(kExitBound), 0);
    EXPECT_EQ(SingleInstanceLines(start->Lines()),
              std::vector<std::string>{
                  "single instance: the running instance took the command line; it delivers it as soon as it is free"});
  }
  // The close request goes out before the release, so it reaches the host while the subscriber
  // still holds it.
  AskToClose(host);
  // The temporary stream closes at the end of this statement, before the wait for the host begins.
  std::ofstream(release).put('\n');
  ASSERT_EQ(host.WaitForExit(kExitBound), 0);
  EXPECT_EQ(holder.WaitForExit(kExitBound), 0);
  std::filesystem::remove(release, ignored);

  const std::multiset<std::string> delivered = Delivered(host);
  // Exactly one: 0 would mean a line was lost, 2 that it was delivered twice.
  for (const auto &args : queued) EXPECT_EQ(delivered.count(ArgsDetail(args)), 1u) << args[0];
}

}  // namespace
