// The Debian packages of the Linux build: what each declares and holds, that lintian finds no
// error and no warning in them, that they install into and remove from a throw-away root
// leaving nothing behind, and that the host unpacked from them starts with its samples and
// ends cleanly on SIGTERM.
#include "staging.h"

#include "tests/common/host_process.h"
#include "../shell/sample_traces.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char kHost[] = "zephan";
const char kKit[] = "zephan-dev";
const char kSamples[] = "zephan-samples";
const char kHostSymbols[] = "zephan-dbgsym";
const char kSamplesSymbols[] = "zephan-samples-dbgsym";
const char *const kAllPackages[] = {kHost, kKit, kSamples, kHostSymbols, kSamplesSymbols};

// The output of a command without the "$ command" line RunCommand puts first.
std::string OutputOf(const CommandResult &result) { return result.output.substr(result.output.find('\n') + 1); }

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

class DebianPackages : public testing::Test {
 protected:
  // Packing takes a few seconds, so the suite packs once.
  static void SetUpTestSuite() {
    scratch_ = FreshScratchFolder("deb");
    const CommandResult packed = RunCommand(Quoted(std::string(SORVELA_CPACK_COMMAND)) + " -G DEB --config " +
                                                Quoted(fs::path(SORVELA_BUILD_DIR) / "CPackConfig.cmake") + " -B " +
                                                Quoted(scratch_),
                                            scratch_ / "cpack.log");
    packOutput_ = packed.output;
    for (const auto &entry : fs::directory_iterator(scratch_))
      if (entry.path().extension() == ".deb") {
        const std::string name = entry.path().filename().string();
        packages_[name.substr(0, name.find('_'))] = entry.path();
      }
  }

  void SetUp() override { ASSERT_EQ(packages_.size(), std::size(kAllPackages)) << packOutput_; }

  static std::string Field(const std::string &package, const std::string &name) {
    const CommandResult result =
        RunCommand("dpkg-deb -f " + Quoted(packages_.at(package)) + " " + name, scratch_ / "field.log");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::string value = OutputOf(result);
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }

  // "dpkg -c" of the package: one line per entry, "./path" or "./path -> target".
  static std::vector<std::string> Contents(const std::string &package) {
    const CommandResult listing = RunCommand("dpkg -c " + Quoted(packages_.at(package)), scratch_ / "contents.log");
    EXPECT_EQ(listing.exitCode, 0) << listing.output;
    std::vector<std::string> entries;
    for (const std::string &line : Lines(OutputOf(listing))) {
      const size_t at = line.find(" ./");
      if (at != std::string::npos) entries.push_back(line.substr(at + 1));
    }
    return entries;
  }

  // The packages unpacked into one folder each, for a look at their binaries.
  static fs::path Unpacked(const std::string &package) {
    const fs::path root = scratch_ / "unpacked" / package;
    if (!fs::exists(root)) {
      fs::create_directories(root);
      const CommandResult unpacked =
          RunCommand("dpkg -x " + Quoted(packages_.at(package)) + " " + Quoted(root), scratch_ / "x.log");
      EXPECT_EQ(unpacked.exitCode, 0) << unpacked.output;
    }
    return root;
  }

  static std::string PackageList(const std::vector<std::string> &packages) {
    std::string list;
    for (const std::string &package : packages) list += " " + Quoted(packages_.at(package));
    return list;
  }

  static fs::path scratch_;
  static std::string packOutput_;
  static std::map<std::string, fs::path> packages_;
};

fs::path DebianPackages::scratch_;
std::string DebianPackages::packOutput_;
std::map<std::string, fs::path> DebianPackages::packages_;

