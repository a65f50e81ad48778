// The system module: its events and services after start, the exit poll with vetoes, the wait
// table and how the idle pass serves it, and the three notifications of the shell.
#include <atomic>
#include <utility>

#include "core/hooks.h"
#include "core/services.h"
#include "tests/system/core_fixture.h"

namespace {

using SystemModuleTest = CoreTest;

int Answer0(WPARAM, LPARAM) { return 0; }

TEST_F(SystemModuleTest, SystemEventsAndServicesExistAfterStart) {
  const std::pair<const char *, HHOOKEVENT> events[] = {
      {SORVELA_EV_MODULESLOADED, hModulesLoadedEvent},
      {SORVELA_EV_MODULESLOADED2, hModulesLoadedEvent2},
      {SORVELA_EV_CMDLINEARGSAPPLY, hCmdLineArgsApply},
      {SORVELA_EV_OKTOEXIT, hOkToExitEvent},
  };
  // Each event is checked by two routes: IsEventRegistered takes the global handle, while creating
  // and hooking go by name. A null from CreateHookableEvent is the wanted answer here, since the
  // name must already be taken.
  for (const auto &[name, handle] : events) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(IsEventRegistered(handle));
    EXPECT_EQ(CreateHookableEvent(name), nullptr) << "already exists";
    HHOOKSUB sub = HookEvent(name, Answer0);
    EXPECT_NE(sub, nullptr);
    UnhookEvent(sub);
  }
  for (const char *name :
       {SORVELA_SVC_FORK, SORVELA_SVC_FORKEX, SORVELA_SVC_PUSH, SORVELA_SVC_POP, SORVELA_SVC_SYSTERM,
        SORVELA_SVC_OKTOEXIT, SORVELA_SVC_WAITONHANDLE, SORVELA_SVC_REMOVEWAIT, SORVELA_SVC_GETVERSION})
    EXPECT_EQ(ServiceExists(name), 1) << name;
  EXPECT_EQ(CallService(SORVELA_SVC_SYSTERM, 0, 0), 0);
}

// A plug-in compares the answer with SORVELA_MAKE_VERSION; a host without the service answers
// SERVICE_NOT_FOUND, which must count as older than every version.
TEST_F(SystemModuleTest, VersionServiceAnswersANumberThatOrdersLikeTheVersion) {
  const int running = CallService(SORVELA_SVC_GETVERSION, 0, 0);
  EXPECT_EQ(running, SORVELA_MAKE_VERSION(SORVELA_VERSION_MAJOR, SORVELA_VERSION_MINOR, SORVELA_VERSION_PATCH));
  // This thread is the main thread and nobody else pumps for it, so the synchronous call has to
  // come back by itself with the same number.
  EXPECT_EQ(CallServiceSync(SORVELA_SVC_GETVERSION, 0, 0), running);
  // Strictly ascending, with neighbours chosen where one field rolls over into the next: 0.0.255
  // must stay below 0.1.0, and 0.255.255 below 1.0.0. The last entry also shows that the largest
  // version does not turn negative as an int, which would sort it below SERVICE_NOT_FOUND.
  const int ordered[] = {SERVICE_NOT_FOUND,
                         SORVELA_MAKE_VERSION(0, 0, 0),
                         SORVELA_MAKE_VERSION(0, 0, 255),
                         SORVELA_MAKE_VERSION(0, 1, 0),
                         SORVELA_MAKE_VERSION(0, 255, 255),
                         SORVELA_MAKE_VERSION(1, 0, 0),
                         SORVELA_MAKE_VERSION(255, 255, 255)};
  for (size_t i = 1; i < std::size(ordered); ++i) EXPECT_LT(ordered[i - 1], ordered[i]) << i;
  EXPECT_GE(running, SORVELA_MAKE_VERSION(0, 1, 0));
}

// The exit poll: subscribers answer in turn; the first non-zero answer vetoes and ends the poll.
std::vector<int> asked;
// The third parameter is the value bound by HookEventParam. Recording it before answering makes
// `asked` list exactly the subscribers the poll reached, the vetoing one included.
int AnswerBound(WPARAM, LPARAM, LPARAM answer) {
  asked.push_back(int(answer));
  return int(answer);
}
// Leaves `asked` alone, so a veto from the default hook shows up as a refusal with nobody asked.
int DefaultVeto(WPARAM, LPARAM) { return 3; }

