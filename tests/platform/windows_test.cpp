// Window classes and windows: creation and destruction messages, the default procedure,
// texts, user data, visibility and bogus handles.
#include "tests/common/test_thread.h"
#include "user_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using sorvela::test::make_window;
using sorvela::test::WindowHandler;
using WideString = std::basic_string<WCHAR>;

// Keeps the recorded sequence to these four messages, so that others sent during creation or
// destruction cannot upset the exact comparisons.
bool is_life_cycle(UINT m) { return m == WM_NCCREATE || m == WM_CREATE || m == WM_DESTROY || m == WM_NCDESTROY; }

TEST(Windows, CreationAndDestructionSendTheirMessagesInOrder) {
  std::vector<UINT> seen;
  LPVOID create_param = nullptr;
  DWORD creating_thread = 0;
  WindowHandler handler = [&](HWND, UINT m, WPARAM, LPARAM l) -> std::optional<LRESULT> {
    if (is_life_cycle(m)) seen.push_back(m);
    // For WM_CREATE, lParam points to a CREATESTRUCTW that is valid only while the message is
    // handled, so the parameter is copied out here.
    if (m == WM_CREATE) {
      create_param = reinterpret_cast<CREATESTRUCTW *>(l)->lpCreateParams;
      creating_thread = GetCurrentThreadId();
    }
    return std::nullopt;
  };
  // Covers a message-only window and a top-level one; both must give the same sequence.
  for (HWND parent : {HWND_MESSAGE, HWND(nullptr)}) {
    seen.clear();
    HWND w = make_window(&handler, parent);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(seen, (std::vector<UINT>{WM_NCCREATE, WM_CREATE}));
    EXPECT_EQ(create_param, &handler);
    EXPECT_EQ(creating_thread, GetCurrentThreadId());
    EXPECT_TRUE(IsWindow(w));
    DWORD pid = 0;
    EXPECT_EQ(GetWindowThreadProcessId(w, &pid), GetCurrentThreadId());
    EXPECT_EQ(pid, GetCurrentProcessId());

    EXPECT_TRUE(DestroyWindow(w));
    EXPECT_EQ(seen, (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}));
    EXPECT_FALSE(IsWindow(w));
    // The handle is already stale here, so a second destruction must report failure.
    EXPECT_FALSE(DestroyWindow(w));
  }
}

TEST(Windows, RefusedCreationGivesNoWindow) {
  struct Case {
    UINT refusing_message;
    LRESULT refusal;
  };
  // The two messages refuse in different ways: WM_NCCREATE by answering FALSE, WM_CREATE by
  // answering -1. After either, the caller gets a null handle and the handler still sees
  // WM_NCDESTROY, where per-window state can be released.
  for (Case c : {Case{WM_NCCREATE, FALSE}, Case{WM_CREATE, -1}}) {
    bool destroyed = false;
    WindowHandler handler = [&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
      if (m == c.refusing_message) return c.refusal;
      if (m == WM_NCDESTROY) destroyed = true;
      return std::nullopt;
    };
    EXPECT_EQ(make_window(&handler), nullptr) << c.refusing_message;
    EXPECT_TRUE(destroyed) << c.refusing_message;
  }
}

TEST(Windows, UnknownClassAndDuplicateRegistrationFail) {
  EXPECT_EQ(CreateWindowExW(0, SOR_W("SorvelaNoSuchClass"), SOR_W(""), 0, 0, 0, 1, 1, HWND_MESSAGE, nullptr,
                            GetModuleHandleW(nullptr), nullptr),
            nullptr);
  // Makes sure the test class is registered first; otherwise the registration below could succeed
  // when this test runs alone.
  ASSERT_NE(sorvela::test::handler_window_class(), nullptr);
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = SOR_W("SorvelaTestWindow");
  EXPECT_EQ(RegisterClassW(&wc), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_CLASS_ALREADY_EXISTS));
}

