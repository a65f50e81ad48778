/*
 * Tests the message loop that Application::Run drives for a form: when it raises idle and exit
 * handlers, how it takes calls queued to its thread, and how closing the form or a quit message
 * ends it. The idle handlers wait for input themselves, which keeps the loop from spinning.
 * Handlers are registered globally, so the tests remove theirs, mostly through the two
 * subscription types, before the locals they capture go away. The first test depends on running
 * before any window exists.
 */
#include <sorvela/forms/application.h>
#include <sorvela/forms/form.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace sorvela::forms {
namespace {

// Waits as the host's idle handler does: alertably, until there is input.
void WaitForInput() {
  // MWMO_INPUTAVAILABLE makes the wait return for input that is already in the queue but was seen
  // before; without it, such input could leave the loop asleep.
  MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, MWMO_ALERTABLE | MWMO_INPUTAVAILABLE);
}

// Subscribes for the life of the object.
struct IdleSubscription {
  explicit IdleSubscription(Application::Handler handler) : token(Application::AddIdle(std::move(handler))) {}
  ~IdleSubscription() { Application::RemoveIdle(token); }
  Application::Token token;
};
struct ExitSubscription {
  explicit ExitSubscription(Application::Handler handler)
      : token(Application::AddApplicationExit(std::move(handler))) {}
  ~ExitSubscription() { Application::RemoveApplicationExit(token); }
  Application::Token token;
};

// Must run before any window of this process exists (the first test of this program).
TEST(Application, StartupSettingsTakeEffectOnlyBeforeTheFirstWindow) {
  Application::EnableVisualStyles();
  EXPECT_TRUE(Application::VisualStylesEnabled());
  Application::SetCompatibleTextRenderingDefault(true);
  EXPECT_TRUE(Application::CompatibleTextRenderingDefault());
  Application::SetCompatibleTextRenderingDefault(false);
  EXPECT_FALSE(Application::CompatibleTextRenderingDefault());
  Form form("settings");
  Application::SetCompatibleTextRenderingDefault(true);
  EXPECT_FALSE(Application::CompatibleTextRenderingDefault());
}

TEST(Application, ExecutablePathIsTheRunningProgram) {
  const std::filesystem::path path = Application::ExecutablePath();
  EXPECT_TRUE(path.is_absolute()) << path;
  EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
  EXPECT_EQ(path.stem(), "forms_application_test");
}

TEST(Application, RunRaisesIdleWithoutSpinningAndApplicationExitOnceBeforeReturning) {
  Form form("main");
  const DWORD mainThread = GetCurrentThreadId();
  std::atomic<int> idles{0};
  std::atomic<int> removedCalls{0};
  int exits = 0;
  DWORD exitThread = 0;
  bool returned = false;
  bool formOpenAtExit = true;
  // This flag and formOpenAtExit start as true, the value that fails, so the checks also catch an
  // exit handler that was never called.
  bool returnedBeforeExit = true;

  const Application::Token removed = Application::AddIdle([&] { ++removedCalls; });
  Application::RemoveIdle(removed);
  IdleSubscription idle([&] {
    ++idles;
    WaitForInput();
  });
  ExitSubscription exit([&] {
    ++exits;
    exitThread = GetCurrentThreadId();
    returnedBeforeExit = returned;
    formOpenAtExit = form.IsOpen();
  });
  // Closes the form from another thread once the loop has gone idle and stayed there a while.
  std::thread closer([&] {
    while (idles.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    form.Close();
  });
  Application::Run(form);
  returned = true;
  closer.join();

  EXPECT_GE(idles.load(), 1);
  EXPECT_LT(idles.load(), 20) << "the loop raised Idle again and again without new input";
  EXPECT_EQ(removedCalls.load(), 0);
  EXPECT_EQ(exits, 1);
  EXPECT_EQ(exitThread, mainThread);
  EXPECT_FALSE(returnedBeforeExit);
  EXPECT_FALSE(formOpenAtExit);
  EXPECT_FALSE(form.IsOpen());
}

TEST(Application, WithoutIdleHandlersTheLoopStillRunsCallsQueuedToIt) {
  Form form("main");
  HANDLE self = nullptr;
  // GetCurrentThread returns a pseudo-handle that means whichever thread uses it, so in queuer it
  // would name queuer itself. The duplicate is a real handle to this thread and has to be closed.
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  std::thread queuer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    QueueUserAPC([](ULONG_PTR f) { reinterpret_cast<Form *>(f)->Close(); }, self, reinterpret_cast<ULONG_PTR>(&form));
  });
  Application::Run(form);
  queuer.join();
  CloseHandle(self);
  EXPECT_FALSE(form.IsOpen());
}

TEST(Application, HandlersMayUnsubscribeThemselvesOrFailAndAQuitMessageEndsTheLoop) {
  Form form("main");
  int onceCalls = 0;
  int idles = 0;
  Application::Token once = 0;
  once = Application::AddIdle([&] {
    ++onceCalls;
    // Two hard cases in one call: the handler removes itself while it runs, then throws. The loop
    // must go on to later passes and not call it again.
    Application::RemoveIdle(once);
    throw std::runtime_error("a failing handler");
  });
  IdleSubscription idle([&] {
    // Passes 1 and 2 lead to another pass because of the message posted below; pass 3 posts
    // WM_QUIT as well, so the count ends at exactly 3.
    if (++idles == 3) PostQuitMessage(0);
    PostMessageW(form.Handle(), WM_NULL, 0, 0);  // new input, so the next pass comes at once
    WaitForInput();
  });
  Application::Run(form);
  EXPECT_EQ(onceCalls, 1);
  EXPECT_EQ(idles, 3);
  EXPECT_TRUE(form.IsOpen()) << "WM_QUIT ends the loop without closing the form";
}

TEST(Application, ARunInsideAHandlerRunsItsOwnFormAndReturnsToTheOuterLoop) {
  Form outer("outer");
  int innerExits = 0;
  int outerExits = 0;
  bool nested = false;
  IdleSubscription idle([&] {
    if (!nested) {
      // Set before the inner Run, which can raise this same idle handler again; otherwise that
      // pass would open yet another nested form.
      nested = true;
      const auto exit = Application::AddApplicationExit([&] { ++innerExits; });
      Form inner("inner");
      PostMessageW(inner.Handle(), WM_CLOSE, 0, 0);
      Application::Run(inner);
      Application::RemoveApplicationExit(exit);
      EXPECT_TRUE(outer.IsOpen());
      outer.Close();
      return;
    }
    WaitForInput();
  });
  ExitSubscription exit([&] { ++outerExits; });
  Application::Run(outer);
  // The inner Run raises both exit handlers, giving 1 and 1. The inner one is then removed, so the
  // end of the outer Run takes only outerExits to 2.
  EXPECT_EQ(innerExits, 1);
  EXPECT_EQ(outerExits, 2) << "raised once by each Run";
  EXPECT_FALSE(outer.IsOpen());
}

TEST(Form, TitleIsUtf8AndCloseDestroysTheWindow) {
  Form form("Zephan ☎ — ünï");
  ASSERT_TRUE(form.IsOpen());
  EXPECT_EQ(form.Text(), "Zephan ☎ — ünï");
  form.SetText("call=\xF0\x9F\x93\x9E 1");
  EXPECT_EQ(form.Text(), "call=\xF0\x9F\x93\x9E 1");
  // Kept from before the close, to ask the system itself whether that window is gone.
  const HWND hwnd = form.Handle();
  form.Close();
  EXPECT_FALSE(form.IsOpen());
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(form.Text(), "");
}

}  // namespace
}  // namespace sorvela::forms
