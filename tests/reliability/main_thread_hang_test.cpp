// The real host with a native plug-in whose code holds the main thread. The watch names the
// call after 5 s and again when it returns; an exit request that the held main thread cannot
// act on ends the host with 0 after 5 s, a second one at once. The cases wait for the product's
// own 5 s, so they run side by side.
#include "fixtures.h"
#include "tests/common/host_process.h"
#ifdef _WIN32
#  include "running_host_win.h"
#endif

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

#ifdef _WIN32
const std::string kPlugin = "plugins\\_voicecore.dll";
#else
const std::string kPlugin = "plugins/_voicecore.dll";
#endif

std::function<bool(const std::string &)> Containing(const std::string &part) {
  return [part](const std::string &line) { return line.find(part) != std::string::npos; };
}

std::function<bool(const std::string &)> Trace(const std::string &event, const std::string &detail = "") {
  return [=](const std::string &line) {
    return line.find("misbehaving " + event + " ") != std::string::npos && line.find(detail) != std::string::npos;
  };
}

// Fails with everything the host said so far.
void Await(HostProcess &host, const std::function<bool(const std::string &)> &match, const std::string &what) {
  EXPECT_TRUE(host.WaitForLine(match, kStartBound)) << what << "\n" << testing::PrintToString(host.Lines());
}

const std::string kHeld = " has run on the main thread for 5 s";

// The seconds written after `prefix` in `line`, or -1 when `prefix` is not in it.
double SecondsAfter(const std::string &line, const std::string &prefix) {
  const size_t at = line.find(prefix);
  return at == std::string::npos ? -1 : std::atof(line.c_str() + at + prefix.size());
}

void ServiceThatReturnsIsNamedTwice() {
  HostProcess host(HostIn("hang_sleeping_service"), {"call=start"}, ElsewhereDirectory());
  const std::string call = "service \"Hang/Sleeps\" of " + kPlugin;
  Await(host, Containing(call + kHeld), "the 5 s line");
  const std::string returned = call + " returned after ";
  Await(host, Containing(returned), "the line of its return");
  Await(host, Trace("Returned", "answer=1"), "the worker's answer");
  for (const std::string &line : host.Lines()) {
    if (line.find(returned) == std::string::npos) continue;
    // It slept 6 s; the watch looks four times a second.
    EXPECT_GE(SecondsAfter(line, returned), 5.5) << line;
    EXPECT_LT(SecondsAfter(line, returned), 30.0) << line;
    EXPECT_NE(line.find(" s on the main thread"), std::string::npos) << line;
  }
  HostProcess forwarder(HostIn("hang_sleeping_service"), {"call=start", "quit"}, ElsewhereDirectory());
  EXPECT_EQ(forwarder.WaitForExit(kExitBound), 0);
  EXPECT_EQ(host.WaitForExit(kExitBound), 0) << testing::PrintToString(host.Lines());
  EXPECT_TRUE(host.WaitForLine(Containing("shellpanel ApplicationExit"), std::chrono::seconds(1)))
      << "after the call returned, the exit is the ordered one";
}

// The subscriber holding the event's chain on a worker asks the main thread for a service while
// the main thread's own notification of that event waits: only a wait that serves requests
// answers it.
void HeldNotificationServesAndIsNamed() {
  HostProcess host(HostIn("hang_held_notify"), {"call=start"}, ElsewhereDirectory());
  Await(host, Trace("Answered", "answer=42"), "the worker's request served during the wait");
  const std::string waiting = "the notification of event \"Hang/Held\" (waiting for thread ";
  const std::string inside = ", which is inside its subscribers) has run on the main thread for 5 s";
  Await(
      host,
      [&](const std::string &line) {
        const size_t at = line.find(waiting);
        if (at == std::string::npos) return false;
        const size_t digits = at + waiting.size();
        const size_t after = line.find_first_not_of("0123456789", digits);
        return after != std::string::npos && after > digits && line.compare(after, inside.size(), inside) == 0;
      },
      "the line naming the event and the thread");
#ifndef _WIN32
  host.Signal(SIGTERM);
  EXPECT_EQ(host.WaitForExit(kExitBound), 0) << testing::PrintToString(host.Lines());
  EXPECT_TRUE(host.WaitForLine(Containing("an exit was requested 5 s ago, but the notification of event \"Hang/Held\""),
                               std::chrono::seconds(1)));
#endif
}

#ifndef _WIN32
struct ExitCase {
  const char *fixture;
  std::vector<int> signals;  // sent once the call holds the main thread
  std::string said;          // the host's last line
};

void ExitEndsTheHeldHost(const ExitCase &c) {
  HostProcess host(HostIn(c.fixture), {"call=start"}, ElsewhereDirectory());
  Await(host, Trace("Holding"), std::string(c.fixture) + ": the call holding the main thread");
  for (int signalNumber : c.signals) host.Signal(signalNumber);
  EXPECT_EQ(host.WaitForExit(kExitBound), 0) << c.fixture << "\n" << testing::PrintToString(host.Lines());
  EXPECT_TRUE(host.WaitForLine(Containing(c.said), std::chrono::seconds(1))) << c.fixture << "\n"
                                                                             << testing::PrintToString(host.Lines());
}
#endif

#ifdef _WIN32
// The end of the session reaches the host on a thread of its own. The system passes over the
// held main window when it does not answer, as it does with any window that serves no messages.
void SessionEndEndsTheHeldHost() {
  HostProcess host(HostIn("hang_stuck_service"), {"call=start"}, ElsewhereDirectory());
  Await(host, Trace("Holding"), "the call holding the main thread");
  EndSessionOf(host.ProcessId(), ENDSESSION_LOGOFF, std::chrono::seconds(5), std::chrono::seconds(5));
  EXPECT_EQ(host.WaitForExit(kExitBound), 0) << testing::PrintToString(host.Lines());
  EXPECT_TRUE(host.WaitForLine(Containing("an exit was requested 5 s ago, but service \"Hang/Stuck\" of " + kPlugin +
                                          " holds the main thread: the host ends now"),
                               std::chrono::seconds(1)))
      << testing::PrintToString(host.Lines());
}
#endif

TEST(MainThreadHang, IsNamedAndDoesNotHoldTheExit) {
  std::vector<std::function<void()>> cases = {ServiceThatReturnsIsNamedTwice, HeldNotificationServesAndIsNamed};
#ifdef _WIN32
  cases.push_back(SessionEndEndsTheHeldHost);
#endif
#ifndef _WIN32
  const ExitCase exits[] = {
      {"hang_stuck_service",
       {SIGTERM},
       "an exit was requested 5 s ago, but service \"Hang/Stuck\" of " + kPlugin +
           " holds the main thread: the host ends now"},
      {"hang_stuck_wait",
       {SIGHUP},
       "an exit was requested 5 s ago, but wait-table service \"Hang/StuckWait\" of " + kPlugin +
           " holds the main thread: the host ends now"},
      {"hang_stuck_routine", {SIGTERM, SIGINT}, "a second exit request came, but queued call " + kPlugin + "+0x"},
  };
  for (const ExitCase &c : exits) cases.push_back([&c] { ExitEndsTheHeldHost(c); });
#endif
  std::vector<std::thread> running;
  for (const auto &run : cases) running.emplace_back(run);
  for (std::thread &t : running) t.join();
}

}  // namespace