TEST_F(SystemModuleTest, OkToExitAsksUntilTheFirstVeto) {
  struct Case {
    std::vector<int> answers;
    bool vetoingDefaultHook;
    int expected;
    size_t askedCount;
  };
  // Expected is 1 for "may exit" and 0 for a veto. With {0, 0, 5, 0} the third subscriber answers
  // 5, the poll stops and the fourth is not asked, hence 0 and 3. The -1 case shows that a
  // negative answer vetoes too. In the last case there are no subscribers and the default hook's 3
  // vetoes.
  const Case cases[] = {
      {{}, false, 1, 0}, {{0, 0}, false, 1, 2}, {{0, 0, 5, 0}, false, 0, 3}, {{-1}, false, 0, 1}, {{}, true, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "case with " << c.answers.size() << " subscribers");
    std::vector<HHOOKSUB> subs;
    for (int answer : c.answers) subs.push_back(HookEventParam(SORVELA_EV_OKTOEXIT, AnswerBound, answer));
    // Set in each case, null included, so that no case inherits the default hook of the one
    // before.
    SetHookDefaultForHookableEvent(hOkToExitEvent, c.vetoingDefaultHook ? DefaultVeto : nullptr);
    asked.clear();
    EXPECT_EQ(CallService(SORVELA_SVC_OKTOEXIT, 0, 0), c.expected);
    EXPECT_EQ(asked.size(), c.askedCount);
    for (HHOOKSUB sub : subs) UnhookEvent(sub);
  }
}

