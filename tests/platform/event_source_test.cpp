// The outside event source of a thread: which waits serve it, that a dispatch counts as input,
// that the usual wake-ups still end a wait that sleeps in poll(), that an idle wait does not
// turn, and that a dispatch may run a nested loop.
#include <sorvela/platform.h>
#include <sorvela/posix/event_source.h>

#include "tests/common/test_thread.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr DWORD kBoundMs = 10000;  // turns a hang into a failure

// A source over a pipe: readable means work, dispatch takes one byte.
class PipeSource {
 public:
  // The pipe does not block, so a dispatch that finds it empty returns from read() instead of
  // hanging. The eventfd starts at 0 and nothing writes to it, so it never becomes readable.
  PipeSource() {
    EXPECT_EQ(pipe2(pipe_, O_CLOEXEC | O_NONBLOCK), 0);
    idle_ = eventfd(0, EFD_CLOEXEC);
  }
  ~PipeSource() {
    // Has to come before the descriptors are closed and the object is gone, as the installed
    // callbacks use both. It acts on the calling thread, so the source must be destroyed on the
    // thread that installed it.
    SorSetThreadEventSource(nullptr);
    for (int fd : {pipe_[0], pipe_[1], idle_}) close(fd);
  }

  // The context is this object's address, so the object has to stay in place while it is
  // installed.
  void Install() {
    SOR_EVENT_SOURCE source{&Prepare, &Check, &Dispatch, this};
    ASSERT_TRUE(SorSetThreadEventSource(&source));
  }
  void Write(int bytes = 1) {
    for (int i = 0; i < bytes; ++i) ASSERT_EQ(write(pipe_[1], "x", 1), 1);
  }
  // From another thread: waits until the owner has prepared `count` times in all, then writes.
  void WriteAfterPrepare(int count) {
    // Gives up after 2000 rounds of 5 ms, the same 10 seconds as kBoundMs, and then writes anyway,
    // so a missing prepare does not hang the writer.
    for (int i = 0; i < 2000 && prepares.load() < count; ++i) Sleep(5);
    Write();
  }

  // The counters are atomic because writer threads poll them while the owner's callbacks count.
  std::atomic<int> prepares{0};
  std::atomic<int> checks{0};
  std::atomic<int> dispatches{0};
  // As for poll(), -1 sets no limit to the sleep.
  int timeoutMs = -1;
  int idleDescriptors = 0;         // extra descriptors that never fire, before the pipe
  bool readyAfterTimeout = false;  // check answers yes once, after a time-limited sleep
  std::function<void()> onDispatch;

 private:
  // Returns the number of descriptors it needs, even when fewer fit. With 99 idle ones and a
  // capacity of 64 it fills 64 and returns 100, which tells the caller that the pipe, at index 99,
  // is still missing.
  static int CALLBACK Prepare(void *context, pollfd *fds, int capacity, int *timeout) {
    auto *self = static_cast<PipeSource *>(context);
    ++self->prepares;
    const int count = self->idleDescriptors + 1;
    for (int i = 0; i < count && i < capacity; ++i)
      fds[i] = pollfd{i < self->idleDescriptors ? self->idle_ : self->pipe_[0], POLLIN, 0};
    *timeout = self->timeoutMs;
    return count;
  }
  static BOOL CALLBACK Check(void *context, pollfd *fds, int count) {
    auto *self = static_cast<PipeSource *>(context);
    ++self->checks;
    // Clearing the limit makes this a single yes: the next prepare asks for no limit, and the next
    // check goes by the pipe again.
    if (self->readyAfterTimeout && self->timeoutMs > 0) {
      self->timeoutMs = -1;
      return TRUE;
    }
    // The pipe is the last entry. A count that differs from what Prepare asked for means that the
    // pipe may not be in the array, so it reads as no work.
    return count == self->idleDescriptors + 1 && (fds[count - 1].revents & POLLIN) != 0;
  }
  static void CALLBACK Dispatch(void *context) {
    auto *self = static_cast<PipeSource *>(context);
    char byte;
    (void)!read(self->pipe_[0], &byte, 1);
    // The byte is taken and the dispatch counted before onDispatch runs, so the hook can tell from
    // the counter which dispatch it is in, and a nested loop does not find the same byte again.
    ++self->dispatches;
    if (self->onDispatch) self->onDispatch();
  }

