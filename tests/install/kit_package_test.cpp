// The author kit as its packages leave it, unpacked into a throw-away root with the host and
// its samples: zephan-inspect's listings of the built-ins and of real plug-ins, its failures,
// its private runs, and the installed example built from where it is installed, against the
// unpacked kit alone, with every library its plug-ins need found.
#include "json_syntax.h"
#include "staging.h"

#include <gtest/gtest.h>

#include <sorvela/core.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Output {
  int exitCode = -1;
  std::string out, err;
};

std::string FileText(const fs::path &file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> LinesOf(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The text listing as "section: entry" lines, runs of spaces made one.
std::vector<std::string> Entries(const std::string &listing) {
  std::vector<std::string> entries;
  std::string section;
  for (const std::string &line : LinesOf(listing)) {
    if (line.rfind("  ", 0) != 0) {
      section = line.substr(0, line.find(" ("));
      continue;
    }
    std::string entry;
    for (const char c : line.substr(2))
      if (c != ' ' || (!entry.empty() && entry.back() != ' ')) entry += c;
    while (!entry.empty() && entry.back() == ' ') entry.pop_back();
    if (entry != "(none)") entries.push_back(section + ": " + entry);
  }
  return entries;
}

class KitPackage : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = FreshScratchFolder("kit-package");
    const std::map<std::string, fs::path> packages = PackedDebianPackages();
    std::vector<fs::path> debs;
    for (const char *name : {"zephan", "zephan-dev", "zephan-samples", "zephan-gtk"})
      if (packages.count(name)) debs.push_back(packages.at(name));
    setUp_ = debs.size() < 3 ? "no packages in " SORVELA_PACKED_DEBS_DIR : UnpackInto(scratch_ / "root", debs);
  }

  void SetUp() override { ASSERT_EQ(setUp_, ""); }

  static fs::path Usr() { return scratch_ / "root/usr"; }
  static fs::path Plugin(const std::string &name) { return Usr() / SORVELA_INSTALL_PLUGINDIR / name; }

  // zephan-inspect from the root's PATH, with its two outputs apart.
  static Output Inspect(const std::string &arguments, const std::string &environment = "") {
    const fs::path err = scratch_ / "inspect.err";
    const CommandResult result =
        RunCommand(environment + " " + Quoted(Usr() / "bin/zephan-inspect") + " " + arguments + " 2>" + Quoted(err),
                   scratch_ / "inspect.out");
    return {result.exitCode, FileText(scratch_ / "inspect.out"), FileText(err)};
  }

  static fs::path scratch_;
  static std::string setUp_;
};

fs::path KitPackage::scratch_;
std::string KitPackage::setUp_;

const char *const kBuiltInServices[] = {SORVELA_SVC_FORK,         SORVELA_SVC_FORKEX,     SORVELA_SVC_PUSH,
                                        SORVELA_SVC_POP,          SORVELA_SVC_SYSTERM,    SORVELA_SVC_OKTOEXIT,
                                        SORVELA_SVC_WAITONHANDLE, SORVELA_SVC_REMOVEWAIT, SORVELA_SVC_GETVERSION};
const char *const kBuiltInEvents[] = {SORVELA_EV_MODULESLOADED, SORVELA_EV_MODULESLOADED2, SORVELA_EV_CMDLINEARGSAPPLY,
                                      SORVELA_EV_OKTOEXIT};

TEST_F(KitPackage, WithoutAFileInspectListsEveryBuiltInWithWhatItDoes) {
  const Output text = Inspect("");
  ASSERT_EQ(text.exitCode, 0) << text.err;
  std::vector<std::string> services, events;
  for (const std::string &entry : Entries(text.out)) {
    const std::string name =
        entry.substr(entry.find(": ") + 2, entry.find(' ', entry.find(": ") + 2) - entry.find(": ") - 2);
    EXPECT_EQ(entry.find("(no description)"), std::string::npos) << entry;
    EXPECT_GT(entry.size(), entry.find(name) + name.size() + 10) << "no line on what it does: " << entry;
    (entry.rfind("built-in services: ", 0) == 0 ? services : events).push_back(name);
  }
  std::vector<std::string> expectedServices(std::begin(kBuiltInServices), std::end(kBuiltInServices));
  std::vector<std::string> expectedEvents(std::begin(kBuiltInEvents), std::end(kBuiltInEvents));
  for (auto *list : {&services, &events, &expectedServices, &expectedEvents}) std::sort(list->begin(), list->end());
  EXPECT_EQ(services, expectedServices);
  EXPECT_EQ(events, expectedEvents);

  const Output json = Inspect("--json");
  ASSERT_EQ(json.exitCode, 0) << json.err;
  EXPECT_EQ(JsonSyntaxError(json.out), "") << json.out;
  for (const char *name : kBuiltInServices)
    EXPECT_NE(json.out.find("\"name\": \"" + std::string(name) + "\""), std::string::npos) << name;
  for (const char *name : kBuiltInEvents)
    EXPECT_NE(json.out.find("\"name\": \"" + std::string(name) + "\""), std::string::npos) << name;
}

