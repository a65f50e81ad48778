// Posted messages: delivery, order, filters, the quit request, other threads' queues and the
// queue status.
#include "tests/common/test_thread.h"
#include "user_support.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace {

using sorvela::test::make_window;
using sorvela::test::WindowHandler;

struct Posted {
  HWND hwnd;
  UINT message;
  bool operator==(const Posted &o) const { return hwnd == o.hwnd && message == o.message; }
};
// Lets gtest print readable values when two lists of messages differ. The stream is set back to
// decimal afterwards.
std::ostream &operator<<(std::ostream &os, const Posted &p) {
  return os << "{" << reinterpret_cast<const void *>(p.hwnd) << ", 0x" << std::hex << p.message << std::dec << "}";
}

class PostedMessages : public ::testing::Test {
 protected:
  // Empties the queue before the windows are made, so messages left by an earlier test cannot show
  // up in this one. The handler is still empty at this point and tests fill it in later.
  void SetUp() override {
    MSG m;
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);  // make the queue
    sorvela::test::drain_queue();
    first = make_window(&handler);
    second = make_window(&handler);
    ASSERT_TRUE(first && second);
  }
  void TearDown() override {
    DestroyWindow(first);
    DestroyWindow(second);
    sorvela::test::drain_queue();
  }
  // Removes messages until none passes the filter and returns them in the order they came out.
  // Those the filter rejects stay in the queue.
  std::vector<Posted> take_all(HWND filter, UINT low, UINT high) {
    std::vector<Posted> got;
    MSG m;
    while (PeekMessageW(&m, filter, low, high, PM_REMOVE)) got.push_back({m.hwnd, m.message});
    return got;
  }
  // Both windows are given its address, so a test may assign it after SetUp and the windows see
  // the change. It must outlive them, which TearDown ensures by destroying them first.
  WindowHandler handler;
  HWND first = nullptr;
  HWND second = nullptr;
};

TEST_F(PostedMessages, DispatchCallsTheWindowProcedureWithTheParameters) {
  std::vector<std::pair<WPARAM, LPARAM>> calls;
  handler = [&](HWND h, UINT m, WPARAM w, LPARAM l) -> std::optional<LRESULT> {
    // Only the test's own message is recorded, so other messages to the window cannot disturb the
    // count.
    if (m != WM_USER + 7) return std::nullopt;
    EXPECT_EQ(h, first);
    calls.push_back({w, l});
    return 99;
  };
  ASSERT_TRUE(PostMessageW(first, WM_USER + 7, 11, -22));
  EXPECT_TRUE(calls.empty());  // posting never calls the procedure
  MSG m;
  // GetMessageW returns -1 on error, which would pass as true, hence the comparison with 0.
  ASSERT_TRUE(GetMessageW(&m, nullptr, 0, 0) > 0);
  EXPECT_EQ(m.hwnd, first);
  EXPECT_EQ(m.message, WM_USER + 7);
  // DispatchMessageW hands back what the window procedure returned, here the 99 from the handler.
  EXPECT_EQ(DispatchMessageW(&m), 99);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::pair<WPARAM, LPARAM>{11, -22}));
}

// A post to a null window acts like a post to the calling thread: both arrive with no window and
// in the order they were posted.
TEST_F(PostedMessages, NullWindowAndThreadPostsReachTheCallingThread) {
  ASSERT_TRUE(PostMessageW(nullptr, WM_USER + 1, 5, 6));
  ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_USER + 2, 7, 8));
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.hwnd, nullptr);
  EXPECT_EQ(m.message, WM_USER + 1);
  EXPECT_EQ(m.wParam, 5u);
  EXPECT_EQ(m.lParam, 6);
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_USER + 2);
  EXPECT_EQ(m.wParam, 7u);
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(PostedMessages, FiltersTakeOnlyWhatTheyAdmitInPostingOrder) {
  struct Case {
    const char *name;
    HWND filter;
    UINT low, high;
    std::vector<Posted> taken;
  };
  // A window filter of -1 admits only messages that have no window, unlike null, which admits
  // those of every window of the thread.
  const HWND thread_only = reinterpret_cast<HWND>(-1);
  // The order mixes windows and thread messages, and WM_USER + 2 occurs both with no window and
  // with second, so a filter that looks at only one of the two fields takes too much.
  const std::vector<Posted> all = {
      {first, WM_USER + 1}, {nullptr, WM_USER + 2}, {second, WM_USER + 3}, {first, WM_APP}, {second, WM_USER + 2}};
  const std::vector<Case> cases = {
      {"everything", nullptr, 0, 0, all},
      {"one window", first, 0, 0, {{first, WM_USER + 1}, {first, WM_APP}}},
      {"thread messages", thread_only, 0, 0, {{nullptr, WM_USER + 2}}},
      {"range",
       nullptr,
       WM_USER + 2,
       WM_USER + 3,
       {{nullptr, WM_USER + 2}, {second, WM_USER + 3}, {second, WM_USER + 2}}},
      {"window and range", second, WM_USER + 2, WM_USER + 2, {{second, WM_USER + 2}}},
      {"reversed range", nullptr, WM_USER + 3, WM_USER + 1, {}},
  };
  for (const Case &c : cases) {
    // Each case posts the full list again, and the two take_all calls below leave the queue empty
    // for the next one.
    for (const Posted &p : all) {
      if (p.hwnd)
        ASSERT_TRUE(PostMessageW(p.hwnd, p.message, 0, 0));
      else
        ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), p.message, 0, 0));
    }
    EXPECT_EQ(take_all(c.filter, c.low, c.high), c.taken) << c.name;
    // What the filter left stays, in order.
    std::vector<Posted> rest;
    // Searching by value works because no two entries of all are equal. For "one window" the two
    // messages of first are taken, which leaves the thread message and the two of second.
    for (const Posted &p : all)
      if (std::find(c.taken.begin(), c.taken.end(), p) == c.taken.end()) rest.push_back(p);
    EXPECT_EQ(take_all(nullptr, 0, 0), rest) << c.name;
  }
}

