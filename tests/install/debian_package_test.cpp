// The Debian packages of the Linux build: what each declares and holds, that lintian finds no
// error and no warning in them, that a headless install pulls no GTK, that they install into
// and remove from a throw-away root leaving nothing behind, and that the host unpacked from
// them starts with its samples, headless without its desktop package, and ends cleanly on
// SIGTERM.
#include "staging.h"

#include "tests/common/host_process.h"
#include "tests/shell/sample_traces.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char kHost[] = "zephan";
const char kDesktop[] = "zephan-gtk";
const char kKit[] = "zephan-dev";
const char kSamples[] = "zephan-samples";
const char kHostSymbols[] = "zephan-dbgsym";
const char kDesktopSymbols[] = "zephan-gtk-dbgsym";
const char kSamplesSymbols[] = "zephan-samples-dbgsym";
const char kKitSymbols[] = "zephan-dev-dbgsym";

// Every package of this build, those that others depend on first.
const std::vector<std::string> &AllPackages() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> packages = {kHost, kKit, kSamples, kHostSymbols, kKitSymbols, kSamplesSymbols};
    if (HasDesktopBackend()) {
      packages.insert(packages.begin() + 1, kDesktop);
      packages.push_back(kDesktopSymbols);
    }
    return packages;
  }();
  return all;
}

// The packages with binaries: what each holds, and the package of their debug symbols.
struct BinaryPackage {
  const char *name;
  Package part;
  const char *symbols;
};
std::vector<BinaryPackage> BinaryPackages() {
  std::vector<BinaryPackage> packages = {{kHost, Package::kHost, kHostSymbols},
                                         {kKit, Package::kKit, kKitSymbols},
                                         {kSamples, Package::kSamples, kSamplesSymbols}};
  if (HasDesktopBackend()) packages.push_back({kDesktop, Package::kDesktop, kDesktopSymbols});
  return packages;
}

// The output of a command without the "$ command" line RunCommand puts first.
std::string OutputOf(const CommandResult &result) { return result.output.substr(result.output.find('\n') + 1); }

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The package names of a Depends field, alternatives included, without their versions.
std::vector<std::string> PackageNames(const std::string &field) {
  std::vector<std::string> names;
  std::string name;
  bool inName = true;
  for (const char c : field + ",") {
    if (c == ',' || c == '|') {
      if (!name.empty()) names.push_back(name);
      name.clear();
      inName = true;
    } else if (c == ' ' || c == '(' || c == ':') {
      inName = inName && name.empty();
    } else if (inName) {
      name += c;
    }
  }
  return names;
}

class DebianPackages : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = FreshScratchFolder("deb");
    packages_ = PackedDebianPackages();
  }

  void SetUp() override { ASSERT_EQ(packages_.size(), AllPackages().size()) << "packed: " << SORVELA_PACKED_DEBS_DIR; }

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
      EXPECT_EQ(UnpackInto(root, {packages_.at(package)}), "");
    }
    return root;
  }

  // Every package that `packages` need, themselves included, as apt knows them on this machine.
  static std::vector<std::string> DependencyClosure(const std::vector<std::string> &packages) {
    std::string names;
    for (const std::string &package : packages) names += " " + Quoted(package);
    const CommandResult result = RunCommand(
        "apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts "
        "--no-breaks --no-replaces --no-enhances" +
            names,
        scratch_ / "apt-cache.log");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::vector<std::string> closure;
    for (const std::string &line : Lines(OutputOf(result)))
      if (!line.empty() && line[0] != ' ' && line[0] != '<') closure.push_back(line);
    return closure;
  }

  // apt, asked as if none of this build's packages were installed: the machine's dpkg status
  // without them, in a file of the test's own. So the answer does not depend on whether the
  // packages were tried on this machine before, while every other dependency still resolves
  // against what the machine has and knows.
  static std::string AptAsIfNotInstalled() {
    const fs::path status = scratch_ / "dpkg-status";
    std::ifstream machine("/var/lib/dpkg/status");
    std::ofstream without(status);
    std::string stanza;
    const auto keep = [&] {
      const std::string name = stanza.starts_with("Package: ") ? stanza.substr(9, stanza.find('\n') - 9) : "";
      const std::vector<std::string> &ours = AllPackages();
      if (!stanza.empty() && std::find(ours.begin(), ours.end(), name) == ours.end()) without << stanza << "\n";
      stanza.clear();
    };
    for (std::string line; std::getline(machine, line);) {
      if (line.empty())
        keep();
      else
        stanza += line + "\n";
    }
    keep();
    return "apt-get -o Dir::State::status=" + Quoted(status) + " ";
  }

  static std::string PackageList(const std::vector<std::string> &packages) {
    std::string list;
    for (const std::string &package : packages) list += " " + Quoted(packages_.at(package));
    return list;
  }

  static fs::path scratch_;
  static std::map<std::string, fs::path> packages_;
};