  int pipe_[2] = {-1, -1};
  int idle_ = -1;
};

// Every test starts with an empty queue whose content is no longer new.
class EventSource : public ::testing::Test {
 protected:
  void SetUp() override {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {}
    // Also clears the flags for input that came since the last check; left set, they could end the
    // next wait at once.
    GetQueueStatus(QS_ALLINPUT);
  }
};

TEST_F(EventSource, AWaitForInputDispatchesItAndEndsAsInput) {
  struct Case {
    std::string name;
    std::function<DWORD(HANDLE unsignalled)> wait;
    DWORD expected;
  };
  // Input is reported as the index after the last handle: 0 without handles, 1 with one.
  // WaitMessage returns just TRUE. The alertable case names only QS_PAINT, and a dispatch still
  // has to end it.
  const std::vector<Case> cases = {
      {"MsgWaitForMultipleObjectsEx",
       [](HANDLE) { return MsgWaitForMultipleObjectsEx(0, nullptr, kBoundMs, QS_ALLINPUT, 0); }, 0},
      {"MsgWaitForMultipleObjects with a handle",
       [](HANDLE h) { return MsgWaitForMultipleObjects(1, &h, FALSE, kBoundMs, QS_INPUT); }, 1},
      {"alertable, input available",
       [](HANDLE) {
         return MsgWaitForMultipleObjectsEx(0, nullptr, kBoundMs, QS_PAINT, MWMO_ALERTABLE | MWMO_INPUTAVAILABLE);
       },
       0},
      {"WaitMessage", [](HANDLE) { return static_cast<DWORD>(WaitMessage()); }, static_cast<DWORD>(TRUE)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PipeSource source;
    source.Install();
    HANDLE unsignalled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE writer = sorvela::test::spawn([&] {
      // Writing only after the first prepare makes the byte arrive once the wait has begun, not
      // before it.
      source.WriteAfterPrepare(1);
      return 0u;
    });
    EXPECT_EQ(c.wait(unsignalled), c.expected);
    EXPECT_EQ(sorvela::test::join(writer), WAIT_OBJECT_0);
    EXPECT_EQ(source.dispatches.load(), 1);
    CloseHandle(unsignalled);
  }
}

TEST_F(EventSource, AZeroTimeOutWaitStillServesWorkThatIsReady) {
  PipeSource source;
  source.Install();
  source.Write();
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, 0), 0u);
  EXPECT_EQ(source.dispatches.load(), 1);
  // The single byte is used up, so the same call now times out and the dispatch count stays at 1.
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(source.dispatches.load(), 1);
}

TEST_F(EventSource, GetMessageServesItUntilAMessageComes) {
  PipeSource source;
  source.Install();
  const DWORD self = GetCurrentThreadId();
  // A dispatch alone does not make GetMessageW return, so the third one posts the message that
  // ends it.
  source.onDispatch = [&] {
    if (source.dispatches.load() == 3) PostThreadMessageW(self, WM_USER + 3, 0, 0);
  };
  HANDLE writer = sorvela::test::spawn([&] {
    for (int i = 1; i <= 3; ++i) {
      source.WriteAfterPrepare(1);
      // Holds back the next byte until this one is dispatched. The prepare count is past 1 after
      // the first round and no longer paces the writer.
      for (int j = 0; j < 2000 && source.dispatches.load() < i; ++j) Sleep(5);
    }
    return 0u;
  });
  MSG msg{};
  EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.message, WM_USER + 3);
  EXPECT_EQ(source.dispatches.load(), 3);
  EXPECT_EQ(sorvela::test::join(writer), WAIT_OBJECT_0);
}

