// The author kit as a plug-in author meets it: the host installed to a fresh prefix, and the
// out-of-tree example (a native plug-in, a main-window module, a feature module) built against
// that install alone, dropped into the installed plugins folder by the author's own install
// step and run by the installed host.
#include "staging.h"

#include "tests/common/host_process.h"
#include "tests/shell/sample_traces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char *const kSampleSources[] = {"shellpanel", "Chat",     "texting",  "Answering",
                                      "Recents",    "Contacts", "Telecopy", "Camera"};

// The sample main window closes by itself once started when its command line says "quit", so
// these runs end the way a user's would, without a signal.
const std::vector<std::string> kQuitWhenStarted = {"call=install-test", "quit"};
const char *const kLineSignalled[] = {"line", "Signalled"};
const char *const kPanelReady[] = {"panel", "Ready"};

std::string Runpath(const fs::path &binary, const fs::path &log) {
  const CommandResult result = RunCommand("readelf -d " + Quoted(binary), log);
  const size_t at = result.output.find("(RUNPATH)");
  if (result.exitCode != 0 || at == std::string::npos) return {};
  const size_t open = result.output.find('[', at), close = result.output.find(']', at);
  return result.output.substr(open + 1, close - open - 1);
}

TEST(InstallLayout, HoldsTheHostItsSamplesAndTheAuthorKit) {
  const fs::path prefix = FreshScratchFolder("layout") / "prefix";
  ASSERT_EQ(InstallBuildTo(prefix), "");
  for (const std::string &file : ExpectedInstalledFiles()) EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;
  for (const std::string &file : InternalHeaders()) EXPECT_FALSE(fs::exists(prefix / file)) << file;
  // The command on the PATH is a relative link to the host, so it holds wherever the tree goes.
  EXPECT_EQ(fs::read_symlink(prefix / "bin/zephan"),
            fs::relative(prefix / SORVELA_INSTALL_APPDIR "/zephan", prefix / "bin"));
  // The host finds its plug-ins beside its executable; nothing else belongs in that folder.
  size_t plugins = 0;
  for (const auto &entry : fs::directory_iterator(prefix / SORVELA_INSTALL_PLUGINDIR)) {
    EXPECT_EQ(entry.path().extension(), ".dll") << entry.path();
    ++plugins;
  }
  EXPECT_EQ(plugins, 9u);
  // Only the public headers are installed: a new one is a decision, made in the kit's list.
  const std::vector<std::string> &kit = ExpectedInstalledFiles(Package::kKit);
  for (const auto &entry : fs::recursive_directory_iterator(prefix / "include")) {
    if (entry.is_directory()) continue;
    const std::string header = fs::relative(entry.path(), prefix).string();
    EXPECT_NE(std::find(kit.begin(), kit.end(), header), kit.end()) << header;
  }
}

// The binaries find the libraries relative to themselves, so a moved install still runs, and
// they do not fall back on the build tree.
TEST(InstallLayout, RunsFromWhereverTheTreeIsMoved) {
  const fs::path scratch = FreshScratchFolder("moved");
  ASSERT_EQ(InstallBuildTo(scratch / "staged"), "");
  fs::rename(scratch / "staged", scratch / "moved");
  const fs::path moved = scratch / "moved";
  for (const char *binary :
       {SORVELA_INSTALL_APPDIR "/zephan", SORVELA_INSTALL_PLUGINDIR "/Chat.dll",
        SORVELA_INSTALL_PLUGINDIR "/shellpanel.dll", SORVELA_INSTALL_LINKDIR "/libsorvela_forms.so.0"}) {
    const fs::path file = moved / binary;
    const std::string runpath = Runpath(file, scratch / "readelf.log");
    EXPECT_EQ(runpath.rfind("$ORIGIN", 0), 0u) << binary << " has RUNPATH [" << runpath << "]";
    EXPECT_EQ(runpath.find(SORVELA_BUILD_DIR), std::string::npos) << binary;
  }

  HostProcess host((moved / "bin/zephan").string(), kQuitWhenStarted, scratch.string());
  ASSERT_EQ(host.WaitForExit(kHostStartBound + kHostExitBound), 0);
  const std::vector<SampleTraceLine> traces = ParseSampleTraces(host.Lines());
  EXPECT_GE(IndexOf(traces, "voicecore", "Load"), 0);
  for (const char *source : kSampleSources) EXPECT_GE(IndexOf(traces, source, "mLoad"), 0) << source;
  EXPECT_TRUE(MessageBoxLines(host.Lines()).empty());
}

