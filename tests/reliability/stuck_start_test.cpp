// The real host with a plug-in whose start never returns: a native plug-in's Load, a module's
// mLoad. After 5 s one line names the plug-in whose start has not returned, and SIGTERM still
// ends the host (its exit handling is not installed before the message loop). The cases wait
// for the product's own 5 s, so they run side by side.
#include "fixtures.h"
#include "tests/common/host_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

namespace {

#ifdef _WIN32
#  define PLUGINS_FOLDER "plugins\\"
#else
#  define PLUGINS_FOLDER "plugins/"
#endif

struct StuckStart {
  const char *fixture;
  const char *entered;  // the fixture's trace once its start runs
  const char *named;    // the host's line about it
};

const StuckStart kStarts[] = {
    {"misbehaving_stuck_load", "misbehaving LoadEntered",
     "Load of " PLUGINS_FOLDER "_voicecore.dll has run on the main thread for 5 s"},
    {"misbehaving_stuck_module_start", "misbehaving ModuleStartEntered",
     "the start of module " PLUGINS_FOLDER "Chat.dll has run on the main thread for 5 s"},
};

bool Contains(const std::string &line, const std::string &part) { return line.find(part) != std::string::npos; }

void NamedAndEnded(const StuckStart &c) {
  HostProcess host(HostIn(c.fixture), {}, ElsewhereDirectory());
  EXPECT_TRUE(host.WaitForLine([&](const std::string &line) { return Contains(line, c.entered); }, kStartBound))
      << c.fixture << "\n"
      << testing::PrintToString(host.Lines());
  EXPECT_TRUE(host.WaitForLine([&](const std::string &line) { return Contains(line, c.named); }, kStartBound))
      << c.fixture << "\n"
      << testing::PrintToString(host.Lines());
#ifdef _WIN32
  host.Terminate(0);
#else
  host.Signal(SIGTERM);
#endif
  EXPECT_TRUE(host.WaitForExit(kExitBound).has_value()) << c.fixture << ": the exit request did not end the host";
}

TEST(StuckStart, IsNamedAndDoesNotHoldTheExit) {
  std::vector<std::thread> running;
  for (const StuckStart &c : kStarts) running.emplace_back([&c] { NamedAndEnded(c); });
  for (std::thread &t : running) t.join();
}

}  // namespace
