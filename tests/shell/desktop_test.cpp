// The host on a Linux desktop, as a user meets it: the main window appears with the module's
// title and is drawn (without GL unless the user names a renderer), a module fills it with GTK
// widgets of its own, the window manager's close ends the host in order with exit code 0, a
// start-up failure is a dialog named after the executable that holds the start until it is
// closed, a worker's call to the main thread is served while the window or a dialog is up (also
// a dialog shown from inside a GLib callback), and an idle host with its window open does not
// wake its main thread. Without a display, or with one GTK cannot open, the host runs headless
// as before.
#include "desktop_session.h"
#include "wayland_session.h"
#include "fixtures.h"
#include "tests/common/host_process.h"
#include "sample_traces.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Generous: a window appears within a second natively, the sanitizer legs take longer.
constexpr std::chrono::seconds kWindowBound{60};
constexpr char kReadyTitle[] = "Zephan - 0 command line(s) - ready";
constexpr char kCaption[] = "zephan";  // the executable's file name

size_t LinesStartingWith(const std::vector<std::string> &lines, const std::string &prefix) {
  size_t found = 0;
  for (const std::string &line : lines)
    if (line.compare(0, prefix.size(), prefix) == 0) ++found;
  return found;
}

bool HasLine(const std::vector<std::string> &lines, const std::string &prefix) {
  return LinesStartingWith(lines, prefix) > 0;
}

// The forms layer decides between desktop and headless once, and says so on the debug channel.
constexpr char kDecision[] = "Forms: ";

// Voluntary context switches of the process's main thread: each is one wake-up from a sleep.
long MainThreadWakeUps(unsigned long pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/status");
  const std::string key = "voluntary_ctxt_switches:";
  for (std::string line; std::getline(status, line);)
    if (line.compare(0, key.size(), key) == 0) return std::stol(line.substr(key.size()));
  return -1;
}

// Whether the process has a GL driver loaded: the vendor libraries of the GL dispatcher
// (libGLX_mesa, libEGL_nvidia, ...) or a Mesa driver (swrast_dri.so, ...).
bool HasGlDriver(unsigned long pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);)
    for (const char *library : {"/libGLX_", "/libEGL_", "_dri.so"})
      if (line.find(library) != std::string::npos) return true;
  return false;
}

// What GLib's log writes for a toolkit's message: "Gsk-Message: ...", "(zephan:42): Gtk-WARNING **: ...".
std::vector<std::string> ToolkitMessages(const std::vector<std::string> &lines) {
  static const std::regex message(R"(^(\(\S+:\d+\): )?[A-Z][A-Za-z]*-(Message|WARNING|CRITICAL|INFO|DEBUG)\b)");
  std::vector<std::string> found;
  for (const std::string &line : lines)
    if (std::regex_search(line, message)) found.push_back(line);
  return found;
}

// The value of `key` in the installed desktop entry, the one a desktop matches windows with.
std::string DesktopEntryValue(const std::string &key) {
  std::ifstream entry(SORVELA_DESKTOP_ENTRY);
  for (std::string line; std::getline(entry, line);)
    if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
  return {};
}

// The first image of a window's _NET_WM_ICON as xprop prints it ("_NET_WM_ICON = 16, 16, <ARGB>, ..."):
// its width and the share of its pixels that are opaque and clearly blue, the icon's face.
struct WindowIcon {
  long width = 0;
  long height = 0;
  double blueShare = 0;
};

std::optional<WindowIcon> ParseWindowIcon(const std::string &property) {
  const size_t equals = property.find('=');
  if (equals == std::string::npos) return std::nullopt;
  std::istringstream values(property.substr(equals + 1));
  std::vector<unsigned long> numbers;
  for (std::string value; std::getline(values, value, ',');) numbers.push_back(std::stoul(value));
  if (numbers.size() < 2) return std::nullopt;
  WindowIcon icon{static_cast<long>(numbers[0]), static_cast<long>(numbers[1])};
  const size_t pixels = static_cast<size_t>(icon.width * icon.height);
  if (pixels == 0 || numbers.size() < 2 + pixels) return std::nullopt;
  size_t blue = 0;
  for (size_t i = 2; i < 2 + pixels; ++i) {
    const unsigned long argb = numbers[i];
    const long a = (argb >> 24) & 0xff, r = (argb >> 16) & 0xff, b = argb & 0xff;
    if (a > 200 && b > r + 60) ++blue;
  }
  icon.blueShare = static_cast<double>(blue) / static_cast<double>(pixels);
  return icon;
}