// One way of building the example against the installed host; `command` is run in the case's
// scratch folder with PREFIX, BUILD and EXAMPLE set, and ends by installing into the host.
struct BuildWay {
  const char *name;
  std::string command;
};

std::vector<BuildWay> BuildWays() {
  const std::string cmake = Quoted(std::string(SORVELA_CMAKE_COMMAND));
  return {
      {"FindPackage", cmake + " -S \"$EXAMPLE\" -B \"$BUILD\" -G " + Quoted(std::string(SORVELA_CMAKE_GENERATOR)) +
                          " -DCMAKE_PREFIX_PATH=\"$PREFIX\"" + CompilerSettings() + " && " + cmake +
                          " --build \"$BUILD\" && " + cmake + " --install \"$BUILD\""},
      {"PkgConfig", "mkdir -p \"$BUILD\" && PKG_CONFIG_PATH=\"$PREFIX/" SORVELA_INSTALL_PKGCONFIGDIR
                    "\" make -C \"$EXAMPLE\" OUT=\"$BUILD\" CC=" +
                        Quoted(std::string(SORVELA_C_COMPILER)) + " CXX=" + Quoted(std::string(SORVELA_CXX_COMPILER)) +
                        " install"},
  };
}

class OutOfTreeExample : public testing::TestWithParam<BuildWay> {};