TEST(Windows, UnregisteredClassCanBeRegisteredAgain) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = SOR_W("SorvelaShortLivedClass");
  ASSERT_NE(RegisterClassW(&wc), 0);
  HWND w = CreateWindowExW(0, wc.lpszClassName, SOR_W(""), 0, 0, 0, 1, 1, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(UnregisterClassW(wc.lpszClassName, wc.hInstance));  // a window still uses it
  // Removes the last window of the class, which is what lets the next UnregisterClassW succeed.
  DestroyWindow(w);
  EXPECT_TRUE(UnregisterClassW(wc.lpszClassName, wc.hInstance));
  EXPECT_NE(RegisterClassW(&wc), 0);
  EXPECT_TRUE(UnregisterClassW(wc.lpszClassName, wc.hInstance));
}

TEST(Windows, CloseThroughTheDefaultProcedureDestroysTheWindow) {
  bool destroyed = false;
  WindowHandler handler = [&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_DESTROY) destroyed = true;
    return std::nullopt;
  };
  HWND w = make_window(&handler);
  ASSERT_NE(w, nullptr);
  // The handler leaves WM_CLOSE to the default procedure, which destroys the window. SendMessageW
  // returns only after that, so the checks below need no message loop.
  SendMessageW(w, WM_CLOSE, 0, 0);
  EXPECT_TRUE(destroyed);
  EXPECT_FALSE(IsWindow(w));
}

TEST(Windows, TextIsSetAtCreationAndThroughTheDefaultProcedure) {
  WindowHandler handler;
  HWND w = make_window(&handler, HWND_MESSAGE, SOR_W("first title"));
  ASSERT_NE(w, nullptr);
  WCHAR buffer[64];
  // The returned length leaves out the terminator: "first title" has 11 characters.
  EXPECT_EQ(GetWindowTextW(w, buffer, 64), 11);
  EXPECT_EQ(WideString(buffer), WideString(SOR_W("first title")));

  EXPECT_TRUE(SetWindowTextW(w, SOR_W("second")));
  EXPECT_EQ(GetWindowTextLengthW(w), 6);
  EXPECT_EQ(SendMessageW(w, WM_GETTEXTLENGTH, 0, 0), 6);

  // A short buffer gets what fits and the terminator.
  struct Case {
    int capacity;
    const WCHAR *expected;
  };
  // The capacity counts the terminator. With 4, three characters fit and the answer is 3 ("sec");
  // with 1, only the terminator fits and the answer is 0; 7 is the smallest capacity that holds
  // all six characters of "second".
  for (Case c : {Case{1, SOR_W("")}, Case{4, SOR_W("sec")}, Case{7, SOR_W("second")}, Case{64, SOR_W("second")}}) {
    // Overwrites the previous round's text, so that leftovers cannot pass for a correct result or
    // hide a missing terminator.
    std::fill(std::begin(buffer), std::end(buffer), WCHAR('#'));
    const WideString expected(c.expected);
    EXPECT_EQ(SendMessageW(w, WM_GETTEXT, WPARAM(c.capacity), reinterpret_cast<LPARAM>(buffer)),
              LRESULT(expected.size()));
    EXPECT_EQ(WideString(buffer), expected) << c.capacity;
  }
  EXPECT_TRUE(SendMessageW(w, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(SOR_W("third"))));
  EXPECT_EQ(GetWindowTextW(w, buffer, 64), 5);
  DestroyWindow(w);
}

