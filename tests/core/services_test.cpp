#include "core/services.h"

#include <atomic>
#include <deque>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/main_thread.h"
#include "registry_env.h"
#include "tests/common/test_thread.h"

extern "C" {
SOR_SERVICE FixturePlainHandler(void);
SOR_SERVICEOBJ FixtureObjectHandler(void);
}

namespace {

// A handle is the name's hash widened to pointer size, so the tests can form one for a name they
// never created or whose handle they did not keep.
HSERVICE HandleOf(uint32_t hash) { return reinterpret_cast<HSERVICE>(uintptr_t(hash)); }

// Removes the test's services whatever the outcome, so tests do not see each other's names.
struct ServiceTest : testing::Test {
  // Growing a deque at its end leaves the elements in place; in a vector, short strings would move
  // on growth and earlier pointers would dangle.
  std::deque<std::string> names;  // stable addresses for the returned texts
  // Only records the name for TearDown and creates no service, so a test may call it early and
  // then register under an equal literal.
  const char *Name(const std::string &name) {
    names.push_back(name);
    return names.back().c_str();
  }
  void TearDown() override {
    for (const std::string &name : names) DestroyServiceFunction(HandleOf(NameHashFunction(name.c_str())));
  }
};

// The values fit this scheme: the first character enters once as it is, then each character enters
// rotated left by 5 times its one-based position, all joined by XOR. For "abc" that is 0x61 ^
// 0xC20 ^ 0x18800 ^ 0x318000 = 0x300441. The eight-character name takes the rotation past 32 bits,
// so it also checks the wrap-around.
TEST(NameHash, KnownValues) {
  struct Case {
    const char *name;
    uint32_t hash;
  } cases[] = {
      {"", 0},
      {"abc", 0x00300441},
      {"abcdefgh", 0x4C706F60},
      {"\xFF", 0x1F1F},  // 0xFF ^ (0xFF << 5): bytes count as unsigned
  };
  for (const Case &c : cases) EXPECT_EQ(NameHashFunction(c.name), c.hash) << c.name;
}

// The rotation for position 32 is 160 bits, which is 0 modulo 32. With equal 31-character prefixes
// the two hashes thus differ by exactly 'b' ^ 'c', that is 1.
TEST(NameHash, ThirtySecondCharacterEntersUnrotated) {
  const std::string prefix(31, 'a');
  EXPECT_EQ(NameHashFunction((prefix + "b").c_str()) ^ NameHashFunction((prefix + "c").c_str()), uint32_t('b' ^ 'c'));
}

// The empty name hashes to 0, so its handle is null although creation succeeded; a null result
// alone cannot tell this from a failure.
TEST_F(ServiceTest, EmptyNameIsAServiceWithTheNullHandle) {
  const HSERVICE handle = CreateServiceFunction(Name(""), [](WPARAM, LPARAM) { return 11; });
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(ServiceExists(""), 1);
  EXPECT_EQ(CallService("", 0, 0), 11);
  EXPECT_EQ(DestroyServiceFunction(nullptr), 0);
  EXPECT_EQ(ServiceExists(""), 0);
}

TEST_F(ServiceTest, SecondCreationUnderATakenHashFailsAndTheFirstStays) {
  // The names differ in two places that cancel out: 'a' ^ 'A' is 0x20, moved by 10 bits, and 'c' ^
  // 'b' is 1, moved by 15 bits, both giving 0x8000.
  ASSERT_EQ(NameHashFunction("aac"), NameHashFunction("aAb"));
  struct Case {
    const char *first;
    const char *second;
  } cases[] = {{"Test/Same", "Test/Same"}, {"aac", "aAb"}};
  for (const Case &c : cases) {
    EXPECT_NE(CreateServiceFunction(Name(c.first), [](WPARAM, LPARAM) { return 1; }), nullptr) << c.first;
    EXPECT_EQ(CreateServiceFunction(Name(c.second), [](WPARAM, LPARAM) { return 2; }), nullptr) << c.second;
    EXPECT_EQ(CallService(c.first, 0, 0), 1) << c.first;
    // In the second case only the hash decides the lookup, so calling "aAb" reaches the handler
    // registered as "aac".
    EXPECT_EQ(CallService(c.second, 0, 0), 1) << c.second;
  }
}

TEST_F(ServiceTest, NamesDifferingInCaseAreDifferentServices) {
  ASSERT_NE(CreateServiceFunction(Name("Test/Case"), [](WPARAM, LPARAM) { return 1; }), nullptr);
  ASSERT_NE(CreateServiceFunction(Name("test/case"), [](WPARAM, LPARAM) { return 2; }), nullptr);
  EXPECT_EQ(CallService("Test/Case", 0, 0), 1);
  EXPECT_EQ(CallService("test/case", 0, 0), 2);
}

TEST_F(ServiceTest, MissingNamesAnswerNotFound) {
  for (const char *name : {static_cast<const char *>(nullptr), "Test/NoSuchService"}) {
    EXPECT_EQ(CallService(name, 1, 2), SERVICE_NOT_FOUND);
    EXPECT_EQ(CallServiceSync(name, 1, 2), SERVICE_NOT_FOUND);
    EXPECT_EQ(ServiceExists(name), 0);
    int fromWorker = 0;
    RunWorker([&] { fromWorker = CallServiceSync(name, 1, 2); });
    EXPECT_EQ(fromWorker, SERVICE_NOT_FOUND);
  }
  EXPECT_EQ(CreateServiceFunction(nullptr, [](WPARAM, LPARAM) { return 0; }), nullptr);
}

TEST_F(ServiceTest, DestroyedServiceIsGoneAndItsNameFree) {
  const HSERVICE handle = CreateServiceFunction(Name("Test/Destroy"), [](WPARAM, LPARAM) { return 1; });
  ASSERT_EQ(handle, HandleOf(NameHashFunction("Test/Destroy")));
  const int before = services.count;
  // The result is 0 here as well as for a real removal, so it takes the count to show whether
  // something was removed.
  EXPECT_EQ(DestroyServiceFunction(HandleOf(0x12345678)), 0);  // no such service: nothing changes
  EXPECT_EQ(services.count, before);
  EXPECT_EQ(DestroyServiceFunction(handle), 0);
  EXPECT_EQ(services.count, before - 1);
  EXPECT_EQ(ServiceExists("Test/Destroy"), 0);
  EXPECT_EQ(CallService("Test/Destroy", 0, 0), SERVICE_NOT_FOUND);
  EXPECT_EQ(CreateServiceFunction("Test/Destroy", [](WPARAM, LPARAM) { return 2; }), handle);
  EXPECT_EQ(CallService("Test/Destroy", 0, 0), 2);
}

// A handle is the name's hash: one with bits above the low 32 names no service, and is not cut
// down to its low half, which would destroy the service whose hash that half is.
TEST_F(ServiceTest, AHandleWiderThanAHashDestroysNothing) {
  if (sizeof(HSERVICE) <= sizeof(uint32_t)) GTEST_SKIP() << "handles are 32 bits wide here";
  const uint32_t hash = NameHashFunction("Test/Wide");
  ASSERT_EQ(CreateServiceFunction(Name("Test/Wide"), [](WPARAM, LPARAM) { return 5; }), HandleOf(hash));
  for (const uint64_t high : {uint64_t(1) << 32, uint64_t(0xFFFFFFFF) << 32}) {
    EXPECT_EQ(DestroyServiceFunction(reinterpret_cast<HSERVICE>(uintptr_t(high | hash))), 0);
    EXPECT_EQ(CallService("Test/Wide", 0, 0), 5) << std::hex << high;
  }
}

// What a handler received, whatever its form.
struct Received {
  int calls = 0;
  void *object = nullptr;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  LPARAM param = 0;
} received;

int Plain(WPARAM w, LPARAM l) {
  received = {received.calls + 1, nullptr, w, l, 0};
  return 100;
}
int WithParam(WPARAM w, LPARAM l, LPARAM p) {
  received = {received.calls + 1, nullptr, w, l, p};
  return 101;
}
int WithObject(void *o, INT_PTR w, LPARAM l) {
  received = {received.calls + 1, o, WPARAM(w), l, 0};
  return 102;
}
int WithObjectParam(void *o, WPARAM w, LPARAM l, LPARAM p) {
  received = {received.calls + 1, o, w, l, p};
  return 103;
}

TEST_F(ServiceTest, EachFormReceivesExactlyItsArguments) {
  int object = 0;
  Name("Test/Form0");
  Name("Test/Form1");
  Name("Test/Form2");
  Name("Test/Form3");
  ASSERT_NE(CreateServiceFunction("Test/Form0", Plain), nullptr);
  ASSERT_NE(CreateServiceFunctionParam("Test/Form1", WithParam, 7), nullptr);
  ASSERT_NE(CreateServiceFunctionObj("Test/Form2", WithObject, &object), nullptr);
  ASSERT_NE(CreateServiceFunctionObjParam("Test/Form3", WithObjectParam, &object, 7), nullptr);
  struct Case {
    const char *name;
    int result;
    void *object;
    LPARAM param;
  } cases[] = {
      {"Test/Form0", 100, nullptr, 0},
      {"Test/Form1", 101, nullptr, 7},
      {"Test/Form2", 102, &object, 0},
      {"Test/Form3", 103, &object, 7},
  };
  for (const Case &c : cases) {
    received = {};
    EXPECT_EQ(CallService(c.name, 1, 2), c.result) << c.name;
    EXPECT_EQ(received.calls, 1) << c.name;
    EXPECT_EQ(received.object, c.object) << c.name;
    EXPECT_EQ(received.wParam, 1u) << c.name;
    EXPECT_EQ(received.lParam, 2) << c.name;
    EXPECT_EQ(received.param, c.param) << c.name;
  }
  // Full-width values pass unchanged; form 2 sees its wParam as signed.
  received = {};
  // On a 64-bit build, a cut to 32 bits would turn INTPTR_MIN into 0; -1 alone would not reveal
  // the cut, because it survives sign extension.
  CallService("Test/Form2", WPARAM(-1), LPARAM(INTPTR_MIN));
  EXPECT_EQ(INT_PTR(received.wParam), -1);
  EXPECT_EQ(received.lParam, LPARAM(INTPTR_MIN));
}

TEST_F(ServiceTest, HandlerMayDestroyItselfAndCallOthers) {
  Name("Test/Outer");
  Name("Test/Inner");
  ASSERT_NE(CreateServiceFunction("Test/Inner", [](WPARAM w, LPARAM) { return int(w) * 2; }), nullptr);
  ASSERT_NE(CreateServiceFunction("Test/Outer",
                                  [](WPARAM w, LPARAM) {
                                    // The service removes its own entry while its handler is
                                    // running, and the handler must still be able to go on: 20 + 1
                                    // is passed to Test/Inner, which doubles it to 42.
                                    DestroyServiceFunction(HandleOf(NameHashFunction("Test/Outer")));
                                    return CallService("Test/Inner", w + 1, 0);
                                  }),
            nullptr);
  EXPECT_EQ(CallService("Test/Outer", 20, 0), 42);
  EXPECT_EQ(ServiceExists("Test/Outer"), 0);
}

TEST_F(ServiceTest, KillWalksRemoveExactlyTheMatchingServices) {
  int mine = 0, other = 0;
  const char *plain = Name("Test/Kill/Plain");
  const char *param = Name("Test/Kill/Param");
  const char *mineObj = Name("Test/Kill/Mine");
  const char *mineObjParam = Name("Test/Kill/MineParam");
  const char *otherObj = Name("Test/Kill/Other");
  auto create = [&] {
    CreateServiceFunction(plain, Plain);
    CreateServiceFunctionParam(param, WithParam, 1);
    CreateServiceFunctionObj(mineObj, WithObject, &mine);
    CreateServiceFunctionObjParam(mineObjParam, WithObjectParam, &mine, 1);
    CreateServiceFunctionObj(otherObj, WithObject, &other);
  };
  auto present = [&] {
    std::vector<int> out;
    for (const char *name : {plain, param, mineObj, mineObjParam, otherObj}) out.push_back(ServiceExists(name));
    return out;
  };
  create();
  // Both objects hold 0, so the services are told apart by the object's address, not by its
  // content. The two forms bound to mine go, and the one bound to other stays.
  KillObjectServices(&mine);
  EXPECT_EQ(present(), (std::vector<int>{1, 1, 0, 0, 1}));
  KillObjectServices(nullptr);  // no bound object: the plain forms
  EXPECT_EQ(present(), (std::vector<int>{0, 0, 0, 0, 1}));
}

TEST_F(ServiceTest, KillByModuleTakesTheServicesWhoseHandlersItHolds) {
  int answer = 8;
  const char *fixturePlain = Name("Test/Module/FixturePlain");
  const char *fixtureObj = Name("Test/Module/FixtureObj");
  const char *ownPlain = Name("Test/Module/OwnPlain");
  const char *ownObj = Name("Test/Module/OwnObj");
  auto create = [&] {
    CreateServiceFunction(fixturePlain, FixturePlainHandler());
    CreateServiceFunctionObj(fixtureObj, FixtureObjectHandler(), &answer);
    CreateServiceFunction(ownPlain, Plain);
    // Bound to the same object as the fixture's service, so its survival shows that the module
    // match looks at the handler's address and not at the object's.
    CreateServiceFunctionObj(ownObj, WithObject, &answer);
  };
  auto present = [&] {
    std::vector<int> out;
    for (const char *name : {fixturePlain, fixtureObj, ownPlain, ownObj}) out.push_back(ServiceExists(name));
    return out;
  };
  HMODULE fixture = GetModuleHandleA(FIXTURE_HANDLERS);
  ASSERT_NE(fixture, nullptr);
  int notAModule = 0;
  struct Case {
    const char *what;
    HMODULE module;
    std::vector<int> left;
  };
  // Each round calls create again; for services that outlived the round before, it simply fails
  // under the taken name. The fixture comes last because it is the case that removes something.
  for (const Case &c : {Case{"no module", nullptr, {1, 1, 1, 1}},
                        Case{"not a module", reinterpret_cast<HMODULE>(&notAModule), {1, 1, 1, 1}},
                        Case{"the fixture", fixture, {0, 0, 1, 1}}}) {
    SCOPED_TRACE(c.what);
    create();
    ASSERT_EQ(CallService(fixtureObj, 0, 0), 8);
    KillModuleServices(c.module);
    EXPECT_EQ(present(), c.left);
  }
}

TEST_F(ServiceTest, CallServiceSyncRunsOnTheMainThread) {
  static DWORD ranOn;
  Name("Test/Sync");
  ASSERT_NE(CreateServiceFunction("Test/Sync",
                                  [](WPARAM w, LPARAM l) {
                                    ranOn = GetCurrentThreadId();
                                    return int(w + l);
                                  }),
            nullptr);
  ranOn = 0;
  EXPECT_EQ(CallServiceSync("Test/Sync", 3, 4), 7);  // on the main thread: at once
  EXPECT_EQ(ranOn, GetCurrentThreadId());
  int result = 0;
  DWORD worker = 0;
  ranOn = 0;
  // The alertable wait in RunWorker is what runs the request. The variables are read only after
  // the worker has ended, so they need no atomics.
  RunWorker([&] {
    worker = GetCurrentThreadId();
    result = CallServiceSync("Test/Sync", 30, 12);
  });
  EXPECT_EQ(result, 42);
  EXPECT_EQ(ranOn, GetCurrentThreadId());
  EXPECT_NE(worker, GetCurrentThreadId());
}

// The main thread handles messages without ever waiting alertably: the post that follows each
// request is what runs it.
TEST_F(ServiceTest, RequestReachesAMainThreadBusyWithMessages) {
  Name("Test/Busy");
  ASSERT_NE(CreateServiceFunction("Test/Busy", [](WPARAM w, LPARAM) { return int(w) + 1; }), nullptr);
  int result = 0;
  const std::function<void()> call = [&] { result = CallServiceSync("Test/Busy", 41, 0); };
  const HANDLE worker = sorvela::test::spawn(call);
  ASSERT_NE(worker, nullptr);
  DWORD woke;
  // This wait has no alertable flag, so a queued request cannot run inside it and has to run
  // through the message handling instead. WAIT_OBJECT_0 + 1 means input arrived and the loop goes
  // on, WAIT_OBJECT_0 means the worker ended, and 10 seconds without either fail the test.
  while ((woke = MsgWaitForMultipleObjects(1, &worker, FALSE, 10000, QS_ALLINPUT)) == WAIT_OBJECT_0 + 1) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  ASSERT_EQ(woke, WAIT_OBJECT_0) << "the request was not run";
  CloseHandle(worker);
  EXPECT_EQ(result, 42);
}

std::atomic<int> answered;
void WINAPI Answer(void *) { answered.fetch_add(1); }

// The main thread, busy with messages and never waiting alertably, takes a wake-up post and
// runs the requests queued so far; a request queued in the instant between the two must still
// post. A worker that spins on each answer queues its next request right as the main thread
// leaves the last one, a little later each time (the pause sweeps that instant), and with
// nobody else to post, a request that was not posted is never run. The instant is a few
// nanoseconds wide, so the worker keeps at it for a few seconds.
TEST(MainThreadRequests, ARequestQueuedAsTheWakeUpIsTakenIsStillRun) {
  answered = 0;
  std::atomic<bool> lost{false};
  int asked = 0;
  const std::function<void()> ask = [&] {
    const ULONGLONG stop = GetTickCount64() + 3000;
    while (GetTickCount64() < stop && !lost) {
      ASSERT_NE(CallFunctionAsync(Answer, nullptr), 0);
      ++asked;
      const ULONGLONG deadline = GetTickCount64() + 5000;
      while (answered.load() < asked && !lost) lost = GetTickCount64() > deadline;
      [[maybe_unused]] volatile int pause = 0;
      for (int step = 0; step < asked % 512; ++step) pause = step;
    }
  };
  const HANDLE worker = sorvela::test::spawn(ask);
  ASSERT_NE(worker, nullptr);
  // Polled, not waited for: the main thread is at its messages the moment a post arrives.
  while (WaitForSingleObject(worker, 0) == WAIT_TIMEOUT) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  CloseHandle(worker);
  EXPECT_FALSE(lost.load()) << "request " << answered.load() + 1 << " was never run";
  EXPECT_EQ(answered.load(), asked);
}

std::atomic<int> asyncRuns;
// Reads the number through the pointer when the queued call runs, so what arg points at must live
// until then.
void WINAPI CountAsync(void *arg) { asyncRuns += *static_cast<int *>(arg); }

TEST(CallFunctionAsync, RunsAtTheMainThreadsNextAlertableWait) {
  int step = 5;
  asyncRuns = 0;
  EXPECT_NE(CallFunctionAsync(CountAsync, &step), 0);
  EXPECT_EQ(asyncRuns, 0);  // not run by the call itself
  ServePendingRequests();
  EXPECT_EQ(asyncRuns, 5);
  // Queued from a worker, the function may already run inside RunWorker's alertable wait; the
  // ServePendingRequests below covers the case that it has not.
  RunWorker([&] { EXPECT_NE(CallFunctionAsync(CountAsync, &step), 0); });
  ServePendingRequests();
  EXPECT_EQ(asyncRuns, 10);
}

// Once requests are no longer served, callers get their failure result instead of waiting for
// ever: a pending request is answered without running the handler, a new one is refused.
TEST_F(ServiceTest, StoppedMainThreadAnswersInsteadOfBlocking) {
  static std::atomic<int> runs;
  runs = 0;
  Name("Test/Stopped");
  ASSERT_NE(CreateServiceFunction("Test/Stopped", [](WPARAM, LPARAM) { return ++runs; }), nullptr);
  // Tells the main thread that the worker is about to make its call. It cannot tell that the
  // request is already queued, hence the extra sleep below.
  std::atomic<bool> calling{false};
  int pending = 0;
  const std::function<void()> call = [&] {
    calling = true;
    pending = CallServiceSync("Test/Stopped", 0, 0);
  };
  const HANDLE worker = sorvela::test::spawn(call);
  ASSERT_NE(worker, nullptr);
  while (!calling) Sleep(1);  // not alertable: the request stays pending
  Sleep(20);                  // most likely queued by now; if not, refused at the queue with the same answer
  int step = 1;
  asyncRuns = 0;
  EXPECT_NE(CallFunctionAsync(CountAsync, &step), 0);
  // Neither the sleeps before this nor the wait after it are alertable, so CountAsync's run has to
  // come from this call, and a request already queued is answered here too.
  StopMainThreadRequests();
  EXPECT_EQ(WaitForSingleObject(worker, 10000), WAIT_OBJECT_0);
  CloseHandle(worker);
  EXPECT_EQ(pending, SERVICE_NOT_FOUND);
  EXPECT_EQ(asyncRuns, 1);  // a pending function still ran
  int afterStop = 0;
  RunWorker([&] { afterStop = CallServiceSync("Test/Stopped", 0, 0); });
  EXPECT_EQ(afterStop, SERVICE_NOT_FOUND);
  EXPECT_EQ(CallFunctionAsync(CountAsync, &step), 0);
  EXPECT_EQ(runs, 0);
  // Serves requests again from here on; without it, later tests that call from workers would be
  // refused.
  StartMainThreadRequests();
}

TEST(ServiceStress, ThreadsCreateCallAndDestroyAtOnce) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 300;
  const int before = services.count;
  std::atomic<int> failures{0};
  std::vector<std::function<void()>> work;
  for (int t = 0; t < kThreads; t++)
    work.push_back([t, &failures] {
      for (int round = 0; round < kRounds; round++) {
        // Holds the thread's number, so no other thread touches this name, and creation must
        // succeed because the name is destroyed at the end of each round that used it. Thread 3
        // gets 1003 for a wParam of 1000.
        const std::string own = "Stress/" + std::to_string(t) + "/" + std::to_string(round % 7);
        const HSERVICE handle = CreateServiceFunctionParam(
            own.c_str(), [](WPARAM w, LPARAM, LPARAM p) { return int(w) + int(p); }, t);
        if (handle == nullptr) failures++;
        if (CallService(own.c_str(), 1000, 0) != 1000 + t) failures++;
        if (round % 10 == 0 && CallServiceSync(own.c_str(), 2000, 0) != 2000 + t) failures++;
        // Shared names: created and destroyed by every thread, so calls race with both.
        const std::string shared = "Stress/Shared/" + std::to_string(round % 3);
        CreateServiceFunction(shared.c_str(), [](WPARAM, LPARAM) { return 5; });
        const int answer = CallService(shared.c_str(), 0, 0);
        if (answer != 5 && answer != SERVICE_NOT_FOUND) failures++;
        // Destroys whatever holds the hash at this moment, perhaps another thread's service. That
        // is why the call above may also answer SERVICE_NOT_FOUND.
        DestroyServiceFunction(HandleOf(NameHashFunction(shared.c_str())));
        DestroyServiceFunction(handle);
      }
    });
  RunWorkers(work);
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(services.count, before);
  // Strictly rising hashes show two things at once: the list stayed sorted, and no hash is in it
  // twice.
  for (int i = 1; i < services.count; i++)
    EXPECT_LT(static_cast<TService *>(services.items[i - 1])->hash, static_cast<TService *>(services.items[i])->hash);
}