TEST_F(DebianPackages, AreNamedAndDeclaredForApt) {
  const CommandResult machine = RunCommand("dpkg --print-architecture", scratch_ / "arch.log");
  const std::string architecture = Lines(OutputOf(machine)).at(0);
  for (const char *package : kAllPackages) {
    SCOPED_TRACE(package);
    EXPECT_EQ(packages_.at(package).filename(), std::string(package) + "_" SORVELA_VERSION "_" + architecture + ".deb");
    EXPECT_EQ(Field(package, "Package"), package);
    EXPECT_EQ(Field(package, "Version"), SORVELA_VERSION);
    EXPECT_EQ(Field(package, "Source"), "zephan");
    EXPECT_EQ(Field(package, "Architecture"), architecture);
    EXPECT_NE(Field(package, "Maintainer"), "");
    // A summary line and an extended description below it.
    const std::vector<std::string> description = Lines(Field(package, "Description"));
    ASSERT_GE(description.size(), 3u);
    EXPECT_LT(description[0].size(), 80u);
  }
  // What the binaries need is computed from them (dpkg-shlibdeps gives versioned names); the
  // packages of the kit, the samples and the symbols need exactly this host.
  const std::string exactHost = "zephan (= " SORVELA_VERSION ")";
  for (const char *package : {kHost, kSamples}) {
    const std::string depends = Field(package, "Depends");
    for (const char *library : {"libc6 (>= ", "libstdc++6 (>= ", "libgcc-s1 (>= "})
      EXPECT_TRUE(Contains(depends, library)) << package << ": " << depends;
  }
  EXPECT_FALSE(Contains(Field(kHost, "Depends"), "zephan"));
  for (const char *package : {kKit, kSamples, kHostSymbols}) EXPECT_TRUE(Contains(Field(package, "Depends"), exactHost)) << package;
  EXPECT_TRUE(Contains(Field(kSamplesSymbols, "Depends"), "zephan-samples (= " SORVELA_VERSION ")"));
  EXPECT_EQ(Field(kHostSymbols, "Section"), "debug");
}

TEST_F(DebianPackages, EachHoldsItsOwnPartUnderUsr) {
  const std::map<std::string, Package> parts = {{kHost, Package::kHost}, {kKit, Package::kKit}, {kSamples, Package::kSamples}};
  for (const auto &[package, part] : parts) {
    SCOPED_TRACE(package);
    const std::vector<std::string> entries = Contents(package);
    const auto holds = [&](const std::string &path) {
      return std::any_of(entries.begin(), entries.end(), [&](const std::string &entry) {
        return entry == "./usr/" + path || entry.rfind("./usr/" + path + " -> ", 0) == 0;
      });
    };
    for (const auto &[other, otherPart] : parts)
      for (const std::string &file : ExpectedInstalledFiles(otherPart))
        EXPECT_EQ(holds(file), other == package) << file;
    for (const std::string &file : InternalHeaders()) EXPECT_FALSE(holds(file)) << file;
    for (const char *doc : {"copyright", "changelog.gz"}) EXPECT_TRUE(holds("share/doc/" + package + "/" + doc)) << doc;
    for (const std::string &entry : entries) {
      EXPECT_EQ(entry.rfind("./usr/", 0), 0u) << entry;
      // The install layout, not the build tree's.
      EXPECT_FALSE(Contains(entry, "/shell/")) << entry;
    }
  }
  const std::vector<std::string> host = Contents(kHost);
  EXPECT_NE(std::find(host.begin(), host.end(), "./usr/bin/zephan -> ../lib/zephan/zephan"), host.end());
  EXPECT_NE(std::find(host.begin(), host.end(), "./usr/share/man/man1/zephan.1.gz"), host.end());
}

// With the kit installed from its package, pkg-config finds it on its own search path, no
// PKG_CONFIG_PATH needed, and points into the packages' layout wherever that lies.
TEST_F(DebianPackages, KitIsOnPkgConfigsOwnSearchPath) {
  const fs::path root = Unpacked(kKit);
  const CommandResult searched = RunCommand("pkg-config --variable pc_path pkg-config", scratch_ / "pc-path.log");
  ASSERT_EQ(searched.exitCode, 0) << searched.output;
  std::string libdir;  // pkg-config's own folders, as they lie in the unpacked package
  std::istringstream folders(Lines(OutputOf(searched)).at(0));
  for (std::string folder; std::getline(folders, folder, ':');)
    libdir += (libdir.empty() ? "" : ":") + (root / folder.substr(1)).string();
  const std::string pkgConfig = "PKG_CONFIG_LIBDIR=" + Quoted(libdir) + " pkg-config ";
  const auto resolved = [&](const std::string &query) {
    const CommandResult result = RunCommand(pkgConfig + query, scratch_ / "pkg-config.log");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    const std::vector<std::string> lines = Lines(OutputOf(result));
    return lines.empty() ? fs::path() : fs::weakly_canonical(lines[0]);
  };
  EXPECT_EQ(resolved("--variable=plugindir sorvela"), root / "usr" / SORVELA_INSTALL_PLUGINDIR);
  EXPECT_EQ(resolved("--variable=libdir sorvela-forms"), root / "usr" / SORVELA_INSTALL_LINKDIR);
  EXPECT_TRUE(fs::is_regular_file(resolved("--variable=includedir sorvela") / "sorvela/core.h"));
}