TEST_F(SystemModuleTest, OkToExitFromAWorkerIsAnsweredOnTheMainThread) {
  // Static because the subscriber is a lambda without captures, as a plain function pointer
  // requires.
  static DWORD askedOn;
  askedOn = 0;
  HookEvent(SORVELA_EV_OKTOEXIT, [](WPARAM, LPARAM) {
    askedOn = GetCurrentThreadId();
    return 9;
  });
  // The start value is neither of the poll's answers, 0 and 1, so any change means the worker has
  // its result.
  std::atomic<int> answer{-100};
  std::function<void()> body = [&] { answer = CallService(SORVELA_SVC_OKTOEXIT, 0, 0); };
  HANDLE worker = sorvela::test::spawn(body);
  // Pump before joining: the worker's call is answered by this thread, and a join first would only
  // run into its timeout.
  EXPECT_TRUE(PumpUntil([&] { return answer.load() != -100; }));
  EXPECT_EQ(sorvela::test::join(worker, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(answer.load(), 0);
  EXPECT_EQ(askedOn, GetCurrentThreadId());
}

int AddWait(HANDLE h, const char *service) {
  return CallService(SORVELA_SVC_WAITONHANDLE, reinterpret_cast<WPARAM>(h), reinterpret_cast<LPARAM>(service));
}
// Takes out one entry per call, the first with this handle, and answers 1 if there is none.
int RemoveWaitOf(HANDLE h) { return CallService(SORVELA_SVC_REMOVEWAIT, reinterpret_cast<WPARAM>(h), 0); }
// Not real handles, only distinct values. They suit tests that just edit the table; a test that
// runs an idle pass needs handles that can be waited on.
HANDLE FakeHandle(int i) { return reinterpret_cast<HANDLE>(uintptr_t(0x1000 + i)); }

// Joins the two parallel arrays, so that a handle separated from its name shows up. Names in the
// pairs compare by address, not by text.
std::vector<std::pair<HANDLE, const char *>> WaitTable() {
  std::vector<std::pair<HANDLE, const char *>> table;
  for (int i = 0; i < waitObjectCount; ++i) table.emplace_back(hWaitObjects[i], pszWaitServices[i]);
  return table;
}

// A Windows message wait accepts at most MAXIMUM_WAIT_OBJECTS - 1 handles, which is 63.
TEST_F(SystemModuleTest, WaitTableHoldsSixtyThreeEntries) {
  for (int i = 0; i < 63; ++i) ASSERT_EQ(AddWait(FakeHandle(i), "s"), 0) << i;
  EXPECT_EQ(AddWait(FakeHandle(63), "s"), 1);
  EXPECT_EQ(waitObjectCount, 63);
  EXPECT_EQ(RemoveWaitOf(FakeHandle(10)), 0);
  EXPECT_EQ(AddWait(FakeHandle(63), "s"), 0);
  // Removing entry 10 moved entries 11 to 62 down by one, so the new entry lands in the freed last
  // position, 62.
  EXPECT_EQ(hWaitObjects[62], FakeHandle(63));
  for (int i = 0; i < 64; ++i) {
    if (i == 10) continue;
    EXPECT_EQ(RemoveWaitOf(FakeHandle(i)), 0) << i;
  }
  EXPECT_EQ(waitObjectCount, 0);
}

TEST_F(SystemModuleTest, RemovalClosesTheGapAndKeepsHandlesWithTheirNames) {
  HANDLE h1 = FakeHandle(1), h2 = FakeHandle(2), h3 = FakeHandle(3);
  AddWait(h1, "one");
  AddWait(h2, "two");
  AddWait(h3, "three");
  // The same handle may be entered twice; each entry keeps its own service name and needs its own
  // removal.
  AddWait(h1, "one again");
  EXPECT_EQ(RemoveWaitOf(h2), 0);
  EXPECT_EQ(WaitTable(), (std::vector<std::pair<HANDLE, const char *>>{{h1, "one"}, {h3, "three"}, {h1, "one again"}}));
  EXPECT_EQ(RemoveWaitOf(h2), 1);
  EXPECT_EQ(RemoveWaitOf(h1), 0);
  EXPECT_EQ(WaitTable(), (std::vector<std::pair<HANDLE, const char *>>{{h3, "three"}, {h1, "one again"}}));
  RemoveWaitOf(h3);
  RemoveWaitOf(h1);
  EXPECT_EQ(waitObjectCount, 0);
}

// The idle pass serves one entry, the lowest signalled one, with the handle and 0.
std::vector<std::pair<WPARAM, LPARAM>> served;
int ServeAndReset(WPARAM wParam, LPARAM lParam) {
  served.emplace_back(wParam, lParam);
  ResetEvent(reinterpret_cast<HANDLE>(wParam));
  return 0;
}
int ServeAndKeep(WPARAM wParam, LPARAM lParam) {
  served.emplace_back(wParam, lParam);
  return 0;
}

class WaitTableServing : public SystemModuleTest {
 protected:
  void SetUp() override {
    SystemModuleTest::SetUp();
    CreateServiceFunction("test/serve-reset", ServeAndReset);
    CreateServiceFunction("test/serve-keep", ServeAndKeep);
    served.clear();
  }
  // The table is emptied before the handles are closed, so it never holds a closed one. Removal
  // closes the gap, so position 0 is the next entry each time. The base class comes last because
  // removal is itself a service of the core.
  void TearDown() override {
    while (waitObjectCount > 0) RemoveWaitOf(hWaitObjects[0]);
    for (HANDLE h : created) CloseHandle(h);
    SystemModuleTest::TearDown();
  }
  // Manual-reset and initially unsignalled: a wait does not reset it, so the service alone decides
  // whether the next pass finds it signalled.
  HANDLE Event() { return created.emplace_back(CreateEventW(nullptr, TRUE, FALSE, nullptr)); }
  std::vector<HANDLE> created;
};

TEST_F(WaitTableServing, LowestSignalledPositionIsServedFirst) {
  HANDLE h[6];
  for (int i = 0; i < 6; ++i) {
    h[i] = Event();
    AddWait(h[i], i == 5 ? "test/serve-keep" : "test/serve-reset");
  }
  // Position 5 is signalled before position 2, so serving in order of signalling would fail the
  // test.
  SetEvent(h[5]);
  SetEvent(h[2]);
  const auto call = [&](int i) { return std::make_pair(reinterpret_cast<WPARAM>(h[i]), LPARAM(0)); };

  RunIdlePass();
  EXPECT_EQ(served, (std::vector<std::pair<WPARAM, LPARAM>>{call(2)}));
  RunIdlePass();
  RunIdlePass();
  // Position 5's service never resets its event, so every pass serves it again.
  EXPECT_EQ(served, (std::vector<std::pair<WPARAM, LPARAM>>{call(2), call(5), call(5)}));
}

TEST_F(WaitTableServing, AbandonedMutexIsNotServed) {
  HANDLE mutex = created.emplace_back(CreateMutexW(nullptr, FALSE, nullptr));
  // The thread ends while owning the mutex, which makes Windows report it as abandoned rather than
  // signalled. The join below must finish first, or the mutex would still be owned during the
  // pass.
  std::function<void()> takeAndLeave = [&] { WaitForSingleObject(mutex, INFINITE); };
  EXPECT_EQ(sorvela::test::join(sorvela::test::spawn(takeAndLeave), 10000), WAIT_OBJECT_0);
  AddWait(mutex, "test/serve-keep");
  RunIdlePass();
  EXPECT_TRUE(served.empty());
}

// A pass that ends for input serves no entry, not even the one past the end of the table,
// where a removed entry's handle and name are left behind.
TEST_F(WaitTableServing, APassEndedByInputServesNoRemovedEntry) {
  // This one stays unsignalled and is the only entry left. A Windows message wait reports input as
  // WAIT_OBJECT_0 plus the number of handles, here 1, which is also the position the removed entry
  // had.
  HANDLE kept = Event();
  HANDLE removed = Event();
  AddWait(kept, "test/serve-keep");
  AddWait(removed, "test/serve-keep");
  RemoveWaitOf(removed);
  SetEvent(removed);
  ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_USER, 0, 0));
  RunIdlePass();
  EXPECT_TRUE(served.empty()) << "served " << served.size() << " entries";
  MSG msg;
  // Drains the posted message so that it cannot end a later test's idle pass early.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {}
}