TEST_F(PostedMessages, PeekWithoutRemovalLeavesTheMessage) {
  ASSERT_TRUE(PostMessageW(first, WM_USER + 4, 1, 2));
  MSG m;
  // Looks twice, since a first peek that wrongly removed the message would still succeed by
  // itself.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.message, WM_USER + 4);
  }
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(PostedMessages, QuitComesAfterPostedMessagesAndEndsGetMessage) {
  ASSERT_TRUE(PostMessageW(first, WM_USER + 5, 0, 0));
  // The quit request is made after the post, but its place does not depend on that: WM_QUIT is
  // produced only once no posted message is left.
  PostQuitMessage(42);
  MSG m;
  ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), TRUE);
  EXPECT_EQ(m.message, WM_USER + 5);
  // GetMessageW returns FALSE for WM_QUIT, which is what ends an ordinary message loop. The exit
  // code comes back in wParam.
  ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), FALSE);
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.wParam, 42u);
  // The quit request is used up by being retrieved, so it is not reported a second time.
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(PostedMessages, QuitPassesAnyRangeFilter) {
  PostQuitMessage(3);
  MSG m;
  // The range admits only WM_USER and WM_QUIT lies outside it, yet the quit request must still be
  // returned.
  ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_USER, WM_USER, PM_REMOVE));
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.wParam, 3u);
}

TEST_F(PostedMessages, QueueStatusTellsWhatIsThereAndWhatIsNew) {
  ASSERT_TRUE(PostMessageW(first, WM_USER, 0, 0));
  // The high word tells which kinds are in the queue now, the low word which have arrived since
  // the queue was last looked at. The call itself clears the second set, so the order of the two
  // calls matters.
  DWORD status = GetQueueStatus(QS_POSTMESSAGE);
  EXPECT_EQ(HIWORD(status), QS_POSTMESSAGE);
  EXPECT_EQ(LOWORD(status), QS_POSTMESSAGE);
  status = GetQueueStatus(QS_POSTMESSAGE);  // still there, no longer new
  EXPECT_EQ(HIWORD(status), QS_POSTMESSAGE);
  EXPECT_EQ(LOWORD(status), 0u);
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(GetQueueStatus(QS_POSTMESSAGE), 0u);
}

TEST(ThreadQueues, PostThreadMessageReachesAThreadOnceItHasAQueue) {
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  MSG received{};
  HANDLE t = sorvela::test::spawn([&] {
    MSG m;
    // A thread gets its message queue on its first call that needs one. Setting ready only after
    // this call keeps the post below from arriving too early and failing.
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue
    SetEvent(ready);
    if (GetMessageW(&m, nullptr, 0, 0) > 0) received = m;
    return 0u;
  });
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(WaitForSingleObject(ready, 5000), WAIT_OBJECT_0);
  EXPECT_TRUE(PostThreadMessageW(GetThreadId(t), WM_APP + 3, 30, 40));
  EXPECT_EQ(sorvela::test::join(t), WAIT_OBJECT_0);
  // The worker writes received and the join comes first, so it can be read here without a lock.
  EXPECT_EQ(received.hwnd, nullptr);
  EXPECT_EQ(received.message, WM_APP + 3);
  EXPECT_EQ(received.wParam, 30u);
  EXPECT_EQ(received.lParam, 40);
  CloseHandle(ready);
}

TEST(ThreadQueues, PostingToAThreadWithoutAQueueFails) {
  HANDLE go_on = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The worker only waits on an event and calls nothing that would give it a message queue, so the
  // post must fail while the thread is still alive.
  HANDLE t = sorvela::test::spawn([&] { return WaitForSingleObject(go_on, 10000); });
  ASSERT_NE(t, nullptr);
  EXPECT_FALSE(PostThreadMessageW(GetThreadId(t), WM_APP, 0, 0));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_THREAD_ID));
  SetEvent(go_on);
  EXPECT_EQ(sorvela::test::join(t), WAIT_OBJECT_0);
  CloseHandle(go_on);
}

TEST(ThreadQueues, PostingToAnEndedThreadFails) {
  DWORD id = 0;
  HANDLE t = sorvela::test::spawn([&] {
    MSG m;
    // Gives the thread a queue first, so the later failure is due to its end and not to a queue
    // that never existed.
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
    id = GetCurrentThreadId();
    return 0u;
  });
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(sorvela::test::join(t), WAIT_OBJECT_0);
  // Uses the id saved by the worker. The join before it makes sure that the thread has ended.
  EXPECT_FALSE(PostThreadMessageW(id, WM_APP, 0, 0));
}

}  // namespace
