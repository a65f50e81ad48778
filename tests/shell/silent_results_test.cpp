// What the table answers by its result alone (Load's answer, which the host ignores; a call to
// a service nobody has; a hook on an event nobody created) is silent by default, and named in
// its debug category once SORVELA_DEBUG asks for it, so an author sees why nothing happens.
#include "fixtures.h"
#include "tests/common/host_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

std::vector<std::string> RunWithDebug(const std::vector<std::pair<std::string, std::string>> &environment) {
  HostProcess host(HostIn("silent_results"), {"call=silent-results", "quit"}, ElsewhereDirectory(), environment);
  EXPECT_EQ(host.WaitForExit(kStartBound + kExitBound), 0);
  return host.Lines();
}

bool Said(const std::vector<std::string> &lines, const std::string &start, const std::string &part) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string &line) {
    return line.rfind(start, 0) == 0 && line.find(part) != std::string::npos;
  });
}

struct SilentCase {
  const char *category;
  const char *start;  // the line's beginning
  const char *part;   // and what it names
};

const SilentCase kCases[] = {
    {"loader", "loader: ", "_voicecore.dll: Load answered 1"},
    {"services", "services: ", "call to \"Voicecore/NoSuchService\": no service has the name"},
    {"events", "events: ", "hook on \"Nobody/CreatedThis\": no event has the name"},
};

TEST(SilentResults, AreNamedInTheirCategoryAndOnlyThere) {
  for (const SilentCase &c : kCases) {
    SCOPED_TRACE(c.category);
    const std::vector<std::string> asked = RunWithDebug({{"SORVELA_DEBUG", c.category}});
    EXPECT_TRUE(Said(asked, c.start, c.part)) << testing::PrintToString(asked);
    const std::vector<std::string> quiet = RunWithDebug({{"SORVELA_DEBUG", ""}});
    EXPECT_FALSE(Said(quiet, c.start, c.part)) << testing::PrintToString(quiet);
  }
  // "all" names every one of them.
  const std::vector<std::string> all = RunWithDebug({{"SORVELA_DEBUG", "all"}});
  for (const SilentCase &c : kCases) EXPECT_TRUE(Said(all, c.start, c.part)) << c.category;
}

}  // namespace
