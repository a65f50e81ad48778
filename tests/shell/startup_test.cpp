// The host's start-up on fixture plug-in folders: which plug-ins run, in which order, what the
// user is told, and whether a main window appears. Every start is made from a working
// directory other than the host's own.
#include "fixtures.h"
#include "tests/common/host_process.h"
#include "sample_traces.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

struct FolderCase {
  const char *name;
  const char *fixture;
  std::vector<std::string> args;
  bool nativePluginRuns;
  std::vector<std::string> modulesStarted;             // in load order
  std::vector<std::vector<std::string>> messageBoxes;  // words each box names
  bool windowShown;
};

std::vector<std::string> Without(std::vector<std::string> modules, const std::string &missing) {
  std::erase(modules, missing);
  return modules;
}

const std::vector<std::string> kNine = {"shellpanel", "Chat",     "texting",  "Answering",
                                        "Recents",    "Contacts", "Telecopy", "Camera"};

const FolderCase kFolderCases[] = {
    {"AllPluginsPresent", "full", {"call=start", "quit"}, true, kNine, {}, true},
    {"NativePluginMissing", "no_voicecore", {}, false, {}, {{"_voicecore.dll"}}, false},
    // The file by its full path (its folder's name is in it), and the system loader's words.
    {"NativePluginNotLoadable",
     "not_loadable_voicecore",
     {},
     false,
     {},
     {{"Could not load ", "not_loadable_voicecore", "_voicecore.dll: "}},
     false},
    {"NativePluginWithoutLoad", "voicecore_without_load", {}, false, {}, {{"_voicecore.dll", "\"Load\""}}, false},
    {"NativePluginThrowsFromLoad", "voicecore_throws", {}, true, {}, {{"_voicecore.dll", "no line card"}}, false},
    // What Load answers does not matter: the start goes on.
    {"NativePluginAnswersNonZero", "voicecore_nonzero", {"call=start", "quit"}, true, kNine, {}, true},
    {"FeatureModuleMissing", "no_answering", {"call=start", "quit"}, true, Without(kNine, "Answering"), {}, true},
    {"ModuleWithoutLoader",
     "no_loader",
     {"call=start", "quit"},
     true,
     Without(kNine, "Recents"),
     {{"Recents.dll", "Loader"}},
     true},
    {"MainWindowModuleMissing",
     "no_shellpanel",
     {},
     true,
     Without(kNine, "shellpanel"),
     {{"File not found: shellpanel.dll"}},
     false},
    {"MainWindowFieldEmpty", "empty_field", {}, true, kNine, {}, false},
    {"MainWindowModuleFailsInLoad",
     "failing_panel",
     {},
     true,
     kNine,
     {{"shellpanel.dll", "the panel's skin is missing"}},
     true},
    {"FeatureModuleFailsInLoad",
     "failing_feature",
     {"call=start", "quit"},
     true,
     kNine,
     {{"Telecopy.dll", "no fax modem"}},
     true},
};

void PrintTo(const FolderCase &c, std::ostream *out) { *out << c.name; }

class StartupTest : public testing::TestWithParam<FolderCase> {};

// "init A, load A, init B, load B, ...": each module is started whole before the next loads.
std::vector<std::string> StartSequence(const std::vector<std::string> &modules) {
  std::vector<std::string> sequence;
  for (const std::string &module : modules) {
    sequence.push_back(module + " mInitializePluginLink");
    sequence.push_back(module + " mLoad");
  }
  return sequence;
}

std::vector<std::string> ObservedStartSequence(const std::vector<SampleTraceLine> &traces) {
  std::vector<std::string> sequence;
  for (const SampleTraceLine &trace : traces)
    if (trace.event == "mInitializePluginLink" || trace.event == "mLoad")
      sequence.push_back(trace.source + " " + trace.event);
  return sequence;
}

TEST_P(StartupTest, RunsThePluginsItFindsAndExplainsTheOthers) {
  const FolderCase &c = GetParam();
  HostProcess host(HostIn(c.fixture), c.args, ElsewhereDirectory());
  ASSERT_EQ(host.WaitForExit(kExitBound), 0);
  const std::vector<std::string> lines = host.Lines();
  const std::vector<SampleTraceLine> traces = ParseSampleTraces(lines);

  EXPECT_EQ(IndexOf(traces, "voicecore", "Load") >= 0, c.nativePluginRuns);
  EXPECT_EQ(ObservedStartSequence(traces), StartSequence(c.modulesStarted));
  EXPECT_EQ(IndexOf(traces, "Recorder", "mLoad"), -1) << "only the class Loader is started";

  const std::vector<std::string> boxes = MessageBoxLines(lines);
  ASSERT_EQ(boxes.size(), c.messageBoxes.size()) << testing::PrintToString(lines);
  for (size_t i = 0; i < boxes.size(); ++i)
    for (const std::string &word : c.messageBoxes[i]) EXPECT_NE(boxes[i].find(word), std::string::npos) << boxes[i];

  const int stageTwo = IndexOf(traces, "shellpanel", "ModulesLoaded2");
  EXPECT_EQ(stageTwo >= 0 && traces[stageTwo].detail == "visible=1", c.windowShown);
}

INSTANTIATE_TEST_SUITE_P(Folders, StartupTest, testing::ValuesIn(kFolderCases),
                         [](const testing::TestParamInfo<FolderCase> &info) { return info.param.name; });

}  // namespace