TEST_F(EventSource, APlainPeekServesItWithoutSleepingAndAFilteredOneDoesNot) {
  PipeSource source;
  source.Install();
  source.Write();
  MSG msg;
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_REMOVE));
  // Not even prepare was called, although a byte is ready: a peek limited to WM_USER passes the
  // source by.
  EXPECT_EQ(source.prepares.load(), 0);
  // What the dispatch posts is taken by the same peek.
  source.onDispatch = [] { PostMessageW(nullptr, WM_USER + 7, 0, 0); };
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER + 7);
  EXPECT_EQ(source.dispatches.load(), 1);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(source.dispatches.load(), 1);
}

TEST_F(EventSource, WaitsThatDoNotTakeInputLeaveItAlone) {
  struct Case {
    std::string name;
    std::function<void(HANDLE unsignalled)> wait;
  };
  // The last case is a MsgWait too, but its mask asks for sent messages only, so it does not count
  // as a wait for input.
  const std::vector<Case> cases = {
      {"Sleep", [](HANDLE) { Sleep(30); }},
      {"SleepEx alertable", [](HANDLE) { SleepEx(30, TRUE); }},
      {"WaitForSingleObject", [](HANDLE h) { WaitForSingleObject(h, 30); }},
      {"WaitForMultipleObjectsEx", [](HANDLE h) { WaitForMultipleObjectsEx(1, &h, FALSE, 30, TRUE); }},
      {"MsgWait for sent messages only",
       [](HANDLE) { MsgWaitForMultipleObjectsEx(0, nullptr, 30, QS_SENDMESSAGE, MWMO_ALERTABLE); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PipeSource source;
    source.Install();
    // The work is ready before the wait starts, so a wait that served the source at all would show
    // it in the counters.
    source.Write();
    HANDLE unsignalled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    c.wait(unsignalled);
    EXPECT_EQ(source.prepares.load(), 0);
    EXPECT_EQ(source.dispatches.load(), 0);
    CloseHandle(unsignalled);
  }
}

TEST_F(EventSource, TheUsualWakeUpsStillEndAWaitThatPolls) {
  struct Case {
    std::string name;
    std::function<void(DWORD waiterId, HANDLE waiter, HANDLE event)> wake;
    DWORD expected;
  };
  // With one handle in the wait, the handle is index 0 and a message index 1; a queued call has a
  // result of its own.
  const std::vector<Case> cases = {
      {"a signalled handle", [](DWORD, HANDLE, HANDLE e) { SetEvent(e); }, WAIT_OBJECT_0},
      {"a posted message", [](DWORD id, HANDLE, HANDLE) { PostThreadMessageW(id, WM_USER, 0, 0); }, 1},
      {"a queued call", [](DWORD, HANDLE waiter, HANDLE) { QueueUserAPC([](ULONG_PTR) {}, waiter, 0); },
       WAIT_IO_COMPLETION},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PipeSource source;
    source.Install();
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const DWORD selfId = GetCurrentThreadId();
    HANDLE self = nullptr;
    // GetCurrentThread() returns a pseudo handle that means whichever thread uses it. Without a
    // real handle the waker would queue the call to itself, and the wait would run into its
    // time-out.
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    HANDLE waker = sorvela::test::spawn([&] {
      // Waits for the first prepare, so the wake-up meets a wait that already deals with the
      // source. Nothing is written to the pipe, so no dispatch may happen.
      for (int i = 0; i < 2000 && source.prepares.load() < 1; ++i) Sleep(5);
      c.wake(selfId, self, event);
      return 0u;
    });
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &event, kBoundMs, QS_ALLINPUT, MWMO_ALERTABLE), c.expected);
    EXPECT_EQ(sorvela::test::join(waker), WAIT_OBJECT_0);
    EXPECT_EQ(source.dispatches.load(), 0);
    CloseHandle(event);
    CloseHandle(self);
    MSG msg;
    // Removes the message of the second case, which is never read by its wait and would otherwise
    // stay in the queue for the next case.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {}
  }
}

TEST_F(EventSource, ItsTimeLimitEndsTheSleep) {
  PipeSource source;
  // The source asks for 30 ms within a wait of 10000 ms. The check then says yes with an empty
  // pipe, so the dispatch counts although its read gets nothing.
  source.timeoutMs = 30;
  source.readyAfterTimeout = true;
  source.Install();
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, kBoundMs, QS_ALLINPUT, 0), 0u);
  EXPECT_EQ(source.dispatches.load(), 1);
}

