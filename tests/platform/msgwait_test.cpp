// MsgWaitForMultipleObjects(Ex): result codes, input arriving during the wait, queued calls,
// wake masks and what counts as new input.
#include "tests/common/test_thread.h"
#include "user_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using sorvela::test::make_window;
using sorvela::test::WindowHandler;

constexpr DWORD kBoundMs = 10000;  // turns a hang into a failure

// Every test starts with an empty queue whose content is no longer new.
class MsgWait : public ::testing::Test {
 protected:
  void SetUp() override {
    sorvela::test::drain_queue();
    GetQueueStatus(QS_ALLINPUT);
  }
  void TearDown() override {
    // Every handle in the list is closed here, so a test that adds one must not close it itself.
    for (HANDLE h : handles) CloseHandle(h);
    sorvela::test::drain_queue();
  }
  HANDLE event(bool signalled) {
    handles.push_back(CreateEventW(nullptr, TRUE, signalled, nullptr));
    return handles.back();
  }
  // A mutex whose owner thread ended without releasing it.
  HANDLE abandoned_mutex() {
    HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
    handles.push_back(m);
    // The thread ends right after taking the mutex, which leaves it abandoned. A zero timeout is
    // enough because nobody else holds it yet.
    HANDLE t = sorvela::test::spawn([m] { return WaitForSingleObject(m, 0) == WAIT_OBJECT_0 ? 0u : 1u; });
    EXPECT_EQ(sorvela::test::join(t), WAIT_OBJECT_0);
    return m;
  }
  std::vector<HANDLE> handles;
};

TEST_F(MsgWait, ResultCodes) {
  struct Case {
    std::string name;
    // Called anew for each form, because taking the abandoned mutex clears its mark and a second
    // wait on it would give a different result.
    std::function<std::vector<HANDLE>()> prepare;
    DWORD expected;
  };
  const HANDLE bogus = reinterpret_cast<HANDLE>(0x4321);
  const std::vector<Case> cases = {
      {"lowest signalled index",
       [&] {
         // Two events are signalled, at index 1 and 2, and the lower index must win.
         return std::vector<HANDLE>{event(false), event(true), event(true)};
       },
       1},
      {"nothing signalled", [&] { return std::vector<HANDLE>{event(false)}; }, WAIT_TIMEOUT},
      {"abandoned mutex",
       [&] {
         return std::vector<HANDLE>{event(false), abandoned_mutex()};
       },
       WAIT_ABANDONED_0 + 1},
      {"bogus handle",
       [&] {
         return std::vector<HANDLE>{event(false), bogus};
       },
       WAIT_FAILED},
      {"new input",
       [&] {
         // New input is reported as the number of handles, here 2, one past the last valid index.
         PostMessageW(nullptr, WM_USER, 0, 0);
         return std::vector<HANDLE>{event(false), event(false)};
       },
       2},
      {"a handle before input",
       [&] {
         // A signalled handle takes precedence over waiting input, so the result is index 1 and
         // not the count of 2.
         PostMessageW(nullptr, WM_USER, 0, 0);
         return std::vector<HANDLE>{event(false), event(true)};
       },
       1},
      {"63 handles, the last signalled",
       [&] {
         std::vector<HANDLE> v;
         // Builds 62 idle events and a signalled one, so the result is index 62. The input queue
         // takes one of the 64 places of a wait, which leaves 63 for handles and makes the next
         // case fail.
         for (int i = 0; i < 62; ++i) v.push_back(event(false));
         v.push_back(event(true));
         return v;
       },
       62},
      {"64 handles", [&] { return std::vector<HANDLE>(64, event(true)); }, WAIT_FAILED},
  };
  // Both forms, each on freshly prepared handles and input, since a wait takes what it reports.
  const std::function<DWORD(const std::vector<HANDLE> &)> forms[] = {
      [](const std::vector<HANDLE> &v) {
        // Flags of 0 ask for any one handle, which matches the FALSE passed by the older form
        // below.
        return MsgWaitForMultipleObjectsEx(DWORD(v.size()), v.data(), 0, QS_ALLINPUT, 0);
      },
      [](const std::vector<HANDLE> &v) {
        return MsgWaitForMultipleObjects(DWORD(v.size()), v.data(), FALSE, 0, QS_ALLINPUT);
      },
  };
  for (const Case &c : cases) {
    for (const auto &wait : forms) {
      // Must come before prepare, which may post the very message the wait should find.
      sorvela::test::drain_queue();
      EXPECT_EQ(wait(c.prepare()), c.expected) << c.name;
    }
  }
}

