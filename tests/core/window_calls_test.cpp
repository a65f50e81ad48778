/*
 * Checks that messages and due timers are dispatched during a nested wait, while a quit request is
 * held back and handed to the outer loop when the wait ends. Each case queues its rounds on the
 * test's own thread and serves each round once. The window procedure logs what arrives in a shared
 * vector, which is compared with the expected order. Whatever the queue holds after the serving
 * object is destroyed must be the expected quit request, or nothing.
 */
#include "core/window_calls.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr UINT kFirst = WM_APP + 1;
constexpr UINT kSecond = WM_APP + 2;
constexpr UINT_PTR kTimerId = 7;

std::vector<UINT> dispatched;  // what the test window received, in order

LRESULT CALLBACK Record(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // A timer set with SetTimer repeats, so it is stopped at its first tick; otherwise a later tick
  // could add a second entry or turn up in the empty-queue check.
  if (message == WM_TIMER && wParam == kTimerId) KillTimer(hwnd, kTimerId);
  if (message == kFirst || message == kSecond || message == WM_TIMER) {
    dispatched.push_back(message);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// One thing queued before a round of the serving: a message to the window, a quit request
// with its code, or a timer of the window that is already due.
struct Queued {
  UINT message;
  int quitCode = 0;
};
constexpr Queued Quit(int code) { return {WM_QUIT, code}; }

struct ServingCase {
  const char *name;
  std::vector<std::vector<Queued>> rounds;  // each queued, then served once
  std::vector<UINT> dispatched;
  std::optional<int> quitAfterwards;  // the request the queue holds once the serving has ended
};

void PrintTo(const ServingCase &c, std::ostream *out) { *out << c.name; }

// In the last case, code 1 is taken in round one, kFirst is still dispatched in round two, and
// code 9 replaces 1 in round three, so one quit with 9 remains.
const ServingCase kCases[] = {
    {"MessagesOnly", {{{kFirst}, {kSecond}}}, {kFirst, kSecond}, std::nullopt},
    {"QuitAmongMessages", {{{kFirst}, Quit(3), {kSecond}}}, {kFirst, kSecond}, 3},
    {"QuitAlone", {{Quit(0)}}, {}, 0},
    {"TimerDueBehindTheQuit", {{Quit(4), {WM_TIMER}}}, {WM_TIMER}, 4},
    {"LaterQuitOfALaterRound", {{Quit(1)}, {{kFirst}}, {Quit(9)}}, {kFirst}, 9},
};

class NestedServingTest : public testing::TestWithParam<ServingCase> {
 protected:
  void SetUp() override {
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = Record;
    windowClass.lpszClassName = SOR_W("NestedServingTest");
    // The class stays registered between cases, so later registrations fail harmlessly; the window
    // check below is what counts.
    RegisterClassW(&windowClass);
    window_ = CreateWindowExW(0, windowClass.lpszClassName, SOR_W(""), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                              nullptr);
    ASSERT_NE(window_, nullptr);
    dispatched.clear();
  }
  void TearDown() override { DestroyWindow(window_); }

  void Queue(const std::vector<Queued> &round) {
    for (const Queued &queued : round) {
      if (queued.message == WM_QUIT) {
        PostQuitMessage(queued.quitCode);
      } else if (queued.message == WM_TIMER) {
        ASSERT_NE(SetTimer(window_, kTimerId, 1, nullptr), 0u);
        Sleep(30);  // due, whatever the timer resolution
      } else {
        ASSERT_TRUE(PostMessageW(window_, queued.message, 0, 0));
      }
    }
  }

  HWND window_ = nullptr;
};

TEST_P(NestedServingTest, ServesEverythingButTheQuitWhichReachesTheLoopOutside) {
  const ServingCase &c = GetParam();
  {
    // The inner scope matters: the quit may reappear only once this object is destroyed.
    NestedMessageServing serving;
    for (const std::vector<Queued> &round : c.rounds) {
      Queue(round);
      serving.DispatchWaiting();
      MSG msg;
      EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) << "nothing is left queued during the wait";
    }
  }
  EXPECT_EQ(dispatched, c.dispatched);
  MSG msg;
  const bool queued = PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE);
  EXPECT_EQ(queued, c.quitAfterwards.has_value());
  if (queued && c.quitAfterwards) {
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, WPARAM(*c.quitAfterwards));
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) << "one quit request, posted once";
  }
}

// The case names become part of the test names, so they must be unique and purely alphanumeric.
INSTANTIATE_TEST_SUITE_P(Queues, NestedServingTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ServingCase> &info) { return std::string(info.param.name); });

}  // namespace
