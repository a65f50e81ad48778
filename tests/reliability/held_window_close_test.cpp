// The user closes the main window of a host whose main thread plug-in code holds, on a desktop
// of the test's own (Xvfb and openbox). The close itself waits in the held main thread's queue;
// the window manager, whose pings go unanswered, marks the window as not responding and offers
// to end its process, and the signal it then sends ends the host with 0 and the line naming
// the stuck call.
#include "desktop_session.h"
#include "fixtures.h"
#include "tests/common/host_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Generous: openbox gives up on its pings after about 6 s, slower on a loaded machine.
constexpr std::chrono::seconds kDesktopBound{60};

std::optional<DesktopWindow> WaitForWindowTitled(const DesktopSession &desktop, const std::string &prefix) {
  for (const Clock::time_point deadline = Clock::now() + kDesktopBound; Clock::now() < deadline;) {
    for (const DesktopWindow &window : desktop.Windows())
      if (window.title.compare(0, prefix.size(), prefix) == 0) return window;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

// What the window manager shows as the window's title, "<title> - [Not Responding]" once it
// has given up on the window.
bool WaitUntilShownNotResponding(const DesktopSession &desktop, const DesktopWindow &window) {
  for (const Clock::time_point deadline = Clock::now() + kDesktopBound; Clock::now() < deadline;) {
    const std::optional<std::string> shown = desktop.Property(window, "_NET_WM_VISIBLE_NAME", "8u");
    if (shown && shown->find("[Not Responding]") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// The window manager's question, which takes the focus from the window it is about.
std::optional<DesktopWindow> WaitForQuestionBeside(const DesktopSession &desktop, const DesktopWindow &window) {
  for (const Clock::time_point deadline = Clock::now() + kDesktopBound; Clock::now() < deadline;) {
    const std::optional<DesktopWindow> active = desktop.ActiveWindow();
    if (active && active->id != window.id) return active;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

TEST(HeldWindowClose, TheWindowManagersEndOfTheProcessEndsTheHostWithZeroAndNamesTheCall) {
  DesktopSession desktop;
  ASSERT_TRUE(desktop.IsUp());
  HostProcess host(HostIn("held_window"), {"call=start"}, ElsewhereDirectory());
  ASSERT_TRUE(host.WaitForLine(
      [](const std::string &line) { return line.find("misbehaving Holding ") != std::string::npos; }, kStartBound))
      << testing::PrintToString(host.Lines());
  const std::optional<DesktopWindow> window = WaitForWindowTitled(desktop, "Zephan - ");
  ASSERT_TRUE(window) << testing::PrintToString(host.Lines());

  ASSERT_TRUE(desktop.Close(*window));
  ASSERT_TRUE(WaitUntilShownNotResponding(desktop, *window)) << "openbox never saw the window as not responding";
  const std::optional<DesktopWindow> question = WaitForQuestionBeside(desktop, *window);
  ASSERT_TRUE(question) << "openbox asked nothing";
  // Its buttons are "Cancel", focused, and "End Process".
  ASSERT_TRUE(desktop.PressKeys({"Right", "Return"}));

  EXPECT_EQ(host.WaitForExit(kExitBound), 0) << testing::PrintToString(host.Lines());
  const std::string said =
      "an exit was requested 5 s ago, but service \"Hang/Stuck\" of plugins/_voicecore.dll holds "
      "the main thread: the host ends now";
  EXPECT_TRUE(host.WaitForLine([&](const std::string &line) { return line.find(said) != std::string::npos; },
                               std::chrono::seconds(1)))
      << testing::PrintToString(host.Lines());
}

}  // namespace