fs::path DebianPackages::scratch_;
std::map<std::string, fs::path> DebianPackages::packages_;

TEST_F(DebianPackages, AreNamedAndDeclaredForApt) {
  const CommandResult machine = RunCommand("dpkg --print-architecture", scratch_ / "arch.log");
  const std::string architecture = Lines(OutputOf(machine)).at(0);
  for (const std::string &package : AllPackages()) {
    SCOPED_TRACE(package);
    EXPECT_EQ(packages_.at(package).filename(), package + "_" SORVELA_VERSION "_" + architecture + ".deb");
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
  // packages of the desktop, the kit and the samples need exactly this host, and each symbols
  // package exactly its binaries' package.
  const std::string exactHost = "zephan (= " SORVELA_VERSION ")";
  for (const BinaryPackage &binaries : BinaryPackages()) {
    SCOPED_TRACE(binaries.name);
    const std::string depends = Field(binaries.name, "Depends");
    for (const char *library : {"libc6 (>= ", "libstdc++6 (>= ", "libgcc-s1 (>= "})
      EXPECT_TRUE(Contains(depends, library)) << depends;
    EXPECT_TRUE(Contains(Field(binaries.symbols, "Depends"), std::string(binaries.name) + " (= " SORVELA_VERSION ")"));
    EXPECT_EQ(Field(binaries.symbols, "Section"), "debug");
  }
  EXPECT_FALSE(Contains(Field(kHost, "Depends"), "zephan"));
  for (const char *package : {kKit, kSamples}) EXPECT_TRUE(Contains(Field(package, "Depends"), exactHost)) << package;
  if (HasDesktopBackend()) {
    EXPECT_TRUE(Contains(Field(kDesktop, "Depends"), exactHost));
    EXPECT_TRUE(Contains(Field(kDesktop, "Depends"), "libgtk-4-1 (>= "));
    // apt installs it with the host unless told not to.
    EXPECT_EQ(Field(kHost, "Recommends"), kDesktop);
  }
}

// A headless install (apt-get --no-install-recommends zephan) pulls no GTK: the host's
// dependencies, followed to the end as apt would, hold no toolkit, while the desktop
// package's do.
TEST_F(DebianPackages, AHeadlessInstallPullsNoGtk) {
  const auto holds = [](const std::vector<std::string> &packages, const char *package) {
    return std::find(packages.begin(), packages.end(), package) != packages.end();
  };
  const std::string hostDepends = Field(kHost, "Depends");
  const std::vector<std::string> host = DependencyClosure(PackageNames(hostDepends));
  ASSERT_TRUE(holds(host, "libc6")) << "apt knows the packages";
  for (const char *toolkit : {"libgtk-4-1", "libglib2.0-0", "libcairo2", "libwayland-client0", "libx11-6"})
    EXPECT_FALSE(holds(host, toolkit)) << toolkit << " through " << hostDepends;
  if (!HasDesktopBackend()) return;
  const std::vector<std::string> desktop = DependencyClosure(PackageNames(Field(kDesktop, "Depends")));
  for (const char *toolkit : {"libgtk-4-1", "libglib2.0-0"}) EXPECT_TRUE(holds(desktop, toolkit)) << toolkit;
}

TEST_F(DebianPackages, EachHoldsItsOwnPartUnderUsr) {
  std::map<std::string, Package> parts = {
      {kHost, Package::kHost}, {kKit, Package::kKit}, {kSamples, Package::kSamples}};
  if (HasDesktopBackend()) parts[kDesktop] = Package::kDesktop;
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
  for (const std::string &package : AllPackages())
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

// With the desktop package the host appears in the desktop's application menu: a valid desktop
// entry that starts the host package's command on the PATH, and the icon it names in the icon
// theme every desktop searches. Without it there is no entry, as the host would show no window.
TEST_F(DebianPackages, TheDesktopPackageBringsTheDesktopEntryAndIcon) {
  if (!HasDesktopBackend()) GTEST_SKIP() << "built without the desktop backend";
  const fs::path root = Unpacked(kDesktop);
  const fs::path entry = root / "usr/share/applications/zephan.desktop";
  ASSERT_TRUE(fs::is_regular_file(entry));
  const CommandResult valid = RunCommand("desktop-file-validate " + Quoted(entry), scratch_ / "desktop.log");
  EXPECT_EQ(valid.exitCode, 0) << valid.output;
  EXPECT_EQ(OutputOf(valid), "") << "no hint either";
  std::map<std::string, std::string> keys;
  std::ifstream in(entry);
  for (std::string line; std::getline(in, line);)
    if (const size_t equals = line.find('='); equals != std::string::npos)
      keys[line.substr(0, equals)] = line.substr(equals + 1);
  EXPECT_EQ(keys["Exec"], "zephan");
  EXPECT_TRUE(fs::is_symlink(Unpacked(kHost) / "usr/bin" / keys["Exec"])) << "the command on the PATH";
  const fs::path icon = root / "usr/share/icons/hicolor/scalable/apps" / (keys["Icon"] + ".svg");
  ASSERT_TRUE(fs::is_regular_file(icon)) << icon;
  std::ifstream svg(icon);
  const std::string start((std::istreambuf_iterator<char>(svg)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(Contains(start, "<svg")) << icon;
  for (const std::string &package : AllPackages()) {
    if (package == kDesktop) continue;
    for (const std::string &file : Contents(package))
      EXPECT_FALSE(Contains(file, "share/applications") || Contains(file, "share/icons")) << package << ": " << file;
  }
}

// Every binary ships stripped, and its symbols are in the matching -dbgsym package under its
// build ID, where a debugger looks for them.
TEST_F(DebianPackages, ShipStrippedBinariesWithTheirSymbolsInTheDbgsymPackages) {
  for (const BinaryPackage &package : BinaryPackages()) {
    SCOPED_TRACE(package.name);
    const fs::path root = Unpacked(package.name), symbols = Unpacked(package.symbols);
    ASSERT_FALSE(ExpectedBinaries(package.part).empty());
    for (const std::string &file : ExpectedBinaries(package.part)) {
      SCOPED_TRACE(file);
      const fs::path binary = fs::canonical(root / "usr" / file);
      const CommandResult sections = RunCommand("readelf -S -n " + Quoted(binary), scratch_ / "readelf.log");
      ASSERT_EQ(sections.exitCode, 0) << sections.output;
      for (const char *section : {".symtab", ".debug_info", ".comment"})
        EXPECT_FALSE(Contains(sections.output, std::string(section) + " ")) << section;
      const size_t id = sections.output.find("Build ID: ");
      ASSERT_NE(id, std::string::npos);
      const std::string buildId = sections.output.substr(id + 10, sections.output.find('\n', id) - id - 10);
      const fs::path debug =
          symbols / "usr/lib/debug/.build-id" / buildId.substr(0, 2) / (buildId.substr(2) + ".debug");
      ASSERT_TRUE(fs::is_regular_file(debug)) << debug;
      const CommandResult debugSections = RunCommand("readelf -S " + Quoted(debug), scratch_ / "readelf.log");
      EXPECT_TRUE(Contains(debugSections.output, ".debug_info")) << debugSections.output;
    }
  }
}

// Every binary is built hardened (stack protector, relocations read-only and bound at start-up,
// the host position-independent), and whatever needs the two libraries names their versioned
// sonames, so a later incompatible version can be installed beside them.
TEST_F(DebianPackages, ShipHardenedBinariesThatNeedTheLibrariesByVersionedSoname) {
  const char *const libraries[] = {"libsorvela_platform.so", "libsorvela_forms.so"};
  for (const BinaryPackage &package : BinaryPackages())
    for (const std::string &file : ExpectedBinaries(package.part)) {
      SCOPED_TRACE(file);
      const fs::path binary = fs::canonical(Unpacked(package.name) / "usr" / file);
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
  const std::vector<std::string> &all = AllPackages();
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
// dpkg's own records is left. The host and its samples install first on their own, as on a
// server without a desktop. apt, asked about the real machine as if it had none of them yet,
// finds every dependency, and installs that headless pair without the desktop package when
// told to leave out what the host only recommends.
TEST_F(DebianPackages, InstallIntoAThrowAwayRootAndRemoveLeavingNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "dpkg installs packages as root only";
  const std::vector<std::string> &all = AllPackages();
  const std::vector<std::string> headless = {kHost, kSamples};
  const std::string apt = AptAsIfNotInstalled();
  const CommandResult resolved =
      RunCommand(apt + "install --simulate --no-download" + PackageList(all), scratch_ / "apt.log");
  EXPECT_EQ(resolved.exitCode, 0) << resolved.output;
  for (const std::string &package : all) EXPECT_TRUE(Contains(resolved.output, "Inst " + package + " ")) << package;
  const CommandResult resolvedHeadless = RunCommand(
      apt + "install --simulate --no-download --no-install-recommends" + PackageList(headless), scratch_ / "apt.log");
  EXPECT_EQ(resolvedHeadless.exitCode, 0) << resolvedHeadless.output;
  for (const std::string &package : headless) EXPECT_TRUE(Contains(resolvedHeadless.output, "Inst " + package + " "));
  EXPECT_FALSE(Contains(resolvedHeadless.output, std::string("Inst ") + kDesktop + " ")) << resolvedHeadless.output;

  const fs::path root = scratch_ / "root";
  fs::remove_all(root);
  for (const char *folder : {"var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers"})
    fs::create_directories(root / folder);
  for (const char *file : {"var/lib/dpkg/status", "var/lib/dpkg/available"}) std::ofstream(root / file).close();
  // The root has no libc for the dependencies and no shell for maintainer scripts; the
  // packages have none.
  const std::string dpkg = "dpkg --root=" + Quoted(root) + " --log=" + Quoted(scratch_ / "dpkg.log") +
                           " --force-depends --force-script-chrootless ";
  const auto installedPackages = [&] {
    const CommandResult listed =
        RunCommand("dpkg-query --admindir=" + Quoted(root / "var/lib/dpkg") + " -W -f '${Package} ${Status}\\n'",
                   scratch_ / "dpkg-query.log");
    std::vector<std::string> installed;
    for (const std::string &line : Lines(OutputOf(listed)))
      if (const size_t space = line.find(' '); line.substr(space + 1) == "install ok installed")
        installed.push_back(line.substr(0, space));
    std::sort(installed.begin(), installed.end());
    return installed;
  };
  const auto sorted = [](std::vector<std::string> packages) {
    std::sort(packages.begin(), packages.end());
    return packages;
  };

  const CommandResult installedHeadless =
      RunCommand(dpkg + "--install" + PackageList(headless), scratch_ / "dpkg-install.log");
  ASSERT_EQ(installedHeadless.exitCode, 0) << installedHeadless.output;
  EXPECT_EQ(installedPackages(), sorted(headless));
  EXPECT_TRUE(fs::is_regular_file(root / "usr/" SORVELA_INSTALL_PLUGINDIR "/_voicecore.dll"));
  EXPECT_TRUE(fs::exists(root / "usr/bin/zephan"));
  for (const std::string &file : ExpectedInstalledFiles(Package::kDesktop))
    EXPECT_FALSE(fs::exists(root / "usr" / file));

  const CommandResult installed = RunCommand(dpkg + "--install" + PackageList(all), scratch_ / "dpkg-install.log");
  ASSERT_EQ(installed.exitCode, 0) << installed.output;
  EXPECT_EQ(installedPackages(), sorted(all));
  for (const std::string &file : ExpectedInstalledFiles()) EXPECT_TRUE(fs::exists(root / "usr" / file)) << file;

  // A plain remove already takes every file: the packages have no configuration files to keep.
  std::string reverseOrder;
  for (auto package = all.rbegin(); package != all.rend(); ++package) reverseOrder += " " + *package;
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
  const CommandResult after = RunCommand(
      "dpkg-query --admindir=" + Quoted(root / "var/lib/dpkg") + " -W -f '${Package}\\n'", scratch_ / "dpkg-query.log");
  EXPECT_EQ(Lines(OutputOf(after)), std::vector<std::string>{}) << after.output;
}

// The host as the packages leave it, with a display named: without the desktop package it runs
// headless because there is no backend; with it, the backend is found in its own package's
// files and tries the display, which here no server holds. Either way the samples run and the
// host ends in its normal order.
TEST_F(DebianPackages, UnpackedHostStartsItsSamplesAndExitsZeroOnSigterm) {
  struct Case {
    const char *name;
    std::vector<std::string> packages;
    const char *decision;
    bool loadsGtk;
  };
  std::vector<Case> cases = {
      {"without the desktop package", {kHost, kSamples}, "Forms: headless: the desktop backend did not load: ", false}};
  if (HasDesktopBackend())
    cases.push_back(
        {"with the desktop package", {kHost, kDesktop, kSamples}, "Forms: headless: GTK could not start: ", true});
  const char kNoServer[] = ":4242";
  ASSERT_FALSE(fs::exists("/tmp/.X11-unix/X4242")) << "a server holds " << kNoServer;
  const ScopedVariable display("DISPLAY", kNoServer), wayland("WAYLAND_DISPLAY", nullptr),
      backend("GDK_BACKEND", "x11"), accessibility("GTK_A11Y", "none");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // GTK loads fontconfig, which keeps allocations for the life of the process without a
    // stack to tell them apart by (as in the desktop tests): a host that loaded GTK is not
    // leak-checked in a sanitizer build.
    std::optional<ScopedVariable> noLeakCheck;
    if (c.loadsGtk) {
      const char *sanitizer = getenv("ASAN_OPTIONS");
      noLeakCheck.emplace("ASAN_OPTIONS", (std::string(sanitizer ? sanitizer : "") + ":detect_leaks=0").c_str());
    }
    const fs::path root = FreshScratchFolder("unpacked-host");
    std::vector<fs::path> debs;
    for (const std::string &package : c.packages) debs.push_back(packages_.at(package));
    ASSERT_EQ(UnpackInto(root, debs), "");

    // Started as a user would, through the command on the PATH: a link to the host, which still
    // finds its plugins beside its real file.
    HostProcess host((root / "usr/bin/zephan").string(), {}, scratch_.string());
    ASSERT_TRUE(
        host.WaitForLine([](const std::string &line) { return IsTrace(line, "Camera", "OkToExit"); }, kHostStartBound));
    host.Signal(SIGTERM);
    ASSERT_EQ(host.WaitForExit(kHostExitBound), 0);
    const std::vector<std::string> lines = host.Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string &line) {
      return line.rfind(c.decision, 0) == 0;
    })) << testing::PrintToString(lines);
    const std::vector<SampleTraceLine> traces = ParseSampleTraces(lines);
    EXPECT_EQ(SourcesOf(traces, "mLoad"), (std::vector<std::string>{"shellpanel", "Chat", "texting", "Answering",
                                                                    "Recents", "Contacts", "Telecopy", "Camera"}));
    EXPECT_EQ(IndexOf(traces, "voicecore", "Load"), 0);
    EXPECT_GE(IndexOf(traces, "shellpanel", "ApplicationExit"), 0);
    EXPECT_GT(IndexOf(traces, "voicecore", "WorkerStopped"), IndexOf(traces, "shellpanel", "ApplicationExit"));
    EXPECT_TRUE(MessageBoxLines(lines).empty());
  }
}

}  // namespace
