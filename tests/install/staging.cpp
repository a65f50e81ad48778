/*
 * Runs outside commands through the shell and describes the installed files the tests expect to
 * find. The command helpers build a shell string from Quoted() pieces, pass it to RunCommand and
 * read back its exit code and log; InstallBuildTo and UnpackInto reduce that to an empty string
 * for success or the output for failure. The log's folder must exist before a command runs,
 * because the shell creates the file but not its folder. The file lists are built once in FilesOf,
 * and the public Expected... functions hand out references into them.
 */
#include "staging.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <sstream>

namespace fs = std::filesystem;

// `name` must be relative: joining an absolute path would drop the scratch root, and remove_all
// would then delete that other folder. A folder that does not exist yet is no error for
// remove_all.
fs::path FreshScratchFolder(const std::string &name) {
  const fs::path folder = fs::path(SORVELA_INSTALL_TEST_SCRATCH) / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// Within single quotes the shell takes every character literally except the quote itself, so each
// one closes the quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quoted(const std::string &text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// With both overloads a bare string literal is ambiguous, which is why callers wrap their macros
// in std::string.
std::string Quoted(const fs::path &path) { return Quoted(path.string()); }

CommandResult RunCommand(const std::string &command, const fs::path &log) {
  // The parentheses run the command in a subshell, so the redirection covers every part of an "a
  // && b" chain, not just the last. The log is overwritten by each run, and std::system returns
  // only once the shell has ended, so the log can be read right after.
  const int status = std::system(("( " + command + " ) >" + Quoted(log) + " 2>&1").c_str());
  CommandResult result;
  // -1 stands for a shell that could not be started or did not exit normally, such as one ended by
  // a signal; it cannot be mistaken for an exit code, which is 0 to 255.
  result.exitCode = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  // The command line goes first, so the output is never empty, even for a silent command.
  // InstallBuildTo and UnpackInto rely on this: an empty string from them can only mean success.
  result.output = "$ " + command + "\n" + text.str();
  return result;
}

std::string CompilerSettings() {
  // Starts with a space so that it can be appended straight after another argument.
  return " -DCMAKE_C_COMPILER=" + Quoted(std::string(SORVELA_C_COMPILER)) +
         " -DCMAKE_CXX_COMPILER=" + Quoted(std::string(SORVELA_CXX_COMPILER));
}

std::string InstallBuildTo(const fs::path &prefix) {
  // The log lies beside the prefix, not in it, so it does not mix with the installed files; the
  // prefix's parent folder must already exist.
  const CommandResult result = RunCommand(Quoted(std::string(SORVELA_CMAKE_COMMAND)) + " --install " +
                                              Quoted(std::string(SORVELA_BUILD_DIR)) + " --prefix " + Quoted(prefix),
                                          prefix.parent_path() / "install.log");
  return result.exitCode == 0 ? std::string() : result.output;
}

std::map<std::string, fs::path> PackedDebianPackages() {
  std::map<std::string, fs::path> packages;
  std::error_code missing;
  // With the error code, a folder that cannot be opened gives an end iterator instead of an
  // exception, and the map stays empty.
  for (const auto &entry : fs::directory_iterator(SORVELA_PACKED_DEBS_DIR, missing))
    if (entry.path().extension() == ".deb") {
      const std::string name = entry.path().filename().string();
      // The package name is what precedes the first underscore: "zephan-dev_1.0_amd64.deb" is
      // stored under "zephan-dev". Without an underscore the whole file name becomes the key.
      packages[name.substr(0, name.find('_'))] = entry.path();
    }
  return packages;
}

std::string UnpackInto(const fs::path &root, const std::vector<fs::path> &debs) {
  fs::create_directories(root);
  for (const fs::path &deb : debs) {
    // Every package reuses one log, which is enough because the first failure stops the loop and
    // returns its output at once.
    const CommandResult unpacked =
        RunCommand("dpkg -x " + Quoted(deb) + " " + Quoted(root), root.parent_path() / "dpkg-x.log");
    if (unpacked.exitCode != 0) return unpacked.output;
  }
  return {};
}

bool IsExampleLine(const std::string &line, const std::string &source, const std::string &event) {
  // rfind with position 0 only tries the start of the line. The closing space makes the event
  // match as a whole word: "open" does not match a line with "opened", nor one that ends right
  // after the event.
  return line.rfind("example " + source + " " + event + " ", 0) == 0;
}

std::vector<std::string> ExampleLines(const std::vector<std::string> &lines) {
  std::vector<std::string> found;
  for (const std::string &line : lines)
    if (line.rfind("example ", 0) == 0) found.push_back(line);
  return found;
}

unsigned long TidOf(const std::string &line) {
  const size_t at = line.find(" tid=");
  // The 5 skips " tid=", whose leading space keeps a longer key ending in "tid=" from matching. "
  // tid=42 x" gives 42, since strtoul stops at the first non-digit.
  return at == std::string::npos ? 0 : std::strtoul(line.c_str() + at + 5, nullptr, 10);
}

namespace {

// The first element is the folder and the rest are names in it: {"a", "b", "c"} gives "a/b" and
// "a/c". An empty list gives an empty result.
std::vector<std::string> Joined(const std::vector<std::string> &folderAndNames) {
  std::vector<std::string> files;
  for (size_t i = 1; i < folderAndNames.size(); ++i) files.push_back(folderAndNames[0] + "/" + folderAndNames[i]);
  return files;
}

std::vector<std::string> Concatenated(std::initializer_list<std::vector<std::string>> lists) {
  std::vector<std::string> all;
  for (const std::vector<std::string> &list : lists) all.insert(all.end(), list.begin(), list.end());
  return all;
}

// The expected files of one package, and the binaries among them.
struct PackageFiles {
  // Each of these also appears in `all`, so a binary added to a package must reach both lists.
  std::vector<std::string> binaries;
  std::vector<std::string> all;
};

// The first call builds all the lists, whichever package is asked for; later calls return the same
// objects, so the references stay valid until the program's static objects are destroyed.
const PackageFiles &FilesOf(Package package) {
  static const PackageFiles host = [] {
    const std::vector<std::string> binaries =
        Concatenated({{"bin/zephan", SORVELA_INSTALL_APPDIR "/zephan"},
                      Joined({SORVELA_INSTALL_LINKDIR, "libsorvela_platform.so.0", "libsorvela_forms.so.0"})});
    return PackageFiles{binaries, binaries};
  }();
  static const PackageFiles desktop = [] {
    if (!HasDesktopBackend()) return PackageFiles{};
    const std::vector<std::string> binaries = {SORVELA_INSTALL_LINKDIR "/" SORVELA_DESKTOP_BACKEND};
    return PackageFiles{
        binaries,
        Concatenated(
            {binaries, {"share/applications/zephan.desktop", "share/icons/hicolor/scalable/apps/zephan.svg"}})};
  }();
  // Its binary is zephan-inspect; the kit's library links point to the host package's.
  static const PackageFiles kit = [] {
    const std::vector<std::string> binaries = {"bin/zephan-inspect", SORVELA_INSTALL_APPDIR "/zephan-inspect"};
    return PackageFiles{
        binaries,
        Concatenated({binaries,
                      Joined({"include/sorvela", "platform.h", "core.h", "module.h", "export.h", "cmdline.h",
                              "posix/types.h", "posix/kernel.h", "posix/user.h", "posix/event_source.h",
                              "posix/gdi.h", "posix/window_surface.h",
                              "forms/export.h", "forms/form.h", "forms/application.h", "forms/message_box.h"}),
                      Joined({SORVELA_INSTALL_LINKDIR, "libsorvela_platform.so", "libsorvela_forms.so"}),
                      Joined({SORVELA_INSTALL_CMAKEDIR, "sorvelaConfig.cmake", "sorvelaConfigVersion.cmake",
                              "sorvelaTargets.cmake"}),
                      Joined({SORVELA_INSTALL_PKGCONFIGDIR, "sorvela.pc", "sorvela-forms.pc"}),
                      Joined({"share/doc/zephan-dev/examples", "CMakeLists.txt", "Makefile", "line_plugin.c",
                              "chat_module.cpp", "panel_module.cpp"}),
                      {"share/man/man1/zephan-inspect.1.gz"}})};
  }();
  static const PackageFiles samples = [] {
    const std::vector<std::string> binaries =
        Joined({SORVELA_INSTALL_PLUGINDIR, "_voicecore.dll", "shellpanel.dll", "Chat.dll", "texting.dll",
                "Answering.dll", "Recents.dll", "Contacts.dll", "Telecopy.dll", "Camera.dll"});
    return PackageFiles{binaries, binaries};
  }();
  // Has to stay below the four package lists, since it copies them when it is initialised.
  static const PackageFiles all{Concatenated({host.binaries, desktop.binaries, kit.binaries, samples.binaries}),
                                Concatenated({host.all, desktop.all, kit.all, samples.all})};
  switch (package) {
    case Package::kHost:
      return host;
    case Package::kDesktop:
      return desktop;
    case Package::kKit:
      return kit;
    case Package::kSamples:
      return samples;
    case Package::kAll:
      break;
  }
  return all;
}

}  // namespace

// Looks at the first character of the configured backend name; an empty name means the build has
// none.
bool HasDesktopBackend() { return *SORVELA_DESKTOP_BACKEND != '\0'; }

const std::vector<std::string> &ExpectedInstalledFiles(Package package) { return FilesOf(package).all; }

const std::vector<std::string> &ExpectedBinaries(Package package) { return FilesOf(package).binaries; }

// None of these may appear in the kit's header list above.
const std::vector<std::string> &InternalHeaders() {
  static const std::vector<std::string> headers = {"include/sorvela/forms/module_loader.h",
                                                   "include/sorvela/forms/single_instance.h"};
  return headers;
}