TEST(Windows, TextOfAnotherThreadsWindowIsReadThroughItsThread) {
  WindowHandler handler;
  HWND w = make_window(&handler, HWND_MESSAGE, SOR_W("owned here"));
  ASSERT_NE(w, nullptr);
  int length = -1;
  WideString text;
  HANDLE reader = sorvela::test::spawn([&] {
    WCHAR buffer[32];
    length = GetWindowTextW(w, buffer, 32);
    text = buffer;
    return 0u;
  });
  ASSERT_NE(reader, nullptr);
  // The reader's GetWindowTextW needs this thread to answer a message for its window. A plain wait
  // here would leave both threads waiting for each other, so messages are pumped until the reader
  // ends.
  EXPECT_TRUE(sorvela::test::pump_until_signalled(reader));
  CloseHandle(reader);
  EXPECT_EQ(length, 10);
  EXPECT_EQ(text, WideString(SOR_W("owned here")));
  DestroyWindow(w);
}

TEST(Windows, OnlyTheOwnerThreadDestroysAWindow) {
  WindowHandler handler;
  HWND w = make_window(&handler);
  ASSERT_NE(w, nullptr);
  // Both results start at values the test does not expect, so a thread that never ran would fail
  // the checks.
  BOOL destroyed = TRUE;
  DWORD error = 0;
  HANDLE other = sorvela::test::spawn([&] {
    destroyed = DestroyWindow(w);
    // The last error is kept per thread, so it has to be read on the thread whose call failed.
    error = GetLastError();
    return 0u;
  });
  ASSERT_NE(other, nullptr);
  EXPECT_TRUE(sorvela::test::pump_until_signalled(other));
  CloseHandle(other);
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(error, DWORD(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(IsWindow(w));
  EXPECT_TRUE(DestroyWindow(w));
}

TEST(Windows, UserDataKeepsWhatWasStored) {
  WindowHandler handler;
  HWND w = make_window(&handler);
  ASSERT_NE(w, nullptr);
  const LONG_PTR original = GetWindowLongPtrW(w, GWLP_USERDATA);
  // The user data of a window from `make_window` holds the handler's address, which is why the
  // test saves this value before overwriting it.
  EXPECT_EQ(original, reinterpret_cast<LONG_PTR>(&handler));
  EXPECT_EQ(SetWindowLongPtrW(w, GWLP_USERDATA, 0x1234), original);
  EXPECT_EQ(GetWindowLongPtrW(w, GWLP_USERDATA), 0x1234);
  // Puts the handler's address back before DestroyWindow sends its messages to the window.
  SetWindowLongPtrW(w, GWLP_USERDATA, original);
  DestroyWindow(w);
}

TEST(Windows, ShowWindowReportsThePreviousVisibility) {
  WindowHandler handler;
  // A null parent gives a top-level window; the default message-only kind is never visible.
  HWND w = make_window(&handler, nullptr);
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(IsWindowVisible(w));
  // The result is the earlier visibility, not success: FALSE here means the window was hidden
  // before the call.
  EXPECT_FALSE(ShowWindow(w, SW_SHOW));
  EXPECT_TRUE(IsWindowVisible(w));
  EXPECT_TRUE(ShowWindow(w, SW_HIDE));
  EXPECT_FALSE(IsWindowVisible(w));
  DestroyWindow(w);
}

TEST(Windows, BogusAndStaleHandlesFailCleanly) {
  WindowHandler handler;
  HWND stale = make_window(&handler);
  ASSERT_NE(stale, nullptr);
  DestroyWindow(stale);
  // One handle was valid until its window was destroyed; the other two are made-up values. Each
  // call must report failure through its own result, such as 0 from SendMessageW and SetTimer.
  for (HWND h : {stale, HWND(reinterpret_cast<void *>(0x7654321)), HWND(reinterpret_cast<void *>(-5))}) {
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(SendMessageW(h, WM_USER, 0, 0), 0);
    EXPECT_FALSE(PostMessageW(h, WM_USER, 0, 0));
    // Read straight after PostMessageW, before another call can replace the error.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_EQ(GetWindowThreadProcessId(h, nullptr), 0u);
    EXPECT_FALSE(DestroyWindow(h));
    EXPECT_EQ(SetTimer(h, 1, 10, nullptr), 0u);
  }
}

}  // namespace