TEST_F(EventSource, AnIdleWaitPreparesOnceAndSleeps) {
  PipeSource source;
  source.Install();
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 300, QS_ALLINPUT, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  // One prepare for the one sleep (a second only if a signal cut the sleep short).
  EXPECT_GE(source.prepares.load(), 1);
  // A wait that woke every 10 ms to look again would prepare about 30 times in these 300 ms.
  EXPECT_LE(source.prepares.load(), 2);
  EXPECT_EQ(source.dispatches.load(), 0);
}

TEST_F(EventSource, ManyDescriptorsAreAllWatched) {
  PipeSource source;
  source.idleDescriptors = 99;  // the pipe comes last, beyond any small first guess
  source.Install();
  HANDLE writer = sorvela::test::spawn([&] {
    source.WriteAfterPrepare(1);
    return 0u;
  });
  // If only the first part of the 100 descriptors were polled, the byte would go unnoticed and the
  // result would be WAIT_TIMEOUT.
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, kBoundMs, QS_ALLINPUT, 0), 0u);
  EXPECT_EQ(source.dispatches.load(), 1);
  EXPECT_EQ(sorvela::test::join(writer), WAIT_OBJECT_0);
}

TEST_F(EventSource, ADispatchMayRunANestedLoopThatServesItAgain) {
  PipeSource source;
  source.Install();
  DWORD nested = WAIT_FAILED;
  HANDLE writer = nullptr;
  source.onDispatch = [&] {
    // Only the first dispatch starts a nested wait. The second runs inside that wait and has to
    // return for it to end.
    if (source.dispatches.load() != 1) return;
    // The writer waits for one prepare more than there have been so far. That one can only come
    // from the nested wait, as the outer one is still inside this dispatch.
    const int before = source.prepares.load();
    writer = sorvela::test::spawn([&source, before] {
      source.WriteAfterPrepare(before + 1);
      return 0u;
    });
    nested = MsgWaitForMultipleObjectsEx(0, nullptr, kBoundMs, QS_ALLINPUT, 0);
  };
  source.Write();
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, kBoundMs, QS_ALLINPUT, 0), 0u);
  EXPECT_EQ(nested, 0u);
  // The first byte is served by the outer wait and the second by the nested one, and each wait
  // reports its own dispatch as input.
  EXPECT_EQ(source.dispatches.load(), 2);
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(sorvela::test::join(writer), WAIT_OBJECT_0);
}

TEST_F(EventSource, ItBelongsToOneThreadAndCanBeRemoved) {
  PipeSource source;
  source.Install();
  source.Write();
  HANDLE other = sorvela::test::spawn(
      [] { return MsgWaitForMultipleObjectsEx(0, nullptr, 30, QS_ALLINPUT, 0) == WAIT_TIMEOUT ? 0u : 1u; });
  // The other thread returns 0 only if its wait timed out; starting at 1 keeps an unread code from
  // passing.
  DWORD code = 1;
  ASSERT_EQ(WaitForSingleObject(other, kBoundMs), WAIT_OBJECT_0);
  GetExitCodeThread(other, &code);
  CloseHandle(other);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(source.prepares.load(), 0);

  ASSERT_TRUE(SorSetThreadEventSource(nullptr));
  // The byte is still in the pipe, so only the removal keeps this wait from dispatching.
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 30, QS_ALLINPUT, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(source.prepares.load(), 0);
  EXPECT_EQ(source.dispatches.load(), 0);
}

TEST_F(EventSource, ASourceWithoutAllItsCallbacksIsRefused) {
  SOR_EVENT_SOURCE incomplete{[](void *, pollfd *, int, int *) { return 0; }, nullptr, [](void *) {}, nullptr};
  // Cleared first, so that the error read below must come from the refused call.
  SetLastError(0);
  EXPECT_FALSE(SorSetThreadEventSource(&incomplete));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // A refused source must not stay installed either: this wait would otherwise call its null
  // check.
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

}  // namespace