// The samples' registrations, read off their sources, as the listing must show them.
struct ListingCase {
  const char *file;
  std::vector<std::string> entries;
  const char *stoppedLine;  // a line its thread writes once woken for the shutdown, or null
};

const ListingCase kListingCases[] = {
    {"_voicecore.dll",
     {"Load answered 0", "services: Voicecore/Dial plain", "services: Voicecore/OnRing plain",
      "services: Voicecore/Ring plain", "events created: Voicecore/Incoming", "threads started: thread",
      "wait-table entries: handle -> Voicecore/OnRing"},
     "sample voicecore WorkerStopped"},
    {"texting.dll",
     {"services: Texting/Send param", "events hooked: Sorvela/System/ModulesLoaded2 param built-in"},
     nullptr},
    {"Contacts.dll",
     {"events created: Contacts/Lookup", "events hooked: Sorvela/System/ModulesLoaded message built-in"},
     nullptr},
    {"Telecopy.dll",
     {"services: Telecopy/LineStatus plain", "threads started: thread"},
     "sample Telecopy WorkerStopped"},
};

TEST_F(KitPackage, InspectListsWhatAPluginRegisteredAndStopsItsThreadsInOrder) {
  for (const ListingCase &c : kListingCases) {
    SCOPED_TRACE(c.file);
    const Output listed = Inspect(Quoted(Plugin(c.file)));
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    const std::vector<std::string> lines = LinesOf(listed.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0],
              Plugin(c.file).string() + (std::string(c.file) == "_voicecore.dll" ? ": native plug-in" : ": module"));
    std::vector<std::string> entries = Entries(listed.out);
    if (std::string(c.file) == "_voicecore.dll") entries.insert(entries.begin(), lines[1]);
    // A thread is listed by its id, which differs from run to run.
    for (std::string &entry : entries)
      if (entry.rfind("threads started: thread ", 0) == 0) entry = "threads started: thread";
    EXPECT_EQ(entries, c.entries) << listed.out;
    if (c.stoppedLine) {
      EXPECT_NE(listed.err.find(c.stoppedLine), std::string::npos) << listed.err;
    }

    const Output json = Inspect("--json " + Quoted(Plugin(c.file)));
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_EQ(JsonSyntaxError(json.out), "") << json.out;
    EXPECT_NE(json.out.find("\"file\": \"" + Plugin(c.file).string() + "\""), std::string::npos) << json.out;
  }
}

// Named displays that no server holds, with the desktop package unpacked: the listing still
// comes, from a core that never tried a display.
TEST_F(KitPackage, InspectNeverNeedsADisplay) {
  const Output listed =
      Inspect(Quoted(Plugin("shellpanel.dll")), "DISPLAY=:4242 WAYLAND_DISPLAY=wayland-4242 GDK_BACKEND=x11");
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_NE(listed.out.find("Sorvela/System/ModulesLoaded2"), std::string::npos) << listed.out;
  EXPECT_EQ(listed.err.find("GTK could not start"), std::string::npos) << listed.err;
}

