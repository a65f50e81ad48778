// Windows: what other processes can do to a running instance's names and pipe. Wine has one
// user only, so a squatter here is played by the test itself, holding every name that anyone
// could work out from the executable's path and the user.
#include "tests/common/child_process.h"
#include "tests/forms/fixture_path.h"

#include "single_instance/instance_names_win.h"

#include <gtest/gtest.h>

#include <sorvela/platform.h>

#include <string>
#include <vector>

namespace sorvela::forms {
namespace {

using sorvela::testing::ChildProcess;

constexpr int kGenerousMs = 20000;  // only to turn a hang into a failure

std::string FixtureKey() { return InstanceKeyFor(FixturePath(INSTANCE_FIXTURE)); }

// The first instance runs, a later one hands its line over to it, and the first ends.
void ExpectTheyMeet() {
  ChildProcess first(FixturePath(INSTANCE_FIXTURE), {"call=1"});
  ASSERT_EQ(first.ReadLine(kGenerousMs).value_or("(nothing)"), "first [call=1]");
  ChildProcess later(FixturePath(INSTANCE_FIXTURE), {"call=2"});
  EXPECT_EQ(later.ReadLine(kGenerousMs).value_or("(nothing)"), "returned") << "the later start ran on its own";
  EXPECT_EQ(first.ReadLine(kGenerousMs).value_or("(nothing)"), "next [call=2]");
  first.CloseInput();
  EXPECT_EQ(first.ReadLine(kGenerousMs).value_or("(nothing)"), "returned");
  EXPECT_EQ(first.Wait(kGenerousMs), 0);
}

HANDLE SquatPipe(const std::wstring &name) {
  return CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE, PIPE_TYPE_BYTE,
                          PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
}

TEST(SingleInstanceWin, NamesSomeoneElseHoldsDoNotSwitchForwardingOff) {
  const InstanceNames guessable = GuessableInstanceNames(FixtureKey());
  // The mutex's name taken by an object of another kind, the pipe's by a server of the squatter's.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, guessable.mutex.c_str());
  ASSERT_NE(event, nullptr);
  HANDLE pipe = SquatPipe(guessable.pipe);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  {
    SCOPED_TRACE("both names held");
    ExpectTheyMeet();
  }
  CloseHandle(event);
  {
    SCOPED_TRACE("the pipe's name held");
    ExpectTheyMeet();
  }
  CloseHandle(pipe);

  std::string note;
  const InstanceNames used = InstanceNamesFor(FixtureKey(), &note);
  EXPECT_EQ(note, "");
  EXPECT_NE(used.pipe, guessable.pipe);
  EXPECT_NE(used.mutex, guessable.mutex);
}

TEST(SingleInstanceWin, PeersThatSayNothingHoldUpNoLaterStart) {
  ChildProcess first(FixturePath(INSTANCE_FIXTURE), {"call=1"});
  ASSERT_EQ(first.ReadLine(kGenerousMs).value_or("(nothing)"), "first [call=1]");
  std::string note;
  const std::wstring pipeName = InstanceNamesFor(FixtureKey(), &note).pipe;
  // Served one after another, these would keep the later start waiting longer than it waits.
  std::vector<HANDLE> silent;
  for (int i = 0; i < 8; ++i) {
    HANDLE peer = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 50 && peer == INVALID_HANDLE_VALUE; ++attempt) {
      peer = CreateFileW(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      if (peer == INVALID_HANDLE_VALUE) WaitNamedPipeW(pipeName.c_str(), 1000);
    }
    ASSERT_NE(peer, INVALID_HANDLE_VALUE) << "connection " << i;
    silent.push_back(peer);
  }
  ChildProcess later(FixturePath(INSTANCE_FIXTURE), {"call=2"});
  EXPECT_EQ(later.ReadLine(kGenerousMs).value_or("(nothing)"), "returned");
  EXPECT_EQ(first.ReadLine(kGenerousMs).value_or("(nothing)"), "next [call=2]");
  for (HANDLE peer : silent) CloseHandle(peer);
  first.CloseInput();
  EXPECT_EQ(first.ReadLine(kGenerousMs).value_or("(nothing)"), "returned") << "a silent peer's nothing was delivered";
}

}  // namespace
}  // namespace sorvela::forms