TEST_P(OutOfTreeExample, LoadsInTheInstalledHostAndItsServicesAnswer) {
  const fs::path scratch = FreshScratchFolder(std::string("example-") + GetParam().name);
  const fs::path prefix = scratch / "prefix";
  ASSERT_EQ(InstallBuildTo(prefix), "");
  const CommandResult build =
      RunCommand("PREFIX=" + Quoted(prefix) + " BUILD=" + Quoted(scratch / "build") +
                     " EXAMPLE=" + Quoted(std::string(SORVELA_EXAMPLE_DIR)) + " && " + GetParam().command,
                 scratch / "build.log");
  ASSERT_EQ(build.exitCode, 0) << build.output;
  // Installed into the host's plugins folder by the example's own install step, each finds every
  // library it needs by itself, though the host's libraries are off the system's search path.
  for (const char *file : {"_voicecore.dll", "Chat.dll", "shellpanel.dll"}) {
    const CommandResult ldd =
        RunCommand("ldd " + Quoted(prefix / SORVELA_INSTALL_PLUGINDIR / file), scratch / "ldd.log");
    EXPECT_EQ(ldd.exitCode, 0) << ldd.output;
    EXPECT_EQ(ldd.output.find("not found"), std::string::npos) << ldd.output;
  }

  // The line's event is served by an idle pass of the message loop, which a quit in the first
  // command line could pre-empt; so the host is asked to quit by a second start, forwarded to it
  // once the line was served and the start-up finished.
  const std::string zephan = (prefix / "bin/zephan").string();
  HostProcess host(zephan, {"call=install-test"}, scratch.string());
  for (const char *const *seen : {kLineSignalled, kPanelReady})
    ASSERT_TRUE(host.WaitForLine([&](const std::string &line) { return IsExampleLine(line, seen[0], seen[1]); },
                                 kHostStartBound))
        << seen[0] << " " << seen[1];
  HostProcess quitter(zephan, kQuitWhenStarted, scratch.string());
  ASSERT_EQ(quitter.WaitForExit(kHostStartBound), 0);
  ASSERT_EQ(host.WaitForExit(kHostExitBound), 0);
  const std::vector<std::string> lines = host.Lines();
  const std::vector<SampleTraceLine> traces = ParseSampleTraces(lines);

  // The example took the places of the sample telephony plug-in, main window and Chat.dll,
  // and loaded in the host's order.
  EXPECT_EQ(IndexOf(traces, "voicecore", "Load"), -1);
  EXPECT_EQ(IndexOf(traces, "shellpanel", "mLoad"), -1);
  EXPECT_EQ(IndexOf(traces, "Chat", "mLoad"), -1);
  const std::vector<std::string> example = ExampleLines(lines);
  const auto at = [&](const char *source, const char *event) {
    return std::find_if(example.begin(), example.end(),
                        [&](const std::string &line) { return IsExampleLine(line, source, event); });
  };
  for (const auto &[source, event] : {std::pair{"line", "Load"},
                                      {"panel", "mLoad"},
                                      {"chat", "mLoad"},
                                      {"panel", "CommandLine"},
                                      {"panel", "Ready"},
                                      {"chat", "ModulesLoaded"},
                                      {"chat", "StartupFinished"},
                                      {"line", "Signalled"},
                                      {"chat", "Answered"},
                                      {"chat", "Message"},
                                      {"line", "WorkerStarted"},
                                      {"line", "WorkerReported"},
                                      {"chat", "ConversationClosed"},
                                      {"panel", "ApplicationExit"},
                                      {"line", "WorkerStopped"}})
    ASSERT_NE(at(source, event), example.end()) << source << " " << event;
  EXPECT_LT(at("line", "Load"), at("panel", "mLoad"));
  EXPECT_LT(at("panel", "mLoad"), at("chat", "mLoad"));
  EXPECT_EQ(at("line", "HostTooOld"), example.end()) << "the host answers its own version";
  EXPECT_EQ(at("line", "NobodyAnswered"), example.end()) << "the chat subscribed to the incoming call";
  EXPECT_TRUE(MessageBoxLines(lines).empty());

  // The call: the chat took it on the main thread, and its conversation got the line's words
  // through the service it opened; the panel's exit poll let the conversation go before the end.
  EXPECT_NE(at("line", "Signalled")->find(" line=1 answered=1"), std::string::npos) << *at("line", "Signalled");
  EXPECT_NE(at("chat", "Answered")->find(" number=555-0100"), std::string::npos);
  EXPECT_NE(at("chat", "Message")->find(" text=hello from line 1"), std::string::npos);
  EXPECT_NE(at("chat", "StartupFinished")->find(" stage=2"), std::string::npos);
  EXPECT_LT(at("chat", "Answered"), at("chat", "Message"));
  EXPECT_LT(at("chat", "Message"), at("chat", "ConversationClosed"));
  EXPECT_LT(at("chat", "ConversationClosed"), at("panel", "ApplicationExit"));

  // Its main window received its own command line before the start-up finished, and the
  // forwarded one after, which closed it.
  const auto quitLine = std::find_if(example.begin(), example.end(), [](const std::string &line) {
    return IsExampleLine(line, "panel", "CommandLine") &&
           line.find(" args=call=install-test quit") != std::string::npos;
  });
  ASSERT_NE(quitLine, example.end());
  EXPECT_NE(at("panel", "CommandLine")->find(" args=call=install-test"), std::string::npos);
  EXPECT_LT(at("panel", "CommandLine"), at("panel", "Ready"));
  EXPECT_LT(at("panel", "Ready"), quitLine);
  EXPECT_LT(quitLine, at("panel", "ApplicationExit"));

  // Its services answer other modules by name, and the module reaches the plug-in's service.
  std::vector<std::string> camera;
  for (const SampleTraceLine &trace : traces)
    if (trace.source == "Camera" && trace.event == "Called") camera.push_back(trace.detail);
  EXPECT_NE(std::find(camera.begin(), camera.end(), "service=Voicecore/Dial result=7"), camera.end());
  EXPECT_NE(std::find(camera.begin(), camera.end(), "service=Chat/Send result=8"), camera.end());
  EXPECT_NE(at("chat", "ModulesLoaded")->find(" dial=7 texting=1"), std::string::npos);

  // Its wait-table service ran on the main thread; its worker ran on a thread of its own, which
  // the shutdown woke and waited for.
  const unsigned long mainThread = TidOf(*at("line", "Load"));
  EXPECT_EQ(TidOf(*at("line", "Signalled")), mainThread);
  EXPECT_EQ(TidOf(*at("line", "WorkerReported")), mainThread) << "queued to the main thread";
  EXPECT_EQ(TidOf(*at("chat", "Message")), mainThread);
  EXPECT_NE(TidOf(*at("line", "WorkerStarted")), mainThread);
  EXPECT_LT(at("panel", "ApplicationExit"), at("line", "WorkerStopped"));
}

