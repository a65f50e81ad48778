// The single-instance handshake between real processes of the fixture program.
#include "tests/common/child_process.h"
#include "tests/forms/fixture_path.h"
#include "instance_test_place.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace sorvela::forms {
namespace {

using sorvela::testing::ChildProcess;

constexpr int kGenerousMs = 20000;  // only to turn a hang into a failure

class SingleInstance : public ::testing::Test {
 protected:
  std::unique_ptr<ChildProcess> Start(const std::vector<std::string> &args) {
    auto child = std::make_unique<ChildProcess>(FixturePath(INSTANCE_FIXTURE), args, place_.Environment());
    EXPECT_TRUE(child->Started());
    return child;
  }

  // Starts the first instance and waits until it says so.
  std::unique_ptr<ChildProcess> StartFirst(const std::vector<std::string> &args, const std::string &expected) {
    auto first = Start(args);
    EXPECT_EQ(first->ReadLine(kGenerousMs).value_or("(nothing)"), "first " + expected);
    return first;
  }

  // Ends a first instance and checks that it had nothing more to say.
  void Finish(ChildProcess &first) {
    first.CloseInput();
    EXPECT_EQ(first.ReadLine(kGenerousMs).value_or("(nothing)"), "returned");
    EXPECT_EQ(first.Wait(kGenerousMs), 0);
  }

  InstanceTestPlace place_;
};

TEST_F(SingleInstance, ALaterStartHandsItsWholeCommandLineOverAndReturnsAfterDelivery) {
  auto first = StartFirst({"call=1"}, "[call=1]");
  auto later = Start({"call=2", "two words", "", "ünï ☎"});
  EXPECT_EQ(later->ReadLine(kGenerousMs).value_or("(nothing)"), "returned");
  ASSERT_EQ(later->Wait(kGenerousMs), 0);
  // Delivered before the later process was let go.
  EXPECT_EQ(first->ReadLine(0).value_or("(not yet)"), "next [call=2][two words][][ünï ☎]");
  Finish(*first);
}

// "Delivered" is answered once the delivery has run, not once the line is taken: a delivery
// that takes its time holds the later start until it is done.
TEST_F(SingleInstance, ALaterStartIsLetGoOnlyAfterASlowDeliveryHasRun) {
  auto first = StartFirst({"call=1"}, "[call=1]");
  auto later = Start({"deliver=slowly"});
  EXPECT_EQ(later->ReadLine(kGenerousMs).value_or("(nothing)"), "returned");
  EXPECT_EQ(first->ReadLine(0).value_or("(not yet)"), "next [deliver=slowly]");
  EXPECT_EQ(later->Wait(kGenerousMs), 0);
  Finish(*first);
}

TEST_F(SingleInstance, StartsAtOnceGiveOneFirstInstanceThatReceivesEveryOtherCommandLine) {
  constexpr int kStarts = 12;
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int i = 0; i < kStarts; ++i) children.push_back(Start({"call=" + std::to_string(i), "arg" + std::to_string(i)}));

  // Every process but the first returns once its command line is delivered. The first may
  // receive some before its own OnStartup reports it.
  ChildProcess *first = nullptr;
  std::string firstArgs;
  std::set<std::string> expected;
  std::set<std::string> received;
  for (int i = 0; i < kStarts; ++i) {
    const std::string args = "[call=" + std::to_string(i) + "][arg" + std::to_string(i) + "]";
    const auto line = children[i]->ReadLine(kGenerousMs).value_or("(nothing)");
    if (line == "returned") {
      EXPECT_EQ(children[i]->Wait(kGenerousMs), 0);
      expected.insert("next " + args);
      continue;
    }
    EXPECT_EQ(first, nullptr) << "a second first instance: " << line;
    first = children[i].get();
    firstArgs = args;
    received.insert(line);
  }
  ASSERT_NE(first, nullptr);
  expected.insert("first " + firstArgs);
  while (received.size() < expected.size()) {
    const auto line = first->ReadLine(kGenerousMs);
    if (!line) break;
    EXPECT_TRUE(received.insert(*line).second) << "delivered twice: " << *line;
  }
  EXPECT_EQ(received, expected);
  Finish(*first);
}

TEST_F(SingleInstance, AfterStopListeningNothingIsDeliveredAndTheNextStartTakesOverOnceTheFirstLeaves) {
  auto first = StartFirst({"call=1"}, "[call=1]");
  first->WriteLine("stop");
  ASSERT_EQ(first->ReadLine(kGenerousMs).value_or("(nothing)"), "stopped");
  auto later = Start({"call=2"});
  // The later start waits for the role rather than handing its command line to a stopped one.
  EXPECT_FALSE(later->Wait(300).has_value());
  Finish(*first);
  EXPECT_EQ(later->ReadLine(kGenerousMs).value_or("(nothing)"), "first [call=2]");
  Finish(*later);
}

TEST_F(SingleInstance, ACrashedFirstInstanceIsTakenOver) {
  auto crashed = StartFirst({"call=1"}, "[call=1]");
  crashed->Kill();
  ASSERT_TRUE(crashed->Wait(kGenerousMs).has_value());
  auto next = Start({"call=2"});
  // (Linux also reports the takeover of the socket left behind, before this line.)
  EXPECT_TRUE(next->ReadLineStartingWith("first [call=2]", kGenerousMs).has_value());
  auto later = Start({"call=3"});
  EXPECT_EQ(later->Wait(kGenerousMs), 0);
  EXPECT_EQ(next->ReadLine(kGenerousMs).value_or("(nothing)"), "next [call=3]");
  Finish(*next);
}

}  // namespace
}  // namespace sorvela::forms
