#include "registry_env.h"

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include <sorvela/platform.h>

#include "system/engine.h"

namespace {

// The core is started once per test program, on its main thread, as the shell does.
class CoreEnvironment : public testing::Environment {
public:
  void SetUp() override { ASSERT_EQ(InitialiseModularEngineEx(), 0); }
  void TearDown() override { DestroyModularEngineEx(); }
};

const testing::Environment *const environment = testing::AddGlobalTestEnvironment(new CoreEnvironment);

unsigned __stdcall RunFunction(void *work) {
  (*static_cast<const std::function<void()> *>(work))();
  return 0;
}

} // namespace

HANDLE StartThread(const std::function<void()> &work) {
  return reinterpret_cast<HANDLE>(
      _beginthreadex(nullptr, 0, RunFunction, const_cast<std::function<void()> *>(&work), 0, nullptr));
}

void RunWorkers(const std::vector<std::function<void()>> &work, unsigned limitMs) {
  std::vector<HANDLE> threads;
  for (const std::function<void()> &w : work) {
    const HANDLE thread = StartThread(w);
    ASSERT_NE(thread, nullptr);
    threads.push_back(thread);
  }
  const ULONGLONG deadline = GetTickCount64() + limitMs;
  for (HANDLE thread : threads) {
    DWORD waited;
    do {
      const ULONGLONG now = GetTickCount64();
      waited = WaitForSingleObjectEx(thread, now < deadline ? DWORD(deadline - now) : 0, TRUE);
    } while (waited == WAIT_IO_COMPLETION);
    if (waited != WAIT_OBJECT_0) {
      // The workers still use `work`: the program cannot go on safely.
      fprintf(stderr, "a worker did not end within %u ms\n", limitMs);
      abort();
    }
  }
  for (HANDLE thread : threads)
    CloseHandle(thread);
}

void RunWorker(const std::function<void()> &work, unsigned limitMs) { RunWorkers({work}, limitMs); }

void ServePendingRequests() { SleepEx(0, TRUE); }