INSTANTIATE_TEST_SUITE_P(BuildWays, OutOfTreeExample, testing::ValuesIn(BuildWays()),
                         [](const testing::TestParamInfo<BuildWay> &info) { return info.param.name; });

// A plug-in's own package installs it with a prefix of its own choosing or stages it with
// DESTDIR: the recommended install steps follow both.
TEST(OutOfTreeExampleInstall, FollowsTheGivenPrefixAndDestdir) {
  const fs::path scratch = FreshScratchFolder("example-install");
  const fs::path host = scratch / "host";
  ASSERT_EQ(InstallBuildTo(host), "");
  const std::string cmake = Quoted(std::string(SORVELA_CMAKE_COMMAND));
  const std::string configure = cmake + " -S \"$EXAMPLE\" -G " + Quoted(std::string(SORVELA_CMAKE_GENERATOR)) +
                                " -DCMAKE_PREFIX_PATH=\"$HOST\"" + CompilerSettings();
  const std::string make = "make -C \"$EXAMPLE\" CC=" + Quoted(std::string(SORVELA_C_COMPILER)) +
                           " CXX=" + Quoted(std::string(SORVELA_CXX_COMPILER));
  struct Case {
    const char *name;
    std::string command;
    fs::path plugins;  // where the three plug-ins must land
  };
  const std::vector<Case> cases = {
      {"cmake --install --prefix",
       configure + " -B build-prefix && " + cmake + " --build build-prefix && " + cmake +
           " --install build-prefix --prefix \"$SCRATCH/other\"",
       scratch / "other" / SORVELA_INSTALL_PLUGINDIR},
      {"cmake DESTDIR",
       configure + " -B build-destdir -DCMAKE_INSTALL_PREFIX=/usr && " + cmake +
           " --build build-destdir && DESTDIR=\"$SCRATCH/stage\" " + cmake + " --install build-destdir",
       scratch / "stage/usr" / SORVELA_INSTALL_PLUGINDIR},
      {"make DESTDIR",
       "mkdir -p make-out && PKG_CONFIG_PATH=\"$HOST/" SORVELA_INSTALL_PKGCONFIGDIR "\" " + make +
           " OUT=\"$SCRATCH/make-out\" DESTDIR=\"$SCRATCH/make-stage\" install",
       scratch / "make-stage" / fs::relative(host, "/") / SORVELA_INSTALL_PLUGINDIR},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const CommandResult result =
        RunCommand("cd " + Quoted(scratch) + " && SCRATCH=" + Quoted(scratch) + " HOST=" + Quoted(host) +
                       " EXAMPLE=" + Quoted(std::string(SORVELA_EXAMPLE_DIR)) + " && " + c.command,
                   scratch / "build.log");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    for (const char *file : {"_voicecore.dll", "Chat.dll", "shellpanel.dll"})
      EXPECT_TRUE(fs::is_regular_file(c.plugins / file)) << c.plugins / file << "\n" << result.output;
  }
}

}  // namespace