// Input that turns up while the thread waits ends the wait with nCount.
TEST_F(MsgWait, InputArrivingDuringTheWaitReturnsCount) {
  enum class Kind { posted, sent, timer };
  WindowHandler handler = [](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_USER + 1) return 77;
    return std::nullopt;
  };
  HWND w = make_window(&handler);
  ASSERT_NE(w, nullptr);
  // Read here because the same call inside the helper would give the helper's id.
  const DWORD self = GetCurrentThreadId();
  for (Kind kind : {Kind::posted, Kind::sent, Kind::timer}) {
    HANDLE idle = event(false);
    LRESULT reply = 0;
    // Set on the test's thread, since a timer without a window delivers to the thread that created
    // it.
    UINT_PTR timer = kind == Kind::timer ? SetTimer(nullptr, 0, 50, nullptr) : 0;
    HANDLE helper = sorvela::test::spawn([&] {
      // Gives the wait time to begin. If the input came first, it would still be new and the
      // result the same.
      Sleep(50);
      if (kind == Kind::posted) PostThreadMessageW(self, WM_USER, 0, 0);
      if (kind == Kind::sent) reply = SendMessageW(w, WM_USER + 1, 0, 0);
      return 0u;
    });
    ASSERT_NE(helper, nullptr);
    // One handle is passed and never signalled, so 1 can only mean input. A lost wake-up would
    // show as WAIT_TIMEOUT after kBoundMs.
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &idle, kBoundMs, QS_ALLINPUT, 0), 1u) << int(kind);
    sorvela::test::drain_queue();  // lets the sender go on where sent messages wait for a pump
    EXPECT_EQ(sorvela::test::join(helper), WAIT_OBJECT_0);
    if (kind == Kind::sent) {
      EXPECT_EQ(reply, 77);
    }
    if (timer) KillTimer(nullptr, timer);
  }
  DestroyWindow(w);
}

void CALLBACK count_call(ULONG_PTR counter) { ++*reinterpret_cast<int *>(counter); }

// Another thread cannot use the pseudo handle to reach this one, as it would then mean that other
// thread. The caller owns the result, and the tests hand it to handles for closing.
HANDLE own_thread_handle() {
  HANDLE h = nullptr;
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &h, 0, FALSE, DUPLICATE_SAME_ACCESS);
  return h;
}

TEST_F(MsgWait, QueuedCallRunsInsideAnAlertableWait) {
  HANDLE self = own_thread_handle();
  handles.push_back(self);
  HANDLE idle = event(false);
  int calls = 0;
  HANDLE helper = sorvela::test::spawn([&] {
    Sleep(50);
    return QueueUserAPC(count_call, self, reinterpret_cast<ULONG_PTR>(&calls)) ? 0u : 1u;
  });
  ASSERT_NE(helper, nullptr);
  // The call runs on this thread during the wait, which then ends with WAIT_IO_COMPLETION although
  // neither the event nor input arrived.
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &idle, kBoundMs, QS_ALLINPUT, MWMO_ALERTABLE), WAIT_IO_COMPLETION);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(sorvela::test::join(helper), WAIT_OBJECT_0);
}