// The host ended with 0 after the application's exit handlers and then the shutdown that
// stops the workers.
void ExpectEndedInOrder(HostProcess &host) {
  ASSERT_EQ(host.WaitForExit(kExitBound), 0) << testing::PrintToString(host.Lines());
  const std::vector<SampleTraceLine> traces = ParseSampleTraces(host.Lines());
  const int exitHandler = IndexOf(traces, "shellpanel", "ApplicationExit");
  const int workerStopped = IndexOf(traces, "voicecore", "WorkerStopped");
  ASSERT_GE(exitHandler, 0) << testing::PrintToString(host.Lines());
  ASSERT_GE(workerStopped, 0) << testing::PrintToString(host.Lines());
  EXPECT_LT(exitHandler, workerStopped);
}

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(desktop_.IsUp()); }

  // A screenshot of `window` once `wanted` holds for it, or the last one taken when it never
  // does. A window is listed as soon as it is mapped, a moment before its first frame is drawn.
  std::optional<Screenshot> CaptureWhen(const DesktopWindow &window,
                                        const std::function<bool(const Screenshot &)> &wanted) {
    std::optional<Screenshot> shot;
    for (const Clock::time_point deadline = Clock::now() + kWindowBound; Clock::now() < deadline;) {
      shot = desktop_.Capture(window);
      if (shot && wanted(*shot)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return shot;
  }

  // The window shows something: GTK's themes are light, an undrawn window black.
  void ExpectDrawn(const DesktopWindow &window) {
    const std::optional<Screenshot> shot =
        CaptureWhen(window, [](const Screenshot &shot) { return shot.DarkShare() < 0.5; });
    ASSERT_TRUE(shot) << "no screenshot of " << window.title;
    EXPECT_GT(shot->width, 50);
    EXPECT_GT(shot->height, 20);
    EXPECT_LT(shot->DarkShare(), 0.5) << window.title << " is mostly black";
  }

  DesktopSession desktop_;
};

TEST_F(DesktopTest, TheMainWindowShowsTheModulesTitleAndItsCloseEndsTheHostInOrder) {
  HostProcess host(HostIn("full"), {}, ElsewhereDirectory());
  const std::optional<DesktopWindow> window = desktop_.WaitForWindow(kReadyTitle, kWindowBound);
  ASSERT_TRUE(window) << testing::PrintToString(host.Lines());
  ExpectDrawn(*window);

  ASSERT_TRUE(desktop_.Close(*window));
  ExpectEndedInOrder(host);
  const std::vector<std::string> lines = host.Lines();
  EXPECT_TRUE(HasLine(lines, "Forms: desktop: GTK 4")) << testing::PrintToString(lines);
  EXPECT_EQ(LinesStartingWith(lines, kDecision), 1u) << testing::PrintToString(lines);
  EXPECT_TRUE(MessageBoxLines(lines).empty());
  for (const DesktopWindow &left : desktop_.Windows()) EXPECT_NE(left.title, kReadyTitle);
}

// The main-window module draws its status line itself, through the window's paint as it does
// on Windows: dark text on the light window near its top left, and nothing else in it.
TEST_F(DesktopTest, TheMainWindowShowsTheStatusLineItsModuleDraws) {
  HostProcess host(HostIn("full"), {}, ElsewhereDirectory());
  const std::optional<DesktopWindow> window = desktop_.WaitForWindow(kReadyTitle, kWindowBound);
  ASSERT_TRUE(window) << testing::PrintToString(host.Lines());
  // Ink: pixels of the text colour, counted in the line's band and below it.
  const auto ink = [](const Screenshot &shot, int top, int bottom) {
    size_t dark = 0;
    for (int y = top; y < bottom; ++y)
      for (int x = 0; x < shot.width / 2; ++x) {
        const uint8_t *pixel =
            &shot.rgb[(static_cast<size_t>(y) * static_cast<size_t>(shot.width) + static_cast<size_t>(x)) * 3];
        if (pixel[0] < 100 && pixel[1] < 100 && pixel[2] < 100) ++dark;
      }
    return dark;
  };
  // An undrawn window is black, which is ink everywhere: wait for the light, drawn one.
  const std::optional<Screenshot> shot =
      CaptureWhen(*window, [&](const Screenshot &s) { return s.DarkShare() < 0.5 && ink(s, 0, s.height / 8) > 100; });
  ASSERT_TRUE(shot) << "no screenshot of the window";
  EXPECT_LT(shot->DarkShare(), 0.5);
  EXPECT_GT(ink(*shot, 0, shot->height / 8), 100u) << "no status line near the top of the window";
  EXPECT_EQ(ink(*shot, shot->height / 4, shot->height), 0u) << "the window shows more than its status line";
  host.Signal(SIGTERM);
  EXPECT_EQ(host.WaitForExit(kExitBound), 0);
}

// A desktop ties a window to its launcher, its dock entry and its icon by WM_CLASS, which must
// name the desktop entry; the window carries the icon itself, also run from the build tree.
TEST_F(DesktopTest, TheMainWindowSaysItIsZephanAndCarriesTheApplicationIcon) {
  HostProcess host(HostIn("full"), {}, ElsewhereDirectory());
  const std::optional<DesktopWindow> window = desktop_.WaitForWindow(kReadyTitle, kWindowBound);
  ASSERT_TRUE(window) << testing::PrintToString(host.Lines());
  const std::string wmClass = DesktopEntryValue("StartupWMClass");
  ASSERT_EQ(wmClass, "zephan");
  EXPECT_EQ(desktop_.Property(*window, "WM_CLASS", "8s"), "WM_CLASS = \"" + wmClass + "\", \"" + wmClass + "\"\n");

  const std::optional<std::string> property = desktop_.Property(*window, "_NET_WM_ICON", "32c");
  ASSERT_TRUE(property) << "the window carries no icon";
  const std::optional<WindowIcon> icon = ParseWindowIcon(*property);
  ASSERT_TRUE(icon) << property->substr(0, 200);
  EXPECT_GE(icon->width, 16);
  EXPECT_EQ(icon->width, icon->height);
  // The application icon is about two thirds blue; GTK's stand-in for a missing one, under a third.
  EXPECT_GT(icon->blueShare, 0.5) << "not the application icon: " << icon->width << "x" << icon->height;
  host.Signal(SIGTERM);
  EXPECT_EQ(host.WaitForExit(kExitBound), 0);
}

// A plain start and a start that fails with a box before any window is up say nothing of the
// toolkit's on standard error; a toolkit message about a real problem still gets there.
TEST_F(DesktopTest, NeitherAPlainStartNorAnEarlyErrorBoxPutsToolkitMessagesOnStandardError) {
  struct Case {
    const char *fixture;
    const char *window;
  };
  for (const Case &c : {Case{"full", kReadyTitle}, Case{"no_voicecore", kCaption}}) {
    SCOPED_TRACE(c.fixture);
    HostProcess host(HostIn(c.fixture), {}, ElsewhereDirectory());
    const std::optional<DesktopWindow> window = desktop_.WaitForWindow(c.window, kWindowBound);
    ASSERT_TRUE(window) << testing::PrintToString(host.Lines());
    ExpectDrawn(*window);
    ASSERT_TRUE(desktop_.Close(*window));
    ASSERT_EQ(host.WaitForExit(kExitBound), 0) << testing::PrintToString(host.Lines());
    EXPECT_EQ(ToolkitMessages(host.Lines()), std::vector<std::string>{});
  }
}

TEST_F(DesktopTest, AToolkitMessageAboutARealProblemStillReachesStandardError) {
  setenv("GSK_RENDERER", "no-such-renderer", 1);
  HostProcess host(HostIn("full"), {}, ElsewhereDirectory());
  unsetenv("GSK_RENDERER");
  const std::optional<DesktopWindow> window = desktop_.WaitForWindow(kReadyTitle, kWindowBound);
  ASSERT_TRUE(window) << testing::PrintToString(host.Lines());
  host.Signal(SIGTERM);
  ASSERT_EQ(host.WaitForExit(kExitBound), 0);
  const std::vector<std::string> messages = ToolkitMessages(host.Lines());
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string &line) {
    return line.find("no-such-renderer") != std::string::npos;
  })) << testing::PrintToString(host.Lines());
}