TEST_F(WaitTableServing, EntryWithoutServiceNameCallsNothing) {
  HANDLE h = Event();
  AddWait(h, nullptr);
  SetEvent(h);
  RunIdlePass();  // CallService refuses the null name; the pass just ends
  EXPECT_TRUE(served.empty());
}

// The modules-loaded stages: raised from a thread of its own, run on the main thread, and the
// second stage only after every subscriber of the first.
std::vector<std::pair<int, DWORD>> stageCalls;
int RecordStage(WPARAM, LPARAM, LPARAM stage) {
  stageCalls.emplace_back(int(stage), GetCurrentThreadId());
  return 0;
}

TEST_F(SystemModuleTest, ModulesLoadedStagesRunInOrderOnTheMainThread) {
  stageCalls.clear();
  // The second stage is hooked first, so the expected order cannot come from the order of hooking.
  HookEventParam(SORVELA_EV_MODULESLOADED2, RecordStage, 2);
  HookEventParam(SORVELA_EV_MODULESLOADED, RecordStage, 1);
  HookEventParam(SORVELA_EV_MODULESLOADED, RecordStage, 1);
  std::atomic<bool> done{false};
  std::function<void()> appThread = [&] {
    NotifyModulesLoadedEvents();
    done = true;
  };
  HANDLE thread = sorvela::test::spawn(appThread);
  EXPECT_TRUE(PumpUntil([&] { return done.load(); }));
  EXPECT_EQ(sorvela::test::join(thread, 10000), WAIT_OBJECT_0);
  const DWORD main = GetCurrentThreadId();
  EXPECT_EQ(stageCalls, (std::vector<std::pair<int, DWORD>>{{1, main}, {1, main}, {2, main}}));
}

TEST_F(SystemModuleTest, CommandLineArrivesUnchangedInWParam) {
  static std::pair<WPARAM, LPARAM> received;
  HookEvent(SORVELA_EV_CMDLINEARGSAPPLY, [](WPARAM wParam, LPARAM lParam) {
    received = {wParam, lParam};
    return 0;
  });
  int args = 0;
  NotifyCmdLineArgsApplyEvent(&args);
  EXPECT_EQ(received, std::make_pair(reinterpret_cast<WPARAM>(&args), LPARAM(0)));
}

TEST_F(SystemModuleTest, ShutdownFlagIsSetBySignalShutdownAndWait) {
  EXPECT_EQ(CallService(SORVELA_SVC_SYSTERM, 0, 0), 0);
  SignalShutdownAndWait();
  EXPECT_EQ(CallService(SORVELA_SVC_SYSTERM, 0, 0), 1);
  // Asked twice: reading the flag does not clear it.
  EXPECT_EQ(CallService(SORVELA_SVC_SYSTERM, 0, 0), 1);
}

}  // namespace
