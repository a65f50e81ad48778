// The thread registry: the start, registration and deregistration, the queue-empty
// event under overlapping registrations, exceptions in thread functions, the forced end of one
// owner's threads and the cooperative shutdown.
#include <atomic>
#include <stdexcept>

#include "core/services.h"
#include "tests/system/core_fixture.h"
#include "support/function_cast.h"
#include "support/guarded_alloc.h"

namespace {

using RegistryTest = CoreTest;

// A thread that ignores the shutdown flag: it leaves only when `release` is set.
struct Blocker {
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ~Blocker() { CloseHandle(release); }
};

void __cdecl BlockPlain(void *arg) { WaitForSingleObject(static_cast<Blocker *>(arg)->release, INFINITE); }
unsigned __stdcall BlockEx(void *arg) {
  WaitForSingleObject(static_cast<Blocker *>(arg)->release, INFINITE);
  return 7;
}
unsigned __stdcall BlockOwned(void *, void *arg) { return BlockEx(arg); }
// The form an extended thread function takes: with an owner it is called with (owner, arg).
SOR_THREADFUNCEX BlockerFor(void *owner) { return owner ? function_cast<SOR_THREADFUNCEX>(BlockOwned) : BlockEx; }

struct OwnerCall {
  void *owner = nullptr;
  void *arg = nullptr;
};
unsigned __stdcall RecordOwner(void *owner, void *arg) {
  auto *call = static_cast<OwnerCall *>(arg);
  call->owner = owner;
  call->arg = arg;
  return 0;
}

// Every way of starting a registered thread returns only once the thread is in the registry.
// Each start answers the handle to close afterwards (null for plain threads, whose handle the
// runtime closes itself), or INVALID_HANDLE_VALUE when it failed.
TEST_F(RegistryTest, ThreadIsRegisteredWhenItsStartReturns) {
  struct Case {
    const char *how;
    std::function<HANDLE(Blocker *)> start;
  };
  const Case cases[] = {
      {"forkthread",
       [](Blocker *b) { return forkthread(BlockPlain, 0, b) == uintptr_t(-1) ? INVALID_HANDLE_VALUE : nullptr; }},
      {"forkthreadex",
       [](Blocker *b) {
         uintptr_t h = forkthreadex(nullptr, 0, BlockEx, nullptr, b, 0, nullptr);
         return h ? reinterpret_cast<HANDLE>(h) : INVALID_HANDLE_VALUE;
       }},
      {"Fork service",
       [](Blocker *b) {
         int r = CallService(SORVELA_SVC_FORK, reinterpret_cast<WPARAM>(BlockPlain), reinterpret_cast<LPARAM>(b));
         return r == -1 ? INVALID_HANDLE_VALUE : nullptr;
       }},
      {"ForkEx service",
       [](Blocker *b) {
         FORK_THREADEX_PARAMS params = {BlockEx, 0, b, nullptr};
         // The service answers the handle in 32 bits, which holds the platform's handle values.
         unsigned r = unsigned(CallService(SORVELA_SVC_FORKEX, 0, reinterpret_cast<LPARAM>(&params)));
         return r ? reinterpret_cast<HANDLE>(uintptr_t(r)) : INVALID_HANDLE_VALUE;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.how);
    Blocker blocker;
    HANDLE toClose = c.start(&blocker);
    ASSERT_NE(toClose, INVALID_HANDLE_VALUE);
    // Checked at once, without waiting: the start alone guarantees the entry.
    std::vector<EntryView> view = RegistrySnapshot();
    ASSERT_EQ(view.size(), 1u);
    EXPECT_NE(view[0].threadId, GetCurrentThreadId());
    EXPECT_FALSE(IsSignalled(hThreadRegistryEmpty));
    SetEvent(blocker.release);
    EXPECT_EQ(WaitForSingleObject(hThreadRegistryEmpty, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(RegistrySnapshot().empty());
    if (toClose) {
      EXPECT_EQ(WaitForSingleObject(toClose, 10000), WAIT_OBJECT_0);
      CloseHandle(toClose);
    }
  }
}

TEST_F(RegistryTest, ForkExServiceHandsOwnerAndArgumentAndReportsTheThreadId) {
  OwnerCall call;
  int owner = 0;
  unsigned threadId = 0;
  FORK_THREADEX_PARAMS params = {function_cast<SOR_THREADFUNCEX>(RecordOwner), 0, &call, &threadId};

  HANDLE h = reinterpret_cast<HANDLE>(uintptr_t(
      unsigned(CallService(SORVELA_SVC_FORKEX, reinterpret_cast<WPARAM>(&owner), reinterpret_cast<LPARAM>(&params)))));
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0);
  CloseHandle(h);
  EXPECT_EQ(call.owner, &owner);
  EXPECT_EQ(call.arg, &call);
  EXPECT_NE(threadId, 0u);
  EXPECT_NE(threadId, GetCurrentThreadId());

  EXPECT_EQ(CallService(SORVELA_SVC_FORKEX, reinterpret_cast<WPARAM>(&owner), 0), 0);
  EXPECT_TRUE(RegistrySnapshot().empty());
}

TEST_F(RegistryTest, EntryRecordsOwnerAndThreadOfAnExtendedStart) {
  Blocker blocker;
  int owner = 0;
  unsigned threadId = 0;
  uintptr_t h = forkthreadex(nullptr, 0, BlockerFor(&owner), &owner, &blocker, 0, &threadId);
  ASSERT_NE(h, uintptr_t(0));
  EXPECT_EQ(RegistrySnapshot(), (std::vector<EntryView>{{threadId, &owner}}));
  SetEvent(blocker.release);
  EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(h), 10000), WAIT_OBJECT_0);
  CloseHandle(reinterpret_cast<HANDLE>(h));
}

// Self-registration through the services: two pushes make two entries and need two pops; a
// thread without an entry is refused.
TEST_F(RegistryTest, PushAndPopPairUpPerThread) {
  std::vector<int> pops;
  std::vector<size_t> sizes;
  std::function<void()> body = [&] {
    pops.push_back(CallService(SORVELA_SVC_POP, 0, 0));
    CallService(SORVELA_SVC_PUSH, 0, 0);
    CallService(SORVELA_SVC_PUSH, 0, 0);
    sizes.push_back(RegistrySnapshot().size());
    pops.push_back(CallService(SORVELA_SVC_POP, 0, 0));
    sizes.push_back(RegistrySnapshot().size());
    pops.push_back(CallService(SORVELA_SVC_POP, 0, 0));
    sizes.push_back(RegistrySnapshot().size());
    pops.push_back(CallService(SORVELA_SVC_POP, 0, 0));
  };
  EXPECT_EQ(sorvela::test::join(sorvela::test::spawn(body), 10000), WAIT_OBJECT_0);
  EXPECT_EQ(pops, (std::vector<int>{1, 0, 0, 1}));
  EXPECT_EQ(sizes, (std::vector<size_t>{2, 1, 0}));
  EXPECT_TRUE(IsSignalled(hThreadRegistryEmpty));
  EXPECT_EQ(threads.items, nullptr) << "an emptied registry releases its array";
}

// A thread that ends with an entry left (it entered itself and never left) unties the entry
// from its state as it ends, so that a later forced end does not reach into a gone thread. On
// Windows a thread-local's destructor comes too late for this: the runtime has torn the
// thread's variables down by then.
TEST_F(RegistryTest, AThreadEndingWithAnEntryLeftUntiesTheEntry) {
  EXPECT_EQ(sorvela::test::join(sorvela::test::spawn([] { CallService(SORVELA_SVC_PUSH, 0, 0); }), 10000),
            WAIT_OBJECT_0);
  const auto tieOfTheEntryLeft = [] {
    EXPECT_EQ(WaitForSingleObject(hThreadRegistryMutex, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(threads.count, 1) << "the entry is left";
    CoreSectionState *tie =
        threads.count == 1 ? static_cast<THREAD_WAIT_ENTRY *>(threads.items[0])->coreSection : nullptr;
    ReleaseMutex(hThreadRegistryMutex);
    return tie;
  };
  // The thread's end may still be running once its handle is signalled (on POSIX, where the
  // thread-local destructors come after it): looked at until done, within a bound only a fault
  // exceeds.
  const ULONGLONG bound = GetTickCount64() + 5000;
  while (tieOfTheEntryLeft() && GetTickCount64() < bound) Sleep(10);
  EXPECT_EQ(tieOfTheEntryLeft(), nullptr) << "the entry still points at the ended thread's state";
  // Taken out without a forced end, which would bound the rest of this program's run.
  ASSERT_EQ(WaitForSingleObject(hThreadRegistryMutex, 10000), WAIT_OBJECT_0);
  while (threads.count > 0) {
    auto *entry = static_cast<THREAD_WAIT_ENTRY *>(threads.items[0]);
    List_Remove(&threads, 0);
    CloseHandle(entry->threadHandle);
    sor_free(entry);
  }
  List_Destroy(&threads);
  SetEvent(hThreadRegistryEmpty);
  ReleaseMutex(hThreadRegistryMutex);
}

// The queue-empty event is never signalled while an entry is present, however registrations
// and deregistrations of several threads overlap.
TEST_F(RegistryTest, QueueEmptyIsNeverSignalledWhileAnEntryIsPresent) {
  constexpr int kThreads = 4, kRounds = 3000;
  std::atomic<int> running{kThreads};
  std::function<void()> churn = [&] {
    for (int i = 0; i < kRounds; ++i) {
      CallService(SORVELA_SVC_PUSH, 0, 0);
      CallService(SORVELA_SVC_POP, 0, 0);
    }
    --running;
  };
  std::vector<HANDLE> workers;
  for (int i = 0; i < kThreads; ++i) workers.push_back(sorvela::test::spawn(churn));

  int violations = 0, observations = 0;
  while (running.load() > 0) {
    ASSERT_EQ(WaitForSingleObject(hThreadRegistryMutex, INFINITE), WAIT_OBJECT_0);
    if (threads.count > 0 && IsSignalled(hThreadRegistryEmpty)) ++violations;
    ++observations;
    ReleaseMutex(hThreadRegistryMutex);
  }
  for (HANDLE h : workers) EXPECT_EQ(sorvela::test::join(h, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(violations, 0) << "in " << observations << " observations";
  EXPECT_TRUE(RegistrySnapshot().empty());
  EXPECT_TRUE(IsSignalled(hThreadRegistryEmpty));
}

// A thread that dies holding the registry lock leaves it abandoned. The next registry
// operation reports the failed lock as usual but must not keep the lock for ever.
TEST_F(RegistryTest, AbandonedRegistryLockIsNotKeptForEver) {
  int owner = 0;
  struct Case {
    const char *who;
    std::function<void()> operate;
  };
  const Case cases[] = {
      {"worker registering",
       [] {
         std::function<void()> push = [] { EXPECT_EQ(CallService(SORVELA_SVC_PUSH, 0, 0), 0); };
         EXPECT_EQ(sorvela::test::join(sorvela::test::spawn(push), 10000), WAIT_OBJECT_0);
       }},
      {"main thread ending an owner's threads", [&] { KillObjectThreads(&owner); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.who);
    std::function<void()> takeAndDie = [] { WaitForSingleObject(hThreadRegistryMutex, INFINITE); };
    EXPECT_EQ(sorvela::test::join(sorvela::test::spawn(takeAndDie), 10000), WAIT_OBJECT_0);
    c.operate();
    DWORD probe = WAIT_FAILED;
    std::function<void()> tryLock = [&] {
      probe = WaitForSingleObject(hThreadRegistryMutex, 2000);
      if (probe == WAIT_OBJECT_0 || probe == WAIT_ABANDONED) ReleaseMutex(hThreadRegistryMutex);
    };
    EXPECT_EQ(sorvela::test::join(sorvela::test::spawn(tryLock), 10000), WAIT_OBJECT_0);
    EXPECT_EQ(probe, WAIT_OBJECT_0);
    EXPECT_TRUE(RegistrySnapshot().empty());
  }
}

void __cdecl ThrowPlain(void *) { throw std::runtime_error("plug-in failure"); }
unsigned __stdcall ThrowEx(void *) { throw 42; }

// An exception escaping the thread function still lets the thread deregister.
TEST_F(RegistryTest, ThreadWhoseFunctionThrowsStillLeaves) {
  ASSERT_NE(forkthread(ThrowPlain, 0, nullptr), uintptr_t(-1));
  HANDLE ex = reinterpret_cast<HANDLE>(forkthreadex(nullptr, 0, ThrowEx, nullptr, nullptr, 0, nullptr));
  ASSERT_NE(ex, nullptr);
  ASSERT_EQ(WaitForSingleObject(ex, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(ex, &code));
  EXPECT_EQ(code, kForcedEndExitCode);
  CloseHandle(ex);
  EXPECT_EQ(WaitForSingleObject(hThreadRegistryEmpty, 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(RegistrySnapshot().empty());
}

// Five blocked threads, two of them owned by A: exactly those two are ended, with the forced
// exit code, and the other three keep their order.
TEST_F(RegistryTest, KillObjectThreadsEndsExactlyOneOwnersThreads) {
  int ownerA = 0, ownerB = 0;
  void *const owners[] = {&ownerB, &ownerA, nullptr, &ownerA, &ownerB};
  Blocker blocker;
  std::vector<HANDLE> handles;
  std::vector<EntryView> started;
  for (void *owner : owners) {
    unsigned id = 0;
    handles.push_back(reinterpret_cast<HANDLE>(forkthreadex(nullptr, 0, BlockerFor(owner), owner, &blocker, 0, &id)));
    ASSERT_NE(handles.back(), nullptr);
    started.push_back({id, owner});
  }
  ASSERT_EQ(RegistrySnapshot(), started);

  KillObjectThreads(nullptr);
  EXPECT_EQ(RegistrySnapshot(), started) << "a null owner changes nothing";

  KillObjectThreads(&ownerA);
  EXPECT_EQ(RegistrySnapshot(), (std::vector<EntryView>{started[0], started[2], started[4]}));
  EXPECT_FALSE(IsSignalled(hThreadRegistryEmpty));
  for (int i : {1, 3}) {
    ASSERT_EQ(WaitForSingleObject(handles[i], 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(handles[i], &code));
    EXPECT_EQ(code, kForcedEndExitCode);
  }

  KillObjectThreads(&ownerB);
  EXPECT_EQ(RegistrySnapshot(), (std::vector<EntryView>{started[2]}));
  SetEvent(blocker.release);
  ASSERT_EQ(WaitForSingleObject(handles[2], 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(handles[2], &code));
  EXPECT_EQ(code, 7u) << "the unowned thread ended normally";
  EXPECT_TRUE(IsSignalled(hThreadRegistryEmpty));
  for (HANDLE h : handles) CloseHandle(h);
}

// Threads ended by force at once after their start, before or after their first step: each
// ends with the forced-end code, the registry empties, and its lock serves the next start. Many
// rounds, so that the end meets the start at every moment.
TEST_F(RegistryTest, ThreadsEndedByForceRightAfterTheirStartLeaveTheRegistrySound) {
  int owner = 0;
  Blocker blocker;
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    std::vector<HANDLE> handles;
    std::vector<EntryView> started;
    for (int i = 0; i < 3; ++i) {
      unsigned id = 0;
      handles.push_back(
          reinterpret_cast<HANDLE>(forkthreadex(nullptr, 0, BlockerFor(&owner), &owner, &blocker, 0, &id)));
      ASSERT_NE(handles.back(), nullptr);
      started.push_back({id, &owner});
    }
    ASSERT_EQ(RegistrySnapshot(), started);
    KillObjectThreads(&owner);
    EXPECT_TRUE(RegistrySnapshot().empty());
    EXPECT_TRUE(IsSignalled(hThreadRegistryEmpty));
    for (HANDLE h : handles) {
      ASSERT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0);
      DWORD code = 0;
      EXPECT_TRUE(GetExitCodeThread(h, &code));
      EXPECT_EQ(code, kForcedEndExitCode);
      CloseHandle(h);
    }
  }
}

// Cooperating threads wait alertably and test the flag; one of them needs the main thread on
// its way out. The shutdown returns once the last has left, long before the forced end.
std::atomic<int> cooperatorsDone;
int LastWordService(WPARAM wParam, LPARAM) { return int(wParam) + 1; }
void __cdecl Cooperate(void *needsMainThread) {
  while (!ShutdownHasBegun()) SleepEx(INFINITE, TRUE);
  if (needsMainThread && CallServiceSync("test/last-word", 41, 0) != 42) return;
  ++cooperatorsDone;
}

TEST_F(RegistryTest, CooperativeShutdownReturnsWhenTheLastThreadLeaves) {
  CreateServiceFunction("test/last-word", LastWordService);
  cooperatorsDone = 0;
  static int needsMainThread;
  for (void *arg : {static_cast<void *>(nullptr), static_cast<void *>(&needsMainThread), static_cast<void *>(nullptr)})
    ASSERT_NE(forkthread(Cooperate, 0, arg), uintptr_t(-1));
  EXPECT_EQ(ShutdownHasBegunService(0, 0), 0);

  const ULONGLONG begin = GetTickCount64();
  SignalShutdownAndWait();
  // Generous, yet well below the 5000 ms forced end that a missed wake-up would fall back on.
  EXPECT_LT(GetTickCount64() - begin, 3000u);
  EXPECT_EQ(cooperatorsDone.load(), 3);
  EXPECT_TRUE(RegistrySnapshot().empty());
  EXPECT_EQ(ShutdownHasBegunService(0, 0), 1);
}

TEST_F(RegistryTest, ShutdownWithoutThreadsReturnsAtOnce) {
  const ULONGLONG begin = GetTickCount64();
  SignalShutdownAndWait();
  EXPECT_LT(GetTickCount64() - begin, 3000u);
}

TEST_F(RegistryTest, TerminatedIsAlsoReportedWithoutTheShutdownService) {
  EXPECT_FALSE(ShutdownHasBegun());
  DestroyServiceFunction(reinterpret_cast<HSERVICE>(uintptr_t(NameHashFunction(SORVELA_SVC_SYSTERM))));
  EXPECT_TRUE(ShutdownHasBegun());
}

}  // namespace
