// Fault-injection builds: each platform call of the core that can fail is made to fail once,
// where the core makes it, and the core must give that failure's documented result: the
// operation's failure result or a degraded but working core, never a crash or a hang, with the
// injected failure and its consequence on the debug channel. Leaks show in the sanitizer builds.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

#include "core/hooks.h"
#include "core/main_thread.h"
#include "core/services.h"
#include "platform/injectable/injectable_calls.h"
#include "tests/common/debug_output.h"
#include "tests/system/core_fixture.h"

namespace {

using injectable::Call;

int Sum(WPARAM w, LPARAM l) { return int(w) + int(l); }

// What a worker thread gets from calling the main thread, which pumps meanwhile.
int SyncCallFromWorker() {
  std::atomic<int> result{0};
  std::atomic<bool> done{false};
  HANDLE worker = sorvela::test::spawn([&] {
    result = CallServiceSync("Test/Sum", 4, 5);
    done = true;
  });
  EXPECT_TRUE(PumpUntil([&] { return done.load(); }));
  EXPECT_EQ(sorvela::test::join(worker), WAIT_OBJECT_0);
  return result;
}

// The core stopped and started again with `call` failing at its n-th call of the start.
bool RestartFailing(Call call, long n) {
  SignalShutdownAndWait();
  StopCore();
  injectable::FailNthCall(call, n);
  const bool started = StartCore();
  injectable::FailNthCall(call, 0);
  return started;
}

std::atomic<bool> stop{false};
std::atomic<int> threadRuns{0};
void __cdecl CountingThread(void *) { ++threadRuns; }
unsigned __stdcall CountingThreadEx(void *) { return ++threadRuns, 0u; }
// Registered, polling the shutdown flag (as plug-in workers are told to) without alertable waits.
void __cdecl PollingThread(void *) {
  while (!ShutdownHasBegun()) Sleep(10);
}
// Ignores the shutdown until the test lets it go.
unsigned __stdcall StubbornThread(void *) {
  while (!stop) SleepEx(20, TRUE);
  return 0;
}
std::atomic<int> asyncRuns{0};
void __cdecl AsyncCall(void *) { ++asyncRuns; }
std::atomic<int> waitedCalls{0};
int Waited(WPARAM, LPARAM) { return ++waitedCalls, 0; }

struct Case {
  const char *what;
  Call call;
  long nth;          // which call of `call`, counted from the case's start, fails; 0: the case says
  const char *line;  // the consequence said on the debug channel, beside the announcement
  std::function<void()> run;
};

class PlatformFailureTest : public CoreTest, public ::testing::WithParamInterface<Case> {};

TEST_P(PlatformFailureTest, GivesItsDocumentedResult) {
  const Case &c = GetParam();
  ASSERT_NE(CreateServiceFunction("Test/Sum", Sum), nullptr);
  DebugOutputCapture output;
  if (c.nth > 0) injectable::FailNthCall(c.call, c.nth);
  c.run();
  injectable::FailNthCall(c.call, 0);
  const std::string text = output.Take();
  EXPECT_NE(text.find("injected failure: "), std::string::npos) << "nothing failed: " << text;
  EXPECT_NE(text.find(c.line), std::string::npos) << text;
  // And the core goes on working.
  if (ServiceExists("Test/Sum")) {
    EXPECT_EQ(SyncCallFromWorker(), 9);
  }
}

const Case kCases[] = {
    {"a call to the main thread without its event", Call::CreateEventW, 1, "has no event to wait on",
     [] { EXPECT_EQ(SyncCallFromWorker(), int(SERVICE_NOT_FOUND)); }},
    {"a call to the main thread that cannot be queued", Call::QueueUserAPC, 1, "could not be queued",
     [] { EXPECT_EQ(SyncCallFromWorker(), int(SERVICE_NOT_FOUND)); }},
    {"a notification from a worker without its event", Call::CreateEventW, 1, "has no event to wait on",
     [] {
       HHOOKEVENT event = CreateHookableEvent("Test/Event");
       ASSERT_NE(event, nullptr);
       std::atomic<int> result{0};
       HANDLE worker = sorvela::test::spawn([&] { result = NotifyEventHooks(event, 0, 0); });
       EXPECT_TRUE(PumpUntil([&] { return WaitForSingleObject(worker, 0) == WAIT_OBJECT_0; }));
       sorvela::test::join(worker);
       EXPECT_EQ(result.load(), -1);
       DestroyHookableEvent(event);
     }},
    {"an asynchronous call that cannot be queued", Call::QueueUserAPC, 1, "could not be queued",
     [] {
       asyncRuns = 0;
       EXPECT_EQ(CallFunctionAsync(AsyncCall, nullptr), 0);
       PumpUntil([] { return false; }, 200);
       EXPECT_EQ(asyncRuns.load(), 0);
     }},
    {"a queued call whose wake-up post fails", Call::PostMessageW, 1, "injected failure: PostMessageW",
     [] {
       asyncRuns = 0;
       EXPECT_EQ(CallFunctionAsync(AsyncCall, nullptr), 1);  // on the main thread, outside its idle wait
       EXPECT_TRUE(PumpUntil([] { return asyncRuns.load() == 1; }));
     }},
    {"a thread start without its hand-shake event", Call::CreateEventW, 1, "injected failure: CreateEventW",
     [] {
       threadRuns = 0;
       EXPECT_EQ(forkthread(CountingThread, 0, nullptr), uintptr_t(-1));
       EXPECT_TRUE(RegistrySnapshot().empty());
       EXPECT_EQ(threadRuns.load(), 0);
     }},
    {"a thread that cannot be started", Call::_beginthread, 1, "injected failure: _beginthread",
     [] {
       threadRuns = 0;
       EXPECT_EQ(CallService(SORVELA_SVC_FORK, reinterpret_cast<WPARAM>(CountingThread), 0), -1);
       EXPECT_TRUE(RegistrySnapshot().empty());
       EXPECT_EQ(threadRuns.load(), 0);
     }},
    {"a thread that cannot be started (ex)", Call::_beginthreadex, 1, "injected failure: _beginthreadex",
     [] {
       threadRuns = 0;
       EXPECT_EQ(forkthreadex(nullptr, 0, CountingThreadEx, nullptr, nullptr, 0, nullptr), 0u);
       EXPECT_TRUE(RegistrySnapshot().empty());
       EXPECT_EQ(threadRuns.load(), 0);
     }},
    {"a registered thread without a handle", Call::DuplicateHandle, 1, "has no handle",
     [] {
       ASSERT_NE(forkthread(PollingThread, 0, nullptr), uintptr_t(-1));
       ASSERT_EQ(RegistrySnapshot().size(), 1u);
       SignalShutdownAndWait();  // drains: the thread sees the flag without being woken
       EXPECT_TRUE(RegistrySnapshot().empty());
     }},
    {"a registered thread that cannot be woken", Call::QueueUserAPC, 1, "could not be woken",
     [] {
       ASSERT_NE(forkthread(PollingThread, 0, nullptr), uintptr_t(-1));
       SignalShutdownAndWait();
       EXPECT_TRUE(RegistrySnapshot().empty());
     }},
    {"a shutdown without its deadline timer", Call::SetTimer, 1, "no shutdown timer",
     [] {
       stop = false;
       unsigned id = 0;
       HANDLE thread = reinterpret_cast<HANDLE>(forkthreadex(nullptr, 0, StubbornThread, nullptr, nullptr, 0, &id));
       ASSERT_NE(thread, nullptr);
       SignalShutdownAndWait();  // returns: the stubborn thread is ended at the deadline
       EXPECT_TRUE(RegistrySnapshot().empty());
       EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
       DWORD code = 0;
       EXPECT_TRUE(GetExitCodeThread(thread, &code));
       EXPECT_EQ(code, kForcedEndExitCode);
       stop = true;
       CloseHandle(thread);
     }},
    {"a wait-table handle whose test for validity fails", Call::DuplicateHandle, 2, "is not valid",
     [] {
       // The closed handle fails the wait, and the table is searched from its end: the first
       // duplication finds the closed handle invalid, the second one fails for want of resources.
       HANDLE good = CreateEventW(nullptr, FALSE, FALSE, nullptr);
       HANDLE closed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
       ASSERT_NE(CreateServiceFunction("Test/Waited", Waited), nullptr);
       ASSERT_EQ(WaitOnHandle(reinterpret_cast<WPARAM>(good), reinterpret_cast<LPARAM>("Test/Waited")), 0);
       ASSERT_EQ(WaitOnHandle(reinterpret_cast<WPARAM>(closed), reinterpret_cast<LPARAM>("Test/Waited")), 0);
       CloseHandle(closed);
       EXPECT_TRUE(PumpUntil([] { return waitObjectCount == 1; }));
       EXPECT_EQ(hWaitObjects[0], good);  // the good entry stays, and still serves
       waitedCalls = 0;
       SetEvent(good);
       EXPECT_TRUE(PumpUntil([] { return waitedCalls.load() == 1; }));
       RemoveWait(reinterpret_cast<WPARAM>(good), 0);
       CloseHandle(good);
     }},
    {"a core start without the main thread's handle", Call::DuplicateHandle, 0, "no handle of the main thread",
     [] {
       EXPECT_FALSE(RestartFailing(Call::DuplicateHandle, 1));
       ASSERT_TRUE(RestartFailing(Call::DuplicateHandle, 0));
     }},
    {"a core start without the wake-up window", Call::CreateWindowExW, 0, "no wake-up window",
     [] {
       ASSERT_TRUE(RestartFailing(Call::CreateWindowExW, 1));
       EXPECT_EQ(hWakeUpWindow, nullptr);
       ASSERT_NE(CreateServiceFunction("Test/Sum", Sum), nullptr);
       EXPECT_EQ(SyncCallFromWorker(), 9);  // served by the idle pass
     }},
    {"a core start without the thread registry's lock", Call::CreateMutexW, 0, "injected failure: CreateMutexW",
     [] {
       EXPECT_FALSE(RestartFailing(Call::CreateMutexW, 1));
       ASSERT_TRUE(RestartFailing(Call::CreateMutexW, 0));
     }},
    {"a core start without the shutdown flag", Call::CreateEventW, 0, "injected failure: CreateEventW",
     [] {
       EXPECT_FALSE(RestartFailing(Call::CreateEventW, 1));
       ASSERT_TRUE(RestartFailing(Call::CreateEventW, 0));
     }},
    {"a core start without the empty-registry event", Call::CreateEventW, 0, "injected failure: CreateEventW",
     [] {
       EXPECT_FALSE(RestartFailing(Call::CreateEventW, 2));
       ASSERT_TRUE(RestartFailing(Call::CreateEventW, 0));
     }},
};

std::string CaseName(const ::testing::TestParamInfo<Case> &info) {
  std::string name;
  for (const char *p = info.param.what; *p; ++p)
    if (isalnum(static_cast<unsigned char>(*p))) name += *p;
  return name;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(EachCall, PlatformFailureTest, ::testing::ValuesIn(kCases), CaseName);
