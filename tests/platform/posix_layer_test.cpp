// Promises of our POSIX layer beyond what Win32 itself guarantees.
#include <gtest/gtest.h>
#include <sorvela/platform.h>

#include <malloc.h>
#include <sys/resource.h>

#include <atomic>
#include <utility>

#include "tests/common/test_thread.h"

using sorvela::test::join;
using sorvela::test::spawn;

namespace {

TEST(DebugOutput, OneLinePerMessageOnStandardError) {
  ::testing::internal::CaptureStderr();
  // A missing line end is added and an existing one is not doubled. The null and the empty message
  // together account for the single empty line at the end.
  OutputDebugStringA("first");
  OutputDebugStringA("second\n");
  OutputDebugStringA(nullptr);
  OutputDebugStringA("");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "first\nsecond\n\n");
}

// As on Windows (Wine takes the later code): the first forced end decides the exit code. A
// second one, sent at once, most likely before the thread has taken the first, changes
// nothing, nor does one after the thread is gone, however it ended.
TEST(Threads, ALaterForcedEndKeepsTheFirstExitCode) {
  HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  for (int round = 0; round < 20; ++round) {
    HANDLE t = spawn([&] { return unsigned(WaitForSingleObject(never, INFINITE)); });
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(TerminateThread(t, 111));
    TerminateThread(t, 222);
    ASSERT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
    TerminateThread(t, 333);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 111u) << "round " << round;
    CloseHandle(t);
  }
  HANDLE returned = spawn([] { return 5u; });
  ASSERT_EQ(WaitForSingleObject(returned, 5000), WAIT_OBJECT_0);
  TerminateThread(returned, 333);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(returned, &code));
  EXPECT_EQ(code, 5u);
  CloseHandle(returned);
  CloseHandle(never);
}

// A thread ended while it waits to be resumed never runs its code, though it has not yet taken
// its record when the end is asked for. (Not under Wine: a thread ended in its start there may
// leave the system's loader lock held.)
TEST(Threads, ASuspendedThreadEndedBeforeItsResumeNeverRuns) {
  for (int round = 0; round < 20; ++round) {
    std::atomic<bool> ran{false};
    HANDLE t = spawn(
        [&] {
          ran = true;
          return 0u;
        },
        CREATE_SUSPENDED);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(TerminateThread(t, 4321));
    ASSERT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 4321u) << "round " << round;
    EXPECT_FALSE(ran.load()) << "round " << round;
    CloseHandle(t);
  }
}

TEST(Names, NamedObjectsAreRefused) {
  SetLastError(0);
  EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, SOR_W("shared")), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  // The narrow form must refuse a name as well.
  EXPECT_EQ(CreateMutexA(nullptr, FALSE, "shared"), nullptr);
  HANDLE unnamed = CreateEventW(nullptr, TRUE, FALSE, SOR_W(""));
  EXPECT_NE(unnamed, nullptr) << "an empty name is no name";
  CloseHandle(unnamed);
}

TEST(Duplicate, CannotAddRightsTheSourceLacks) {
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE wait_only = nullptr, widened = nullptr;
  // The copy asks for SYNCHRONIZE alone, so it can be waited on but not set.
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), e, GetCurrentProcess(), &wait_only, SYNCHRONIZE, FALSE, 0));
  SetLastError(0);
  EXPECT_FALSE(SetEvent(wait_only));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  SetLastError(0);
  // Asks for full access through the limited handle. The rights of the source set the bound, even
  // though e, a handle to the same event, has more.
  EXPECT_FALSE(
      DuplicateHandle(GetCurrentProcess(), wait_only, GetCurrentProcess(), &widened, EVENT_ALL_ACCESS, FALSE, 0));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(wait_only);
  CloseHandle(e);
}

TEST(Handles, ClosedHandleFailsEvenAfterItsSlotIsReused) {
  HANDLE first = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  CloseHandle(first);
  // The second event may take the place of the first inside the layer, yet the old value must not
  // reach it. Both are created signalled, so such a mix-up would show as a successful wait.
  HANDLE second = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
  CloseHandle(second);
}