// Opening GL costs a start more than everything else, and plain forms do not need it; a user
// who names a renderer gets it.
TEST_F(DesktopTest, TheWindowIsDrawnWithoutGlUnlessTheUserNamesARenderer) {
  for (const char *renderer : {static_cast<const char *>(nullptr), "gl"}) {
    SCOPED_TRACE(renderer ? renderer : "no renderer named");
    if (renderer)
      setenv("GSK_RENDERER", renderer, 1);
    else
      unsetenv("GSK_RENDERER");
    HostProcess host(HostIn("full"), {}, ElsewhereDirectory());
    const std::optional<DesktopWindow> window = desktop_.WaitForWindow(kReadyTitle, kWindowBound);
    ASSERT_TRUE(window) << testing::PrintToString(host.Lines());
    ExpectDrawn(*window);
    EXPECT_EQ(HasGlDriver(host.ProcessId()), renderer != nullptr);
    host.Signal(SIGTERM);
    EXPECT_EQ(host.WaitForExit(kExitBound), 0);
  }
  unsetenv("GSK_RENDERER");
}

TEST_F(DesktopTest, AModuleFillsTheMainWindowWithGtkWidgetsOfItsOwn) {
  HostProcess host(HostIn("widgets"), {}, ElsewhereDirectory());
  const std::optional<DesktopWindow> window = desktop_.WaitForWindow("Widget panel", kWindowBound);
  ASSERT_TRUE(window) << testing::PrintToString(host.Lines());
  const std::vector<SampleTraceLine> traces = ParseSampleTraces(host.Lines());
  const int load = IndexOf(traces, "shellpanel", "mLoad");
  ASSERT_GE(load, 0);
  EXPECT_EQ(traces[load].detail, "native=1") << "the form has its GtkWindow by the module's mLoad";
  // The module's swatch (#2A9D4F) covers the window but for its title bar.
  const auto swatch = [](const Screenshot &shot) { return shot.ShareNear(0x2a, 0x9d, 0x4f); };
  const std::optional<Screenshot> shot = CaptureWhen(*window, [&](const Screenshot &s) { return swatch(s) > 0.5; });
  ASSERT_TRUE(shot) << "no screenshot of the window";
  EXPECT_GT(swatch(*shot), 0.5);

  ASSERT_TRUE(desktop_.Close(*window));
  EXPECT_EQ(host.WaitForExit(kExitBound), 0) << testing::PrintToString(host.Lines());
}

