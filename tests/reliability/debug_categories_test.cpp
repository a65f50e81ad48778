// The host's detail lines by category: none unless SORVELA_DEBUG names a category, those of the
// named categories only, every category with "all", and the plug-ins' own lines untouched.
#include "fixtures.h"
#include "tests/common/child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using sorvela::testing::ChildProcess;

const std::vector<std::string> kCategories = {
    "loader:", "services:", "events:", "threads:", "main-thread:", "waits:", "single-instance:"};

struct DebugRun {
  const char *setting;  // nullptr: SORVELA_DEBUG unset
  std::set<std::string> categoriesSeen;
  std::vector<std::string> lines;
};

std::set<std::string> CategoriesOf(const std::vector<std::string> &lines) {
  std::set<std::string> seen;
  for (const std::string &line : lines)
    for (const std::string &category : kCategories)
      if (line.starts_with(category)) seen.insert(category);
  return seen;
}

// One run of the host in a fixture folder of this test's own ("call=" starts in one folder
// forward to each other), closed once started; its output. A setting of nullptr leaves
// SORVELA_DEBUG unset.
std::vector<std::string> RunToTheEnd(const char *folder, const char *setting) {
  std::vector<std::pair<std::string, std::string>> environment;
  if (setting) environment.emplace_back("SORVELA_DEBUG", setting);
  ChildProcess host(HostIn(folder), {"call=start", "quit"}, environment);
  std::vector<std::string> lines;
  if (!host.Started()) {
    ADD_FAILURE() << folder << ": the host did not start";
    return lines;
  }
  while (std::optional<std::string> line = host.ReadLine(30000)) lines.push_back(*line);
  EXPECT_EQ(host.Wait(30000), 0) << folder << " " << (setting ? setting : "(unset)");
  return lines;
}

bool Has(const std::vector<std::string> &lines, const std::string &start, const std::string &end = "") {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string &line) { return line.starts_with(start) && line.ends_with(end); });
}

TEST(DebugCategoriesTest, DetailAppearsOnlyForTheNamedCategories) {
  std::vector<DebugRun> runs = {{nullptr, {}, {}},
                                {"threads", {"threads:"}, {}},
                                {"waits,loader", {"waits:", "loader:"}, {}},
                                {"all", {"loader:", "services:", "events:", "threads:", "main-thread:", "waits:"}, {}},
                                {"bogus", {}, {}}};
  for (DebugRun &run : runs) run.lines = RunToTheEnd("debug_categories", run.setting);
  for (const DebugRun &run : runs) {
    const std::string name = run.setting ? run.setting : "(unset)";
    EXPECT_EQ(CategoriesOf(run.lines), run.categoriesSeen) << name << "\n" << testing::PrintToString(run.lines);
    // The plug-ins' own lines are there whatever the setting.
    EXPECT_TRUE(Has(run.lines, "sample shellpanel ApplicationExit tid=")) << name;
  }
  EXPECT_TRUE(Has(runs[1].lines, "threads: thread ", " registered")) << testing::PrintToString(runs[1].lines);
  EXPECT_TRUE(Has(runs[3].lines, "services: created \"Chat/Send\"")) << testing::PrintToString(runs[3].lines);
  EXPECT_TRUE(Has(runs[3].lines, "waits: service \"Voicecore/OnRing\" waits on handle "))
      << testing::PrintToString(runs[3].lines);
  EXPECT_TRUE(Has(runs[4].lines,
                  "SORVELA_DEBUG names no category \"bogus\"; the categories are all, loader, services, events, "
                  "threads, main-thread, waits, single-instance"))
      << testing::PrintToString(runs[4].lines);
}

// A warning is no detail: it appears with detail off and with other categories on.
TEST(DebugCategoriesTest, WarningsAppearWhateverTheSetting) {
  for (const char *setting : {static_cast<const char *>(nullptr), "loader"}) {
    // The forced end comes 5 s into the shutdown.
    const std::vector<std::string> lines = RunToTheEnd("debug_stubborn_worker", setting);
    const std::string name = setting ? setting : "(unset)";
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string &line) {
                              return line.starts_with("registered thread ") &&
                                     line.ends_with(" ended by force, exit code 9999");
                            }))
        << name << "\n"
        << testing::PrintToString(lines);
    EXPECT_EQ(CategoriesOf(lines), setting ? std::set<std::string>{"loader:"} : std::set<std::string>{}) << name;
  }
}

}  // namespace