// Calls and existence checks of services that stay never miss while other threads create and
// destroy services around them, again and again, in a lookup table kept about half full, so
// that entries move within their runs all the time; and each answer comes from the right
// handler.
TEST(ServiceStress, StableServicesAreAlwaysFoundWhileOthersComeAndGo) {
  constexpr int kStable = 40;
  constexpr int kReaders = 4;
  constexpr int kWriters = 2;
  std::vector<std::string> stable;
  for (int i = 0; i < kStable; i++) {
    stable.push_back("Stable/" + std::to_string(i));
    // Each service adds its own multiple of 1000, so an answer names the service it came from:
    // 3007 for a wParam of 7 means Stable/3.
    ASSERT_NE(CreateServiceFunctionParam(
                  stable.back().c_str(), [](WPARAM w, LPARAM, LPARAM p) { return int(w) + int(p); }, i * 1000),
              nullptr);
  }
  std::atomic<int> writersLeft{kWriters};
  std::atomic<long> misses{0}, wrong{0}, calls{0};
  std::vector<std::function<void()>> work;
  for (int r = 0; r < kReaders; r++)
    work.push_back([&, r] {
      // At least one pass after the writers are done, however the threads are scheduled.
      for (bool last = false; !last;) {
        // Read before the pass, not after it, so that the final pass starts when the writers have
        // already finished. This also makes it certain that calls ends above 0.
        last = writersLeft.load() == 0;
        for (int i = 0; i < kStable; i++) {
          // Each reader starts r places further on: reader 2 at i = 39 uses index 41 % 40 = 1 and
          // expects 1007.
          const char *name = stable[(i + r) % kStable].c_str();
          const int answer = CallService(name, 7, 0);
          if (answer == SERVICE_NOT_FOUND || ServiceExists(name) != 1)
            misses++;
          else if (answer != 7 + ((i + r) % kStable) * 1000)
            wrong++;
          calls++;
        }
      }
    });
  for (int w = 0; w < kWriters; w++)
    work.push_back([&, w] {
      // Names that share a hash with a registered service would destroy it: left out.
      std::vector<std::string> churn;
      for (int i = 0; churn.size() < 35; i++) {
        std::string name = "Churn/" + std::to_string(w) + "/" + std::to_string(i);
        if (!ServiceExists(name.c_str())) churn.push_back(name);
      }
      for (int round = 0; round < 400; round++) {
        for (const std::string &name : churn) CreateServiceFunction(name.c_str(), [](WPARAM, LPARAM) { return 1; });
        for (const std::string &name : churn) DestroyServiceFunction(HandleOf(NameHashFunction(name.c_str())));
      }
      writersLeft--;
    });
  RunWorkers(work);
  EXPECT_EQ(misses, 0);
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(calls, 0);
  for (const std::string &name : stable) DestroyServiceFunction(HandleOf(NameHashFunction(name.c_str())));
}

}  // namespace
