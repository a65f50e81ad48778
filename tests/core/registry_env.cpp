#include "registry_env.h"

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include <sorvela/platform.h>

#include "core/hooks.h"
#include "core/main_thread.h"
#include "core/services.h"
#include "support/guarded_alloc.h"

namespace {

class RegistryEnvironment : public testing::Environment {
public:
  void SetUp() override {
    services.compare = compareServices;
    services.increment = 100;
    hooks.compare = compareHooks;
    hooks.increment = 50;
    InitializeCriticalSection(&csHooks);
    InitializeCriticalSection(&csServices);
    mainThreadId = GetCurrentThreadId();
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &hMainThread,
                                THREAD_SET_CONTEXT, FALSE, 0));
    StartMainThreadRequests();
  }

  void TearDown() override {
    StopMainThreadRequests();
    for (int i = 0; i < hooks.count; i++)
      ReleaseHookableEvent(static_cast<THook *>(hooks.items[i]));
    List_Destroy(&hooks);
    for (int i = 0; i < services.count; i++)
      sor_free(services.items[i]);
    List_Destroy(&services);
    DeleteCriticalSection(&csHooks);
    DeleteCriticalSection(&csServices);
    CloseHandle(hMainThread);
  }
};

const testing::Environment *const environment = testing::AddGlobalTestEnvironment(new RegistryEnvironment);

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