TEST_F(MsgWait, QueuedCallWaitsOutAWaitThatIsNotAlertable) {
  HANDLE self = own_thread_handle();
  handles.push_back(self);
  HANDLE idle = event(false);
  int calls = 0;
  ASSERT_TRUE(QueueUserAPC(count_call, self, reinterpret_cast<ULONG_PTR>(&calls)));
  // The call is already queued when the wait starts, yet without MWMO_ALERTABLE it must neither
  // run nor end the wait.
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &idle, 100, QS_ALLINPUT, 0), WAIT_TIMEOUT);
  EXPECT_EQ(calls, 0);
  // An alertable sleep of zero length is enough to run the pending call, which shows it was held
  // back and not lost.
  EXPECT_EQ(SleepEx(0, TRUE), WAIT_IO_COMPLETION);
  EXPECT_EQ(calls, 1);
}

TEST_F(MsgWait, WakeMaskSelectsTheKindsOfInput) {
  struct Case {
    DWORD mask;
    DWORD expected;
  };
  // With no handles the count is 0, so a return of 0 means that input was found. A posted message
  // must satisfy the masks that include posts and leave the others to time out.
  for (Case c : {Case{QS_ALLINPUT, 0}, Case{QS_POSTMESSAGE, 0}, Case{QS_ALLPOSTMESSAGE, 0},
                 Case{QS_TIMER, WAIT_TIMEOUT}, Case{QS_SENDMESSAGE, WAIT_TIMEOUT}, Case{QS_INPUT, WAIT_TIMEOUT}}) {
    sorvela::test::drain_queue();
    ASSERT_TRUE(PostMessageW(nullptr, WM_USER, 0, 0));
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 0, c.mask, 0), c.expected) << std::hex << c.mask;
  }
}

// Input already looked at does not end a later wait, unless MWMO_INPUTAVAILABLE asks for any.
TEST_F(MsgWait, InputAlreadySeenIsNotNew) {
  struct Case {
    const char *name;
    std::function<void()> look;
  };
  const std::vector<Case> cases = {
      {"PeekMessageW without removal",
       [] {
         MSG m;
         PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
       }},
      {"GetQueueStatus", [] { GetQueueStatus(QS_ALLINPUT); }},
  };
  for (const Case &c : cases) {
    sorvela::test::drain_queue();
    ASSERT_TRUE(PostMessageW(nullptr, WM_USER, 0, 0));
    c.look();
    // The message is still queued but has been looked at, so only MWMO_INPUTAVAILABLE, which asks
    // about presence and not newness, finds it.
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, 0), WAIT_TIMEOUT) << c.name;
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, MWMO_INPUTAVAILABLE), 0u) << c.name;
    ASSERT_TRUE(PostMessageW(nullptr, WM_USER + 1, 0, 0));
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, 0), 0u) << c.name << ": a later arrival is new";
  }
}

// A wait that reported input leaves it new: the caller is expected to pump it.
TEST_F(MsgWait, AWaitLeavesInputNewUntilTheQueueIsLookedAt) {
  ASSERT_TRUE(PostMessageW(nullptr, WM_USER, 0, 0));
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, 0), 0u);
  // Repeats the wait to show that the first one did not mark the input as seen. Only the peek
  // below does.
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, 0), 0u);
  MSG m;
  PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, 0), WAIT_TIMEOUT);
}

// The host looks the extended wait up at run time, as it would in user32 on Windows.
TEST_F(MsgWait, ExtendedWaitIsFoundInUser32) {
  using Wait = DWORD(WINAPI *)(DWORD, const HANDLE *, DWORD, DWORD, DWORD);
  HMODULE user32 = GetModuleHandleA("user32");
  ASSERT_NE(user32, nullptr);
  // Goes through void * because the looked-up pointer and Wait are different function types.
  auto wait = reinterpret_cast<Wait>(reinterpret_cast<void *>(GetProcAddress(user32, "MsgWaitForMultipleObjectsEx")));
  ASSERT_NE(wait, nullptr);
  // Being alertable changes nothing when no call is queued, so the empty wait simply times out.
  EXPECT_EQ(wait(0, nullptr, 0, QS_ALLINPUT, MWMO_ALERTABLE), WAIT_TIMEOUT);
  ASSERT_TRUE(PostMessageW(nullptr, WM_USER, 0, 0));
  EXPECT_EQ(wait(0, nullptr, 0, QS_ALLINPUT, MWMO_ALERTABLE), 0u);
}

}  // namespace