TEST(Modules, ForeignModuleHandlesAreRefused) {
  // A readable address that belongs to no loaded module, so the handle has to be checked against
  // known modules and not just for null.
  int not_a_module = 0;
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(reinterpret_cast<HMODULE>(&not_a_module), "GetTickCount"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(FreeLibrary(reinterpret_cast<HMODULE>(&not_a_module)));
}

TEST(Processors, MissingMasksAreRefused) {
  DWORD_PTR mask = 0;
  for (auto [process, system] : {std::pair{&mask, (DWORD_PTR *)nullptr}, std::pair{(DWORD_PTR *)nullptr, &mask}}) {
    SetLastError(0);
    EXPECT_FALSE(GetProcessAffinityMask(GetCurrentProcess(), process, system));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
}

TEST(Heaps, CompactionReportsSuccess) {
  SetLastError(0);
  // The return value only has to be nonzero, as zero is how HeapCompact reports failure.
  EXPECT_NE(HeapCompact(GetProcessHeap(), 0), 0u);
  int not_a_heap = 0;
  EXPECT_EQ(HeapCompact(&not_a_heap, 0), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Modules, SharedObjectsLoadAndUnloadByReference) {
  HMODULE m = LoadLibraryA("libm.so.6");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(LoadLibraryW(SOR_W("libm.so.6")), m) << "the same module, one more reference";
  using Cosine = double (*)(double);
  auto cosine = reinterpret_cast<Cosine>(reinterpret_cast<void *>(GetProcAddress(m, "cos")));
  ASSERT_NE(cosine, nullptr);
  EXPECT_EQ(cosine(0.0), 1.0);
  EXPECT_TRUE(FreeLibrary(m));
  EXPECT_TRUE(FreeLibrary(m));
  SetLastError(0);
  EXPECT_FALSE(FreeLibrary(m)) << "every reference was given back";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  MODULEINFO image;
  SetLastError(0);
  EXPECT_FALSE(GetModuleInformation(GetCurrentProcess(), m, &image, sizeof image)) << "an unloaded module";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocator replaces the C library's; GCC installs no header for its interface.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

// The bytes the heap has handed out and not had back, whichever allocator serves the build.
long long heap_bytes_in_use() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
  const struct mallinfo2 info = mallinfo2();
  return static_cast<long long>(info.uordblks + info.hblkhd);
#endif
}

struct WaitWay {
  const char *name;
  DWORD (*wait)(HANDLE);
};
const WaitWay kAlertableWaits[] = {
    {"kernel wait", [](HANDLE h) { return WaitForSingleObjectEx(h, INFINITE, TRUE); }},
    {"message-aware wait",
     [](HANDLE h) { return MsgWaitForMultipleObjectsEx(1, &h, INFINITE, QS_ALLINPUT, MWMO_ALERTABLE); }},
};

// A queued call that throws leaves the wait it runs in through the exception. The wait still
// gives back what it held of its objects, so each event is freed once its handle is closed,
// and the thread's next wait works.
TEST(Waits, AQueuedCallThrowingThroughAWaitLeavesNothingHeld) {
  constexpr int kRounds = 2000;
  for (const WaitWay &way : kAlertableWaits) {
    SCOPED_TRACE(way.name);
    const long long before = heap_bytes_in_use();
    for (int i = 0; i < kRounds; ++i) {
      HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      ASSERT_TRUE(QueueUserAPC([](ULONG_PTR) { throw 42; }, GetCurrentThread(), 0));
      EXPECT_THROW(way.wait(event), int);
      CloseHandle(event);
    }
    // An event kept alive costs tens of bytes: a round's worth would be kept by every round.
    EXPECT_LT(heap_bytes_in_use() - before, kRounds * 8LL);
    HANDLE set = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    EXPECT_EQ(way.wait(set), WAIT_OBJECT_0);
    CloseHandle(set);
  }
}

// Counts how often the calling thread gave up the processor by itself, for instance by blocking.
// RUSAGE_THREAD covers only the caller, so the thread being measured must make the call.
long voluntary_switches() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_nvcsw;
}

// A polling wait would wake up (and switch) many times while idle; a real sleep does not.
TEST(Waits, IdleAlertableWaitDoesNotPoll) {
  // Starts at -1 so that the check for at least 0 fails if the worker never stored a result.
  long during = -1;
  HANDLE t = spawn([&] {
    long before = voluntary_switches();
    SleepEx(INFINITE, TRUE);
    during = voluntary_switches() - before;
    return 0u;
  });
  // Leaves the worker idle for half a second. Polling every 10 ms would cause about 50 switches,
  // far above the limit of 5, while one real sleep needs about one.
  Sleep(500);
  // The call does nothing. Its arrival alone ends the endless alertable sleep, and the join then
  // makes it fine to read during.
  QueueUserAPC([](ULONG_PTR) {}, t, 0);
  ASSERT_EQ(join(t), WAIT_OBJECT_0);
  EXPECT_GE(during, 0);
  EXPECT_LE(during, 5) << "the waiter woke up " << during << " times in half a second";
}

}  // namespace
