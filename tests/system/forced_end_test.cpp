// The forced end of shutdown: a registered thread that ignores the flag is terminated with the
// forced exit code once the deadline has passed; one that cooperates has already left by then.
// Its own program: it costs the full deadline, and a forced end is not undone.
#include "tests/system/core_fixture.h"

namespace {

HANDLE neverSet;

unsigned __stdcall IgnoreTheFlag(void *) {
  WaitForSingleObject(neverSet, INFINITE);  // not alertable: the wake-up call cannot reach it
  return 1;
}

unsigned __stdcall CooperateEx(void *) {
  while (!ShutdownHasBegun()) SleepEx(INFINITE, TRUE);
  return 5;
}

using ForcedEndTest = CoreTest;

TEST_F(ForcedEndTest, ThreadIgnoringTheFlagIsEndedAfterTheDeadline) {
  neverSet = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE stubborn = reinterpret_cast<HANDLE>(forkthreadex(nullptr, 0, IgnoreTheFlag, nullptr, nullptr, 0, nullptr));
  HANDLE cooperating = reinterpret_cast<HANDLE>(forkthreadex(nullptr, 0, CooperateEx, nullptr, nullptr, 0, nullptr));
  ASSERT_NE(stubborn, nullptr);
  ASSERT_NE(cooperating, nullptr);

  const ULONGLONG begin = GetTickCount64();
  SignalShutdownAndWait();
  const ULONGLONG elapsed = GetTickCount64() - begin;
  // Not before the deadline (a slow machine only makes it later), and not hung.
  EXPECT_GE(elapsed, kShutdownDeadlineMs - 250);
  EXPECT_LT(elapsed, 60000u);
  EXPECT_TRUE(RegistrySnapshot().empty());

  DWORD code = 0;
  ASSERT_EQ(WaitForSingleObject(stubborn, 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeThread(stubborn, &code));
  EXPECT_EQ(code, kForcedEndExitCode);
  ASSERT_EQ(WaitForSingleObject(cooperating, 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeThread(cooperating, &code));
  EXPECT_EQ(code, 5u);
  CloseHandle(stubborn);
  CloseHandle(cooperating);
  CloseHandle(neverSet);
}

}  // namespace
