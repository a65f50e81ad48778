// Linux: peers of the running host that connect and say nothing hold up no other start's
// command line, and a host that cannot answer in time loses none it did not report lost.
#include "fixtures.h"
#include "tests/common/host_process.h"
#include "tests/common/silent_peer.h"
#include "single_instance/instance_key.h"
#include "sample_traces.h"

#include <gtest/gtest.h>

#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using sorvela::testing::ConnectSilently;

const char kFolder[] = "probe_stuck";

// The hosts of this test meet in a runtime directory of its own, so the socket is known.
class StuckPeersTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "sorvela-stuck-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    runtime_ = pattern;
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(runtime_, ignored);
  }

  std::string SocketPath() const {
    char real[PATH_MAX];
    EXPECT_NE(realpath(HostIn(kFolder).c_str(), real), nullptr);
    return runtime_ + "/sorvela/" + sorvela::forms::KeyForExecutable(real) + ".sock";
  }

  std::unique_ptr<HostProcess> StartReadyHost() {
    auto host =
        std::make_unique<HostProcess>(HostIn(kFolder), std::vector<std::string>{"call=first"}, ElsewhereDirectory());
    EXPECT_TRUE(host->WaitForLine([](const std::string &line) { return IsTrace(line, "shellpanel", "ModulesLoaded2"); },
                                  kStartBound));
    return host;
  }

  std::string runtime_;
};

std::multiset<std::string> Delivered(HostProcess &host) {
  std::multiset<std::string> delivered;
  for (const Delivery &delivery : DeliveredCommandLines(ParseSampleTraces(host.Lines())))
    delivered.insert(delivery.args);
  return delivered;
}

TEST_F(StuckPeersTest, SilentConnectionsHoldUpNoLaterStart) {
  std::unique_ptr<HostProcess> host = StartReadyHost();
  // Served one after another, these would keep the later start waiting longer than it waits.
  std::vector<int> silent;
  for (int i = 0; i < 8; ++i) silent.push_back(ConnectSilently(SocketPath()));
  for (int fd : silent) ASSERT_GE(fd, 0);

  HostProcess later(HostIn(kFolder), {"call=after-silent"}, ElsewhereDirectory());
  EXPECT_EQ(later.WaitForExit(kExitBound), 0);
  EXPECT_EQ(SingleInstanceLines(later.Lines()), std::vector<std::string>{}) << "delivered without a word";
  for (int fd : silent) close(fd);

  HostProcess closer(HostIn(kFolder), {"call=close", "quit"}, ElsewhereDirectory());
  EXPECT_EQ(closer.WaitForExit(kExitBound), 0);
  ASSERT_EQ(host->WaitForExit(kExitBound), 0);
  EXPECT_EQ(Delivered(*host).count(ArgsDetail({"call=after-silent"})), 1u);
}

// A host that cannot answer in time (stopped here) leaves the later start reporting its line as
// not delivered; once the host goes on, that line must not turn up after all.
TEST_F(StuckPeersTest, ALineReportedNotDeliveredIsNeverDelivered) {
  std::unique_ptr<HostProcess> host = StartReadyHost();
  // Every thread stopped before the later start begins, so none of them can take its line.
  ASSERT_TRUE(host->StopAll(kStartBound));
  HostProcess later(HostIn(kFolder), {"call=while-stopped"}, ElsewhereDirectory());
  // A host that goes on while the later start still waits may take its line: so the later start
  // has ended, and nothing else has woken the host, before it goes on.
  ASSERT_EQ(later.WaitForExit(kExitBound), 0);
  ASSERT_TRUE(host->StayedStopped()) << "someone other than this test continued the host";
  host->Signal(SIGCONT);
  EXPECT_EQ(
      SingleInstanceLines(later.Lines()),
      std::vector<std::string>{
          "single instance: the running instance did not take the command line within 10 s; it was not delivered"});

  HostProcess after(HostIn(kFolder), {"call=after-waking"}, ElsewhereDirectory());
  EXPECT_EQ(after.WaitForExit(kExitBound), 0);
  EXPECT_EQ(SingleInstanceLines(after.Lines()), std::vector<std::string>{});
  HostProcess closer(HostIn(kFolder), {"call=close", "quit"}, ElsewhereDirectory());
  EXPECT_EQ(closer.WaitForExit(kExitBound), 0);
  ASSERT_EQ(host->WaitForExit(kExitBound), 0);
  const std::multiset<std::string> delivered = Delivered(*host);
  EXPECT_EQ(delivered.count(ArgsDetail({"call=after-waking"})), 1u);
  EXPECT_EQ(delivered.count(ArgsDetail({"call=while-stopped"})), 0u) << "reported as not delivered, yet delivered";
}

}  // namespace
