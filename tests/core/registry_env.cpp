#include "registry_env.h"

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include <sorvela/platform.h>

#include "platform/drain/message_drain.h"
#include "system/engine.h"
#include "system/message_wait.h"
#include "tests/common/test_thread.h"

namespace {

// The core is started once per test program, on its main thread, as the shell does.
class CoreEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(StartCore());
    LookUpExtendedWait();
    ASSERT_NE(extendedMessageWait, nullptr);
  }
  void TearDown() override { StopCore(); }
};

const testing::Environment *const environment = testing::AddGlobalTestEnvironment(new CoreEnvironment);

}  // namespace

void RunWorkers(const std::vector<std::function<void()>> &work, unsigned limitMs) {
  std::vector<HANDLE> threads;
  for (const std::function<void()> &w : work) {
    const HANDLE thread = sorvela::test::spawn(w);
    ASSERT_NE(thread, nullptr);
    threads.push_back(thread);
  }
  const ULONGLONG deadline = GetTickCount64() + limitMs;
  for (HANDLE thread : threads) {
    DWORD waited;
    do {
      const ULONGLONG now = GetTickCount64();
      // The main thread's own wait: requests run inside it, messages (the wake-up posts) after it.
      waited = MessageAwareWait(1, &thread, now < deadline ? DWORD(deadline - now) : 0, QS_ALLINPUT, MWMO_ALERTABLE);
      if (waited == WAIT_OBJECT_0 + 1) sorvela::DrainMessages();
    } while (waited == WAIT_IO_COMPLETION || waited == WAIT_OBJECT_0 + 1);
    if (waited != WAIT_OBJECT_0) {
      // The workers still use `work`: the program cannot go on safely.
      fprintf(stderr, "a worker did not end within %u ms\n", limitMs);
      abort();
    }
  }
  for (HANDLE thread : threads) CloseHandle(thread);
}

void RunWorker(const std::function<void()> &work, unsigned limitMs) { RunWorkers({work}, limitMs); }

void ServePendingRequests() { SleepEx(0, TRUE); }