TEST_F(KitPackage, APluginThatDoesNotLoadGetsTheHostsMessageAndANonZeroExit) {
  const fs::path cut = scratch_ / "cut/Chat.dll", text = scratch_ / "text/Chat.dll";
  fs::create_directories(cut.parent_path());
  fs::create_directories(text.parent_path());
  fs::copy_file(Plugin("Chat.dll"), cut, fs::copy_options::overwrite_existing);
  fs::resize_file(cut, 2000);
  std::ofstream(text) << std::string(200, 'x');
  const struct {
    fs::path file;
    std::string message;
  } cases[] = {
      {cut, "Could not load " + cut.string() + ": truncated"},
      {text, "Could not load " + text.string() + ": invalid ELF header"},
      {scratch_ / "missing/Chat.dll", "File not found: " + (scratch_ / "missing/Chat.dll").string()},
      {Usr() / "lib/zephan/libs/libsorvela_forms.so.0",
       "is not a module: it has no SorvelaModuleDescriptor export, nor a native plug-in: it has no export \"Load\""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    const Output failed = Inspect(Quoted(c.file));
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_NE(failed.err.find("zephan-inspect: "), std::string::npos) << failed.err;
    EXPECT_NE(failed.err.find(c.message), std::string::npos) << failed.err;
  }
  EXPECT_EQ(Inspect("--no-such-option").exitCode, 2);
}

// What a private run may not touch: the installed plug-ins, with their sizes.
std::map<std::string, std::uintmax_t> InstalledPlugins(const fs::path &folder) {
  std::map<std::string, std::uintmax_t> files;
  for (const auto &entry : fs::directory_iterator(folder)) files[entry.path().filename()] = fs::file_size(entry);
  return files;
}

std::string BuildExample(const fs::path &usr, const fs::path &scratch, const std::string &way) {
  const fs::path example = usr / "share/doc/zephan-dev/examples";
  const std::string settings =
      " CC=" + Quoted(std::string(SORVELA_C_COMPILER)) + " CXX=" + Quoted(std::string(SORVELA_CXX_COMPILER));
  const std::string command =
      way == "cmake"
          ? Quoted(std::string(SORVELA_CMAKE_COMMAND)) + " -S " + Quoted(example) + " -B " + Quoted(scratch / "build") +
                " -G " + Quoted(std::string(SORVELA_CMAKE_GENERATOR)) + " -DCMAKE_PREFIX_PATH=" + Quoted(usr) +
                " -DCMAKE_C_COMPILER=" + Quoted(std::string(SORVELA_C_COMPILER)) +
                " -DCMAKE_CXX_COMPILER=" + Quoted(std::string(SORVELA_CXX_COMPILER)) + " && " +
                Quoted(std::string(SORVELA_CMAKE_COMMAND)) + " --build " + Quoted(scratch / "build")
          : "mkdir -p " + Quoted(scratch / "build") +
                " && PKG_CONFIG_PATH=" + Quoted(usr / SORVELA_INSTALL_PKGCONFIGDIR) + " make -C " + Quoted(example) +
                " OUT=" + Quoted(scratch / "build") + settings;
  const CommandResult built = RunCommand(command, scratch / "build.log");
  return built.exitCode == 0 ? std::string() : built.output;
}

// The example builds from its installed place, as it stands, both ways the guide gives; its
// plug-ins find every library they need without the host around them; and a private run of the
// installed host takes them in place of the samples, leaving the installed files as they were.
TEST_F(KitPackage, TheInstalledExampleBuildsResolvesItsLibrariesAndRunsPrivately) {
  for (const char *way : {"cmake", "make"}) {
    SCOPED_TRACE(way);
    const fs::path scratch = scratch_ / (std::string("example-") + way);
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    ASSERT_EQ(BuildExample(Usr(), scratch, way), "");
    const fs::path build = scratch / "build";
    // Built, and where `cmake --install` puts them (it drops the build's own search paths).
    std::vector<fs::path> plugins;
    for (const char *file : {"_voicecore.dll", "Chat.dll", "shellpanel.dll"}) plugins.push_back(build / file);
    if (std::string(way) == "cmake") {
      const CommandResult installed = RunCommand(Quoted(std::string(SORVELA_CMAKE_COMMAND)) + " --install " +
                                                     Quoted(build) + " --prefix " + Quoted(scratch / "installed"),
                                                 scratch / "install.log");
      ASSERT_EQ(installed.exitCode, 0) << installed.output;
      for (const char *file : {"_voicecore.dll", "Chat.dll", "shellpanel.dll"})
        plugins.push_back(scratch / "installed" / SORVELA_INSTALL_PLUGINDIR / file);
    }
    for (const fs::path &plugin : plugins) {
      const CommandResult ldd = RunCommand("ldd " + Quoted(plugin), scratch / "ldd.log");
      EXPECT_EQ(ldd.exitCode, 0) << ldd.output;
      EXPECT_EQ(ldd.output.find("not found"), std::string::npos) << ldd.output;
      EXPECT_NE(ldd.output.find("libsorvela_platform.so.0 => " + Usr().string()), std::string::npos) << ldd.output;
    }

    // Alone in the core the chat finds no line to answer, which the events category says; its
    // one-shot subscriber has let go of "ModulesLoaded" once that ran.
    const Output chat = Inspect(Quoted(build / "Chat.dll"), "SORVELA_DEBUG=events");
    ASSERT_EQ(chat.exitCode, 0) << chat.err;
    EXPECT_NE(chat.err.find("events: hook on \"ExampleLine/Incoming\": no event has the name (yet)"), std::string::npos)
        << chat.err;
    EXPECT_EQ(Entries(chat.out),
              (std::vector<std::string>{"services: Chat/Send object", "services: Chat/SendShort object-param",
                                        "events hooked: Sorvela/System/ModulesLoaded2 param built-in",
                                        "events hooked: Sorvela/System/OkToExitEvent message built-in"}))
        << chat.out;

    const auto before = InstalledPlugins(Usr() / SORVELA_INSTALL_PLUGINDIR);
    const fs::path runtime = scratch / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    const Output run = Inspect("--run " + Quoted(build / "_voicecore.dll") + " " + Quoted(build / "Chat.dll") + " " +
                                   Quoted(build / "shellpanel.dll") + " -- call=kit-test quit",
                               "XDG_RUNTIME_DIR=" + Quoted(runtime));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    for (const char *line : {"example line Load ", "example chat mLoad ", "example panel mLoad ",
                             "example panel Ready ", "example line WorkerStopped "})
      EXPECT_NE(run.err.find(line), std::string::npos) << line << "\n" << run.err;
    EXPECT_EQ(run.err.find("sample voicecore Load"), std::string::npos) << "the sample ran instead";
    EXPECT_EQ(run.err.find("example line HostTooOld"), std::string::npos) << "the host answers its version";
    EXPECT_NE(run.err.find("sample Camera mLoad"), std::string::npos) << "the other installed plug-ins ran too";
    EXPECT_EQ(InstalledPlugins(Usr() / SORVELA_INSTALL_PLUGINDIR), before);
    // The host's own single-instance folder stays there, as for any run; the private one goes.
    for (const auto &entry : fs::directory_iterator(runtime))
      EXPECT_NE(entry.path().filename().string().rfind("zephan-run-", 0), 0u) << "left behind: " << entry.path();
  }
}

// The host from the packages, given files that cannot load, says why and goes on: a module
// cut short (which the system loader would crash on) and one built for another machine.
TEST_F(KitPackage, TheInstalledHostNamesWhyAPluginDoesNotLoad) {
  const fs::path folder = scratch_ / "damaged";
  fs::create_directories(folder);
  const fs::path cut = folder / "Chat.dll", foreign = folder / "Recents.dll";
  for (const fs::path &file : {cut, foreign})
    fs::copy_file(Plugin(file.filename().string()), file, fs::copy_options::overwrite_existing);
  fs::resize_file(cut, 2000);
  {
    std::fstream patch(foreign, std::ios::in | std::ios::out | std::ios::binary);
    patch.seekp(18);
    patch.put(static_cast<char>(0xB7));  // the machine: AArch64; the host is an x86-64 build
    patch.put(0);
  }
  const Output run = Inspect("--run " + Quoted(cut) + " " + Quoted(foreign) + " -- call=kit-causes quit");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  for (const char *said :
       {"/plugins/Chat.dll: truncated", "/plugins/Recents.dll: built for AArch64, this host is x86-64"})
    EXPECT_NE(run.err.find(said), std::string::npos) << said << "\n" << run.err;
  EXPECT_NE(run.err.find("sample Camera mLoad"), std::string::npos) << "the modules after them load";
}

TEST_F(KitPackage, APrivateRunRefusesWhatItCannotPlace) {
  const struct {
    std::string arguments;
    const char *said;
  } cases[] = {
      {"--run " + Quoted(Plugin("Chat.dll")) + " --as Unknown.dll", "no plug-in name the host loads"},
      {"--run " + Quoted(scratch_ / "missing.dll"), "File not found"},
      {"--run " + Quoted(Plugin("Chat.dll")) + " " + Quoted(Plugin("Chat.dll")), "would both be Chat.dll"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.arguments);
    const Output refused = Inspect(c.arguments);
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_NE(refused.err.find(c.said), std::string::npos) << refused.err;
  }
}

}  // namespace
