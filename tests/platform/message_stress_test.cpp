// Many threads posting and sending to one receiver at once: nothing lost, posts of one thread
// arrive in order, every send gets its own reply.
#include "tests/common/test_thread.h"
#include "user_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

TEST(MessageStress, ManyThreadsPostAndSendToOneReceiver) {
  constexpr int kThreads = 8;
  constexpr int kPosts = 300;
  constexpr int kSendEvery = 3;
  // With 300 posts and a send at i = 0, 3, ..., 297, each thread sends 100 times. Eight threads
  // make 2400 posts and 800 sends.
  constexpr int kSendsPerThread = kPosts / kSendEvery;
  std::vector<int> next_seq(kThreads, 0);
  // Plain ints suffice because a window procedure runs on the thread that made the window, here
  // the test's own. The workers touch only failures, which is atomic.
  int posts = 0, sends = 0, out_of_order = 0;
  sorvela::test::WindowHandler handler = [&](HWND, UINT m, WPARAM w, LPARAM l) -> std::optional<LRESULT> {
    if (m == WM_USER) {
      if (l != next_seq[w]) ++out_of_order;
      // Continues from the number received, so one gap counts once instead of spoiling the rest of
      // the sequence.
      next_seq[w] = int(l) + 1;
      ++posts;
      return 0;
    }
    if (m == WM_USER + 1) {
      ++sends;
      return LRESULT(w ^ 0x5A5Au);
    }
    return std::nullopt;
  };
  HWND w = sorvela::test::make_window(&handler);
  ASSERT_NE(w, nullptr);
  HANDLE start = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> failures{0};
  std::vector<HANDLE> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.push_back(sorvela::test::spawn([&, t] {
      WaitForSingleObject(start, 10000);
      for (int i = 0; i < kPosts; ++i) {
        if (!PostMessageW(w, WM_USER, WPARAM(t), LPARAM(i))) ++failures;
        if (i % kSendEvery == 0) {
          // Differs for each thread and step, so a reply meant for another sender is noticed: t =
          // 2, i = 3 gives 200003.
          const WPARAM v = WPARAM(t * 100000 + i);
          if (SendMessageW(w, WM_USER + 1, v, 0) != LRESULT(v ^ 0x5A5Au)) ++failures;
        }
      }
      return 0u;
    }));
    ASSERT_NE(threads.back(), nullptr);
  }
  SetEvent(start);
  // Pumping must come before the joins, since each sender blocks in SendMessageW until this thread
  // handles its message.
  EXPECT_TRUE(sorvela::test::pump_until(
      [&] { return posts == kThreads * kPosts && sends == kThreads * kSendsPerThread; }, 60000));
  for (HANDLE t : threads) EXPECT_EQ(sorvela::test::join(t, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(out_of_order, 0);
  EXPECT_EQ(posts, kThreads * kPosts);
  EXPECT_EQ(sends, kThreads * kSendsPerThread);
  DestroyWindow(w);
  CloseHandle(start);
}

}  // namespace