TEST_F(DesktopTest, AnIdleHostWithItsWindowOpenDoesNotWakeItsMainThread) {
  HostProcess host(HostIn("full"), {}, ElsewhereDirectory());
  ASSERT_TRUE(desktop_.WaitForWindow(kReadyTitle, kWindowBound)) << testing::PrintToString(host.Lines());
  // Start-up and the window manager's first talk with the new window settle first.
  long before = MainThreadWakeUps(host.ProcessId());
  for (const Clock::time_point deadline = Clock::now() + kWindowBound; Clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long now = MainThreadWakeUps(host.ProcessId());
    if (now == before) break;
    before = now;
  }
  ASSERT_GE(before, 0);
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const long after = MainThreadWakeUps(host.ProcessId());
  EXPECT_EQ(after - before, 0) << "wake-ups of the main thread in 5 s of idling with the window open";
  host.Signal(SIGTERM);
  EXPECT_EQ(host.WaitForExit(kExitBound), 0);
}

TEST_F(DesktopTest, WithoutTheTelephonyPluginADialogNamedAfterTheExecutableHoldsTheStartUntilClosed) {
  HostProcess host(HostIn("no_voicecore"), {}, ElsewhereDirectory());
  const std::optional<DesktopWindow> dialog = desktop_.WaitForWindow(kCaption, kWindowBound);
  ASSERT_TRUE(dialog) << testing::PrintToString(host.Lines());
  ExpectDrawn(*dialog);
  EXPECT_FALSE(host.WaitForExit(std::chrono::milliseconds(0))) << "the start went on under the dialog";
  // The line on standard error is written for every message box.
  const std::vector<std::string> boxes = MessageBoxLines(host.Lines());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("_voicecore.dll"), std::string::npos) << boxes[0];

  ASSERT_TRUE(desktop_.Close(*dialog));
  ASSERT_EQ(host.WaitForExit(kExitBound), 0);
  const std::vector<SampleTraceLine> traces = ParseSampleTraces(host.Lines());
  EXPECT_EQ(IndexOf(traces, "shellpanel", "mLoad"), -1) << "no module is loaded after the failure";
}

