// Closing the main window, a WM_CLOSE from another process, logoff, shutdown and the restart
// manager's request all end the host in its normal order with exit code 0.
#include "fixtures.h"
#include "running_host_win.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

struct CloseCase {
  const char *name;
  UINT message;
  WPARAM wParam;
};

class ClosingHost : public RunningHost, public testing::WithParamInterface<CloseCase> {};

TEST_P(ClosingHost, EndsInOrderWithZero) {
  PostMessageW(window_, GetParam().message, GetParam().wParam, 0);
  EXPECT_EQ(host_->WaitForExit(kExitBound), 0);
  ExpectOrderedEnd();
}

const CloseCase kCloseCases[] = {
    {"WmCloseFromAnotherProcess", WM_CLOSE, 0},
    {"CloseButton", WM_SYSCOMMAND, SC_CLOSE},
};

INSTANTIATE_TEST_SUITE_P(Requests, ClosingHost, testing::ValuesIn(kCloseCases),
                         [](const testing::TestParamInfo<CloseCase> &info) { return info.param.name; });

struct SessionCase {
  const char *name;
  LPARAM reason;
};

class SessionEnd : public RunningHost, public testing::WithParamInterface<SessionCase> {
 protected:
  bool EndSession() {
    return EndSessionOf(host_->ProcessId(), GetParam().reason, std::chrono::seconds(10), kExitBound);
  }
};

TEST_P(SessionEnd, EndsInOrderWithZero) {
  ASSERT_TRUE(EndSession());
  EXPECT_EQ(host_->WaitForExit(kExitBound), 0);
  ExpectOrderedEnd();
}

// Once every window has answered, the system may end the process at once: by then the host
// has already ended in order.
TEST_P(SessionEnd, HasEndedInOrderWhenTheLastWindowAnswers) {
  ASSERT_TRUE(EndSession());
  host_->Terminate(77);
  host_->WaitForExit(kExitBound);
  ExpectOrderedEnd();
}

const SessionCase kSessionCases[] = {
    {"Logoff", ENDSESSION_LOGOFF},
    {"Shutdown", 0},
    {"RestartManager", ENDSESSION_CLOSEAPP},
};

INSTANTIATE_TEST_SUITE_P(Reasons, SessionEnd, testing::ValuesIn(kSessionCases),
                         [](const testing::TestParamInfo<SessionCase> &info) { return info.param.name; });

}  // namespace
