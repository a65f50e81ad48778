// The whole core as one unit, the way the shell drives it: start, a plug-in that knows only the
// function table, workers started through the thread services, the modules-loaded stages from
// a thread of their own, the message loop with its idle passes, shutdown and stop.
#include <gtest/gtest.h>

#include <iterator>

#include "system/engine.h"
#include "core/hooks.h"
#include "core/main_thread.h"
#include "core/services.h"
#include "tests/system/core_fixture.h"
#include "tests/system/plugin_fixture.h"
#include "system/idle_pump.h"

namespace {

template <typename F>
const void *Address(F f) {
  return reinterpret_cast<const void *>(f);
}

void ExpectFunctionTable() {
  const void *const expected[] = {
      Address(CreateHookableEvent),
      Address(DestroyHookableEvent),
      Address(NotifyEventHooks),
      Address(HookEvent),
      Address(HookEventMessage),
      Address(UnhookEvent),
      Address(CreateServiceFunction),
      Address(CreateServiceFunction),
      Address(DestroyServiceFunction),
      Address(CallService),
      Address(ServiceExists),
      Address(CallServiceSync),
      Address(CallFunctionAsync),
      Address(SetHookDefaultForHookableEvent),
      Address(CreateServiceFunctionParam),
      Address(CallHookSubscribers),
      nullptr,
      nullptr,
      Address(HookEventParam),
      Address(HookEventObj),
      Address(HookEventObjParam),
      Address(CreateServiceFunctionObj),
      Address(CreateServiceFunctionObjParam),
  };
  static_assert(std::size(expected) == SORVELA_PLUGINLINK_SLOTS && sizeof(PLUGINLINK) == sizeof(expected));
  const void *const *slots = reinterpret_cast<const void *const *>(&functionTable);
  for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(slots[i], expected[i]) << "slot " << i;
}

// hMainThread carries exactly the right to queue calls: queueing works from any thread, a
// wait (SYNCHRONIZE) and a query (THREAD_QUERY_INFORMATION) are refused.
void ExpectMainThreadHandleOnlyQueues() {
  static std::atomic<DWORD> ranOn;
  ranOn = 0;
  struct Probe {
    DWORD queued = 0, wait = 0;
    BOOL query = TRUE;
  } probe;
  std::function<void()> body = [&] {
    probe.queued = QueueUserAPC([](ULONG_PTR) { ranOn = GetCurrentThreadId(); }, hMainThread, 0);
    probe.wait = WaitForSingleObject(hMainThread, 0);
    DWORD code;
    probe.query = GetExitCodeThread(hMainThread, &code);
  };
  EXPECT_EQ(sorvela::test::join(sorvela::test::spawn(body), 10000), WAIT_OBJECT_0);
  SleepEx(0, TRUE);
  EXPECT_NE(probe.queued, 0u);
  EXPECT_EQ(ranOn.load(), GetCurrentThreadId());
  EXPECT_EQ(probe.wait, WAIT_FAILED);
  EXPECT_FALSE(probe.query);
}

// The shell's message loop: messages, then an idle pass, until the quit message.
bool RunMessageLoop(ULONGLONG boundMs) {
  const ULONGLONG deadline = GetTickCount64() + boundMs;
  UINT_PTR watchdog = SetTimer(nullptr, 0, 500, nullptr);  // lets the bound be checked
  bool quit = false;
  while (!quit && GetTickCount64() < deadline) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) quit = true;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (!quit) RunIdlePass();
  }
  KillTimer(nullptr, watchdog);
  return quit;
}

TEST(WholeCoreTest, StartRunShutdownStop) {
  ASSERT_TRUE(StartCore());
  EXPECT_EQ(services.increment, 100);
  EXPECT_EQ(hooks.increment, 50);
  ExpectFunctionTable();
  ExpectMainThreadHandleOnlyQueues();

  ASSERT_EQ(PluginLoad(&functionTable), 0);
  StartIdlePump();
  std::function<void()> appThreadBody = [] { NotifyModulesLoadedEvents(); };
  HANDLE appThread = sorvela::test::spawn(appThreadBody);

  EXPECT_TRUE(RunMessageLoop(30000)) << "the plug-in's workers never asked to end the loop";
  const ULONGLONG begin = GetTickCount64();
  SignalShutdownAndWait();
  EXPECT_LT(GetTickCount64() - begin, 3000u) << "the workers and the compaction thread should leave at once";
  // The workers may end the loop before the second modules-loaded stage has reached the main
  // thread, so the join serves it.
  EXPECT_EQ(sorvela::test::join_serving(appThread, 10000), WAIT_OBJECT_0);

  const PluginReport &report = Report();
  const DWORD main = GetCurrentThreadId();
  EXPECT_EQ(report.modulesLoadedThread.load(), main);
  EXPECT_EQ(report.workersFinished.load(), kPlainWorkers + kExtendedWorkers);
  EXPECT_EQ(report.workersLeft.load(), kPlainWorkers + kExtendedWorkers);
  EXPECT_EQ(report.echoesServed.load(), (kPlainWorkers + kExtendedWorkers) * kRequestsPerWorker);
  EXPECT_EQ(report.progressNotes.load(), (kPlainWorkers + kExtendedWorkers) * kRequestsPerWorker);
  EXPECT_EQ(report.echoThread.load(), main);
  EXPECT_EQ(report.progressThread.load(), main);
  EXPECT_EQ(report.wrongAnswers.load(), 0);
  EXPECT_TRUE(RegistrySnapshot().empty());

  StopCore();
  EXPECT_EQ(hMainThread, nullptr);
  EXPECT_EQ(hWakeUpWindow, nullptr);
}

}  // namespace