// The probe's FIFO in its fixture folder, opened for writing once the worker listens.
class ProbeChannel {
 public:
  explicit ProbeChannel(const std::string &folder) : path_(folder + "/probe.fifo") {
    unlink(path_.c_str());
    EXPECT_EQ(mkfifo(path_.c_str(), 0600), 0);
  }
  ~ProbeChannel() {
    Close();
    unlink(path_.c_str());
  }
  // Without a reader an open for writing fails with ENXIO: try until the worker listens.
  bool Open(std::chrono::milliseconds limit) {
    for (const Clock::time_point deadline = Clock::now() + limit; fd_ < 0 && Clock::now() < deadline;) {
      fd_ = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return fd_ >= 0;
  }
  bool Ask(const std::string &tag) {
    const std::string line = tag + "\n";
    return write(fd_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// The probe's worker has its answer to the call tagged `tag`.
bool Answered(HostProcess &host, const std::string &tag) {
  return host.WaitForLine(
      [&](const std::string &line) {
        return IsTrace(line, "Probe", "Answered") && line.find("tag=" + tag + " result=7") != std::string::npos;
      },
      kWindowBound);
}

// The call tagged `tag` ran on the main thread, the one that loads the telephony plug-in.
bool ServedOnMainThread(HostProcess &host, const std::string &tag) {
  const std::vector<SampleTraceLine> traces = ParseSampleTraces(host.Lines());
  const int mainThreadTrace = IndexOf(traces, "voicecore", "Load");
  for (const SampleTraceLine &trace : traces)
    if (trace.source == "Probe" && trace.event == "Served" && trace.detail == "tag=" + tag)
      return mainThreadTrace >= 0 && trace.tid == traces[mainThreadTrace].tid;
  return false;
}

TEST_F(DesktopTest, AWorkersCallToTheMainThreadIsServedWhileADialogIsUpAndWhileTheWindowIsOpen) {
  const std::string host_path = HostIn("desktop_probe");
  ProbeChannel probe(host_path.substr(0, host_path.rfind('/')));
  HostProcess host(host_path, {}, ElsewhereDirectory());
  ASSERT_TRUE(probe.Open(kWindowBound)) << testing::PrintToString(host.Lines());

  // Telecopy.dll fails in its mLoad: its message box is up while the load waits for it.
  const std::optional<DesktopWindow> dialog = desktop_.WaitForWindow(kCaption, kWindowBound);
  ASSERT_TRUE(dialog) << testing::PrintToString(host.Lines());
  ASSERT_TRUE(probe.Ask("dialog"));
  ASSERT_TRUE(Answered(host, "dialog")) << testing::PrintToString(host.Lines());
  EXPECT_TRUE(ServedOnMainThread(host, "dialog"));
  EXPECT_TRUE(desktop_.WaitForWindow(kCaption, std::chrono::milliseconds(0))) << "served after the dialog closed";
  ASSERT_TRUE(desktop_.Close(*dialog));

  const std::optional<DesktopWindow> window = desktop_.WaitForWindow(kReadyTitle, kWindowBound);
  ASSERT_TRUE(window) << testing::PrintToString(host.Lines());
  ASSERT_TRUE(probe.Ask("window"));
  ASSERT_TRUE(Answered(host, "window")) << testing::PrintToString(host.Lines());
  EXPECT_TRUE(ServedOnMainThread(host, "window"));

  probe.Close();
  ASSERT_TRUE(host.WaitForLine([](const std::string &line) { return IsTrace(line, "Probe", "Done"); }, kWindowBound));
  ASSERT_TRUE(desktop_.Close(*window));
  EXPECT_EQ(host.WaitForExit(kExitBound), 0);
}

// A message box shown from inside a GLib callback runs its loop nested in GLib's dispatch: the
// dialog is still drawn and closed, the main thread still serves a worker, and the callback
// goes on once the box is closed.
TEST_F(DesktopTest, AMessageBoxFromAGtkCallbackServesTheDesktopAndTheMainThreadUntilClosed) {
  const std::string host_path = HostIn("dialog_from_gtk");
  ProbeChannel probe(host_path.substr(0, host_path.rfind('/')));
  HostProcess host(host_path, {}, ElsewhereDirectory());
  ASSERT_TRUE(probe.Open(kWindowBound)) << testing::PrintToString(host.Lines());

  const std::optional<DesktopWindow> dialog = desktop_.WaitForWindow("Dialog from GTK", kWindowBound);
  ASSERT_TRUE(dialog) << testing::PrintToString(host.Lines());
  ExpectDrawn(*dialog);
  ASSERT_TRUE(probe.Ask("nested"));
  ASSERT_TRUE(Answered(host, "nested")) << testing::PrintToString(host.Lines());
  EXPECT_TRUE(ServedOnMainThread(host, "nested"));
  EXPECT_EQ(IndexOf(ParseSampleTraces(host.Lines()), "shellpanel", "Answered"), -1) << "the box returned early";

  ASSERT_TRUE(desktop_.Close(*dialog));
  const std::optional<DesktopWindow> window = desktop_.WaitForWindow("Dialog panel - answered", kWindowBound);
  ASSERT_TRUE(window) << testing::PrintToString(host.Lines());
  probe.Close();
  ASSERT_TRUE(host.WaitForLine([](const std::string &line) { return IsTrace(line, "Probe", "Done"); }, kWindowBound));
  ASSERT_TRUE(desktop_.Close(*window));
  EXPECT_EQ(host.WaitForExit(kExitBound), 0) << testing::PrintToString(host.Lines());
}

// Whatever takes the display away from under the host (the end of a session, a crashed server,
// xkill), the host ends as a close ends it.
TEST(DisplayLossTest, LosingTheDisplayOrTheWindowEndsTheHostInOrderWithZero) {
  struct Case {
    const char *what;
    std::function<bool(DesktopSession &, const DesktopWindow &)> end;
    const char *said;
  };
  const Case cases[] = {
      {"the X server ends",
       [](DesktopSession &desktop, const DesktopWindow &) {
         desktop.EndServer();
         return true;
       },
       "Forms: the display is gone"},
      {"xkill", [](DesktopSession &desktop, const DesktopWindow &window) { return desktop.Kill(window); },
       "Forms: the display is gone"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DesktopSession desktop;
    ASSERT_TRUE(desktop.IsUp());
    HostProcess host(HostIn("full"), {}, ElsewhereDirectory());
    const std::optional<DesktopWindow> window = desktop.WaitForWindow(kReadyTitle, kWindowBound);
    ASSERT_TRUE(window) << testing::PrintToString(host.Lines());
    // A user's window, shown and idle (what GTK is still sending while it starts up is not covered).
    ASSERT_TRUE(host.WaitForLine([](const std::string &line) { return IsTrace(line, "shellpanel", "FirstIdle"); },
                                 kWindowBound));
    ASSERT_TRUE(c.end(desktop, *window));
    ExpectEndedInOrder(host);
    EXPECT_TRUE(HasLine(host.Lines(), c.said)) << testing::PrintToString(host.Lines());
  }
}

// Another client destroying the main window (a script, a tool given its id) meets GTK still
// sending requests about it in some runs: several hosts at once, each window destroyed as soon
// as it is up.
TEST(DisplayLossTest, AMainWindowDestroyedByAnotherClientEndsItsHostInOrderWithZero) {
  constexpr size_t kHosts = 10;
  DesktopSession desktop;
  ASSERT_TRUE(desktop.IsUp());
  std::vector<std::unique_ptr<HostProcess>> hosts;
  for (size_t i = 0; i < kHosts; ++i)
    hosts.push_back(std::make_unique<HostProcess>(HostIn("full"), std::vector<std::string>{}, ElsewhereDirectory()));
  std::set<std::string> destroyed;
  for (const Clock::time_point deadline = Clock::now() + kWindowBound;
       destroyed.size() < kHosts && Clock::now() < deadline;) {
    for (const DesktopWindow &window : desktop.Windows())
      if (window.title == kReadyTitle && destroyed.insert(window.id).second) {
        EXPECT_TRUE(desktop.DestroyFromAnotherClient(window));
      }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(destroyed.size(), kHosts);
  for (const std::unique_ptr<HostProcess> &host : hosts) {
    ExpectEndedInOrder(*host);
    EXPECT_TRUE(HasLine(host->Lines(), "Forms: another client destroyed a window"))
        << testing::PrintToString(host->Lines());
    EXPECT_EQ(ToolkitMessages(host->Lines()), std::vector<std::string>{});
  }
}

// The host ended with 0 wherever it was when its display went: every worker that started was
// told to stop, after the application's exit once the message loop had run (the modules-loaded
// notification reaches the main form through it).
void ExpectEndedInOrderFromWhereItWas(HostProcess &host) {
  ASSERT_EQ(host.WaitForExit(kExitBound), 0) << testing::PrintToString(host.Lines());
  const std::vector<SampleTraceLine> traces = ParseSampleTraces(host.Lines());
  if (IndexOf(traces, "shellpanel", "ModulesLoaded") >= 0) return ExpectEndedInOrder(host);
  if (IndexOf(traces, "voicecore", "WorkerStarted") >= 0) {
    EXPECT_GE(IndexOf(traces, "voicecore", "WorkerStopped"), 0) << testing::PrintToString(host.Lines());
  }
}

// Hosts on desktops of their own, side by side, each desktop ended at a random moment once its
// host has it, so that some end while GTK is writing (the window being made, shown, drawn,
// retitled, while the modules load and once the loop runs) and not only while the host sleeps.
// Every host ends in order with 0, quietly.
template <typename Desktop>
void ExpectEachHostEndsInOrderWhenItsDesktopEndsAtARandomMoment(const std::function<void(Desktop &)> &end) {
  constexpr size_t kRuns = 8;
  // Every other host ends within the start, where GTK makes and shows the window while the
  // modules load; the others at any moment until the host is idle.
  constexpr int kLatestMomentMs[] = {50, 400};
  // Made and ended in reverse order: each one's environment stands on the one before.
  struct Desktops {
    std::vector<std::unique_ptr<Desktop>> all;
    ~Desktops() {
      while (!all.empty()) all.pop_back();
    }
  } desktops;
  for (size_t i = 0; i < kRuns; ++i) {
    desktops.all.push_back(std::make_unique<Desktop>());
    ASSERT_TRUE(desktops.all.back()->IsUp());
  }
  std::random_device seed;
  std::mt19937 random(seed());
  std::vector<std::unique_ptr<HostProcess>> hosts;
  std::vector<int> moments;
  std::vector<std::thread> enders;
  // The enders read `hosts` while later hosts are added: it must not move meanwhile.
  hosts.reserve(kRuns);
  // Each host's ender waits from its start, so that its moment counts from the host's line.
  for (size_t i = 0; i < kRuns; ++i) {
    hosts.push_back(std::make_unique<HostProcess>(HostIn("full"), std::vector<std::string>{}, ElsewhereDirectory(),
                                                  desktops.all[i]->ClientEnvironment()));
    moments.push_back(std::uniform_int_distribution<int>(0, kLatestMomentMs[i % 2])(random));
    enders.emplace_back([&, i, after = std::chrono::milliseconds(moments.back())] {
      hosts[i]->WaitForLine([](const std::string &line) { return line.rfind("Forms: desktop", 0) == 0; }, kWindowBound);
      std::this_thread::sleep_for(after);
      end(*desktops.all[i]);
    });
  }
  for (std::thread &ender : enders) ender.join();
  for (size_t i = 0; i < kRuns; ++i) {
    SCOPED_TRACE("the desktop ended " + std::to_string(moments[i]) + " ms after the host had it");
    HostProcess &host = *hosts[i];
    ASSERT_TRUE(HasLine(host.Lines(), "Forms: desktop")) << testing::PrintToString(host.Lines());
    ExpectEndedInOrderFromWhereItWas(host);
    EXPECT_EQ(ToolkitMessages(host.Lines()), std::vector<std::string>{});
  }
}

TEST(DisplayLossTest, TheXServerEndingAtAnyMomentEndsEachHostInOrderWithZero) {
  ExpectEachHostEndsInOrderWhenItsDesktopEndsAtARandomMoment<DesktopSession>(
      [](DesktopSession &desktop) { desktop.EndServer(); });
}

TEST(DisplayLossTest, LosingTheDisplayUnderAnEarlyErrorBoxEndsTheStartWithZero) {
  DesktopSession desktop;
  ASSERT_TRUE(desktop.IsUp());
  HostProcess host(HostIn("no_voicecore"), {}, ElsewhereDirectory());
  ASSERT_TRUE(desktop.WaitForWindow(kCaption, kWindowBound)) << testing::PrintToString(host.Lines());
  desktop.EndServer();
  ASSERT_EQ(host.WaitForExit(kExitBound), 0) << testing::PrintToString(host.Lines());
  EXPECT_EQ(MessageBoxLines(host.Lines()).size(), 1u);
  EXPECT_TRUE(HasLine(host.Lines(), "Forms: the display is gone")) << testing::PrintToString(host.Lines());
}

// The same host on a Wayland desktop (weston): its window says it is zephan, the compositor's
// close ends the host in order, an early error box is a window whose close ends the start, and
// a compositor that goes away ends the host in order too.
TEST(WaylandTest, TheMainWindowIsZephanAndTheCompositorsCloseEndsTheHostInOrder) {
  WaylandSession desktop;
  ASSERT_TRUE(desktop.IsUp());
  HostProcess host(HostIn("full"), {}, ElsewhereDirectory());
  const std::optional<WaylandToplevel> window = desktop.WaitForToplevel(kReadyTitle, kWindowBound);
  ASSERT_TRUE(window) << testing::PrintToString(host.Lines());
  EXPECT_EQ(window->appId, DesktopEntryValue("StartupWMClass"));
  EXPECT_TRUE(HasLine(host.Lines(), "Forms: desktop: GTK 4")) << testing::PrintToString(host.Lines());
  ASSERT_TRUE(desktop.Close(*window));
  ExpectEndedInOrder(host);
  EXPECT_EQ(ToolkitMessages(host.Lines()), std::vector<std::string>{});
}

TEST(WaylandTest, AnEarlyErrorBoxIsAWindowWhoseCloseEndsTheStart) {
  WaylandSession desktop;
  ASSERT_TRUE(desktop.IsUp());
  HostProcess host(HostIn("no_voicecore"), {}, ElsewhereDirectory());
  const std::optional<WaylandToplevel> box = desktop.WaitForToplevel(kCaption, kWindowBound);
  ASSERT_TRUE(box) << testing::PrintToString(host.Lines());
  EXPECT_FALSE(host.WaitForExit(std::chrono::milliseconds(0))) << "the start went on under the box";
  ASSERT_TRUE(desktop.Close(*box));
  ASSERT_EQ(host.WaitForExit(kExitBound), 0) << testing::PrintToString(host.Lines());
  EXPECT_EQ(MessageBoxLines(host.Lines()).size(), 1u);
  EXPECT_EQ(ToolkitMessages(host.Lines()), std::vector<std::string>{});
}

TEST(WaylandTest, ACompositorThatGoesAwayEndsTheHostInOrderWithZero) {
  WaylandSession desktop;
  ASSERT_TRUE(desktop.IsUp());
  HostProcess host(HostIn("full"), {}, ElsewhereDirectory());
  ASSERT_TRUE(desktop.WaitForToplevel(kReadyTitle, kWindowBound)) << testing::PrintToString(host.Lines());
  desktop.EndCompositor();
  ExpectEndedInOrder(host);
  EXPECT_TRUE(HasLine(host.Lines(), "Forms: the display is gone")) << testing::PrintToString(host.Lines());
}

TEST(WaylandTest, TheCompositorEndingAtAnyMomentEndsEachHostInOrderWithZero) {
  ExpectEachHostEndsInOrderWhenItsDesktopEndsAtARandomMoment<WaylandSession>(
      [](WaylandSession &desktop) { desktop.EndCompositor(); });
}

// Headless as before: no dialog, the message box is the line on standard error, the start ends.
TEST(HeadlessTest, WithoutADisplayOrWithOneGtkCannotOpenTheHostRunsHeadless) {
  struct Case {
    const char *display;  // null: not set
    const char *decision;
  };
  for (const Case &c :
       {Case{nullptr, "Forms: headless: no display"}, Case{":4242", "Forms: headless: GTK could not start"}}) {
    SCOPED_TRACE(c.display ? c.display : "no DISPLAY");
    if (c.display)
      setenv("DISPLAY", c.display, 1);
    else
      unsetenv("DISPLAY");
    HostProcess host(HostIn("no_voicecore"), {}, ElsewhereDirectory());
    ASSERT_EQ(host.WaitForExit(kExitBound), 0);
    const std::vector<std::string> lines = host.Lines();
    EXPECT_TRUE(HasLine(lines, c.decision)) << testing::PrintToString(lines);
    EXPECT_EQ(LinesStartingWith(lines, kDecision), 1u) << testing::PrintToString(lines);
    EXPECT_EQ(MessageBoxLines(lines).size(), 1u) << testing::PrintToString(lines);
  }
  unsetenv("DISPLAY");
}

}  // namespace