// Whatever `cmake --install` lays out goes into one of the packages: a file installed into no
// component of theirs would silently be missing from them.
TEST_F(DebianPackages, TogetherHoldEverythingTheInstallLaysOut) {
  const fs::path prefix = scratch_ / "install" / "prefix";
  fs::create_directories(prefix.parent_path());
  ASSERT_EQ(InstallBuildTo(prefix), "");
  std::vector<std::string> packaged;
  for (const char *package : kAllPackages)
    for (const std::string &entry : Contents(package)) packaged.push_back(entry.substr(0, entry.find(" -> ")));
  size_t files = 0;
  for (const auto &entry : fs::recursive_directory_iterator(prefix)) {
    if (entry.is_directory() && !entry.is_symlink()) continue;
    const std::string path = "./usr/" + fs::relative(entry.path(), prefix).string();
    EXPECT_NE(std::find(packaged.begin(), packaged.end(), path), packaged.end()) << path << " is in no package";
    ++files;
  }
  EXPECT_GE(files, ExpectedInstalledFiles().size());
}

// The host appears in the desktop's application menu: a valid desktop entry that starts the
// command on the PATH, and the icon it names in the icon theme every desktop searches.
TEST_F(DebianPackages, TheHostPackageBringsItsDesktopEntryAndIcon) {
  const fs::path root = Unpacked(kHost);
  const fs::path entry = root / "usr/share/applications/zephan.desktop";
  ASSERT_TRUE(fs::is_regular_file(entry));
  const CommandResult valid = RunCommand("desktop-file-validate " + Quoted(entry), scratch_ / "desktop.log");
  EXPECT_EQ(valid.exitCode, 0) << valid.output;
  EXPECT_EQ(OutputOf(valid), "") << "no hint either";
  std::map<std::string, std::string> keys;
  std::ifstream in(entry);
  for (std::string line; std::getline(in, line);)
    if (const size_t equals = line.find('='); equals != std::string::npos) keys[line.substr(0, equals)] = line.substr(equals + 1);
  EXPECT_EQ(keys["Exec"], "zephan");
  EXPECT_TRUE(fs::is_symlink(root / "usr/bin" / keys["Exec"])) << "the command on the PATH";
  const fs::path icon = root / "usr/share/icons/hicolor/scalable/apps" / (keys["Icon"] + ".svg");
  ASSERT_TRUE(fs::is_regular_file(icon)) << icon;
  std::ifstream svg(icon);
  const std::string start((std::istreambuf_iterator<char>(svg)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(Contains(start, "<svg")) << icon;
  for (const char *package : {kKit, kSamples})
    for (const std::string &file : Contents(package)) EXPECT_FALSE(Contains(file, "share/applications")) << package;
}

// Every binary ships stripped, and its symbols are in the matching -dbgsym package under its
// build ID, where a debugger looks for them.
TEST_F(DebianPackages, ShipStrippedBinariesWithTheirSymbolsInTheDbgsymPackages) {
  const std::map<std::string, std::pair<Package, std::string>> binaries = {
      {kHost, {Package::kHost, kHostSymbols}}, {kSamples, {Package::kSamples, kSamplesSymbols}}};
  for (const auto &[package, partAndSymbols] : binaries) {
    const fs::path root = Unpacked(package), symbols = Unpacked(partAndSymbols.second);
    size_t checked = 0;
    for (const std::string &file : ExpectedInstalledFiles(partAndSymbols.first)) {
      SCOPED_TRACE(file);
      const fs::path binary = fs::canonical(root / "usr" / file);
      const CommandResult sections = RunCommand("readelf -S -n " + Quoted(binary), scratch_ / "readelf.log");
      ASSERT_EQ(sections.exitCode, 0) << sections.output;
      for (const char *section : {".symtab", ".debug_info", ".comment"})
        EXPECT_FALSE(Contains(sections.output, std::string(section) + " ")) << section;
      const size_t id = sections.output.find("Build ID: ");
      ASSERT_NE(id, std::string::npos);
      const std::string buildId = sections.output.substr(id + 10, sections.output.find('\n', id) - id - 10);
      const fs::path debug = symbols / "usr/lib/debug/.build-id" / buildId.substr(0, 2) / (buildId.substr(2) + ".debug");
      ASSERT_TRUE(fs::is_regular_file(debug)) << debug;
      const CommandResult debugSections = RunCommand("readelf -S " + Quoted(debug), scratch_ / "readelf.log");
      EXPECT_TRUE(Contains(debugSections.output, ".debug_info")) << debugSections.output;
      ++checked;
    }
    EXPECT_GE(checked, 3u) << package;
  }
}

// Every binary is built hardened (stack protector, relocations read-only and bound at start-up,
// the host position-independent), and whatever needs the two libraries names their versioned
// sonames, so a later incompatible version can be installed beside them.
TEST_F(DebianPackages, ShipHardenedBinariesThatNeedTheLibrariesByVersionedSoname) {
  const std::map<std::string, Package> binaries = {{kHost, Package::kHost}, {kSamples, Package::kSamples}};
  const char *const libraries[] = {"libsorvela_platform.so", "libsorvela_forms.so"};
  for (const auto &[package, part] : binaries)
    for (const std::string &file : ExpectedInstalledFiles(part)) {
      SCOPED_TRACE(file);
      const fs::path binary = fs::canonical(Unpacked(package) / "usr" / file);
      const CommandResult elf = RunCommand("readelf -W -d -l --dyn-syms " + Quoted(binary), scratch_ / "readelf.log");
      ASSERT_EQ(elf.exitCode, 0) << elf.output;
      EXPECT_TRUE(Contains(elf.output, "GNU_RELRO"));
      EXPECT_TRUE(Contains(elf.output, "(FLAGS)") && Contains(elf.output, "BIND_NOW"));
      EXPECT_TRUE(Contains(elf.output, "__stack_chk_fail"));
      for (const char *library : libraries) EXPECT_FALSE(Contains(elf.output, std::string("[") + library + "]"));
      const std::string name = binary.filename().string();
      if (name == "zephan") {
        EXPECT_TRUE(Contains(elf.output, "PIE"));
        for (const char *library : libraries)
          EXPECT_TRUE(Contains(elf.output, std::string("Shared library: [") + library + ".0]")) << library;
      }
      for (const char *library : libraries) {
        if (name.rfind(library, 0) != 0) continue;
        EXPECT_TRUE(Contains(elf.output, std::string("Library soname: [") + library + ".0]"));
      }
    }
}

// A build that can fortify is held to the info and pedantic tags too; a sanitizer or debug
// build cannot, which lintian reports as info on every binary.
TEST_F(DebianPackages, LintianFindsNoErrorAndNoWarning) {
  std::vector<std::string> all(std::begin(kAllPackages), std::end(kAllPackages));
  const bool strict = SORVELA_FORTIFIED;
  const std::string failOn = strict ? "error,warning,info,pedantic" : "error,warning";
  const std::vector<std::string> failing =
      strict ? std::vector<std::string>{"E: ", "W: ", "I: ", "P: "} : std::vector<std::string>{"E: ", "W: "};
  const CommandResult lint = RunCommand("lintian --fail-on " + failOn + " --pedantic --display-info" + PackageList(all),
                                        scratch_ / "lintian.log");
  EXPECT_EQ(lint.exitCode, 0) << lint.output;
  for (const std::string &line : Lines(OutputOf(lint)))
    for (const std::string &tag : failing) EXPECT_NE(line.rfind(tag, 0), 0u) << line;
}

// dpkg installs the packages into an empty root of its own and removes them again: nothing but
// dpkg's own records is left. apt, asked about the real machine, finds every dependency.
TEST_F(DebianPackages, InstallIntoAThrowAwayRootAndRemoveLeavingNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "dpkg installs packages as root only";
  std::vector<std::string> all(std::begin(kAllPackages), std::end(kAllPackages));
  const CommandResult resolved =
      RunCommand("apt-get install --simulate --no-download" + PackageList(all), scratch_ / "apt.log");
  EXPECT_EQ(resolved.exitCode, 0) << resolved.output;
  for (const char *package : kAllPackages) EXPECT_TRUE(Contains(resolved.output, std::string("Inst ") + package + " ")) << package;

  const fs::path root = scratch_ / "root";
  fs::remove_all(root);
  for (const char *folder : {"var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers"})
    fs::create_directories(root / folder);
  for (const char *file : {"var/lib/dpkg/status", "var/lib/dpkg/available"}) std::ofstream(root / file).close();
  // The root has no libc for the dependencies and no shell for maintainer scripts; the
  // packages have none.
  const std::string dpkg = "dpkg --root=" + Quoted(root) + " --log=" + Quoted(scratch_ / "dpkg.log") +
                           " --force-depends --force-script-chrootless ";
  const CommandResult installed = RunCommand(dpkg + "--install" + PackageList(all), scratch_ / "dpkg-install.log");
  ASSERT_EQ(installed.exitCode, 0) << installed.output;
  const CommandResult listed = RunCommand("dpkg-query --admindir=" + Quoted(root / "var/lib/dpkg") +
                                              " -W -f '${Package} ${Status}\\n'",
                                          scratch_ / "dpkg-query.log");
  for (const char *package : kAllPackages)
    EXPECT_TRUE(Contains(listed.output, std::string(package) + " install ok installed")) << listed.output;
  EXPECT_TRUE(fs::is_regular_file(root / "usr/" SORVELA_INSTALL_PLUGINDIR "/_voicecore.dll"));
  EXPECT_TRUE(fs::exists(root / "usr/bin/zephan"));

  // A plain remove already takes every file: the packages have no configuration files to keep.
  const std::string reverseOrder = " zephan-samples-dbgsym zephan-dbgsym zephan-samples zephan-dev zephan";
  const CommandResult removed = RunCommand(dpkg + "--remove" + reverseOrder, scratch_ / "dpkg-remove.log");
  ASSERT_EQ(removed.exitCode, 0) << removed.output;
  std::vector<std::string> left;
  for (const auto &entry : fs::recursive_directory_iterator(root)) {
    const std::string path = fs::relative(entry.path(), root).string();
    if (path.rfind("var", 0) != 0) left.push_back(path);
  }
  EXPECT_EQ(left, std::vector<std::string>{});
  const CommandResult purged = RunCommand(dpkg + "--purge" + reverseOrder, scratch_ / "dpkg-purge.log");
  ASSERT_EQ(purged.exitCode, 0) << purged.output;
  const CommandResult after = RunCommand("dpkg-query --admindir=" + Quoted(root / "var/lib/dpkg") + " -W -f '${Package}\\n'",
                                         scratch_ / "dpkg-query.log");
  EXPECT_EQ(Lines(OutputOf(after)), std::vector<std::string>{}) << after.output;
}

TEST_F(DebianPackages, UnpackedHostStartsItsSamplesAndExitsZeroOnSigterm) {
  const fs::path root = scratch_ / "host-and-samples";
  for (const char *package : {kHost, kSamples}) {
    const CommandResult unpacked = RunCommand("dpkg -x " + Quoted(packages_.at(package)) + " " + Quoted(root), scratch_ / "x.log");
    ASSERT_EQ(unpacked.exitCode, 0) << unpacked.output;
  }

  // Started as a user would, through the command on the PATH: a link to the host, which still
  // finds its plugins beside its real file.
  HostProcess host((root / "usr/bin/zephan").string(), {}, scratch_.string());
  ASSERT_TRUE(host.WaitForLine([](const std::string &line) { return IsTrace(line, "Camera", "OkToExit"); },
                               kHostStartBound));
  host.Signal(SIGTERM);
  ASSERT_EQ(host.WaitForExit(kHostExitBound), 0);
  const std::vector<SampleTraceLine> traces = ParseSampleTraces(host.Lines());
  EXPECT_EQ(SourcesOf(traces, "mLoad"), (std::vector<std::string>{"shellpanel", "Chat", "texting", "Answering",
                                                                  "Recents", "Contacts", "Telecopy", "Camera"}));
  EXPECT_EQ(IndexOf(traces, "voicecore", "Load"), 0);
  EXPECT_GE(IndexOf(traces, "shellpanel", "ApplicationExit"), 0);
  EXPECT_GT(IndexOf(traces, "voicecore", "WorkerStopped"), IndexOf(traces, "shellpanel", "ApplicationExit"));
  EXPECT_TRUE(MessageBoxLines(host.Lines()).empty());
}

}  // namespace
