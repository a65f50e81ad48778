// What the install and package tests share: the build they package, a scratch folder of their
// own, and the outside tools (cmake, cpack, make, dpkg) run with their output kept in a log.
#ifndef SORVELA_TESTS_INSTALL_STAGING_H
#define SORVELA_TESTS_INSTALL_STAGING_H

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

// An empty folder `name` under this test's scratch folder (emptied when it exists).
std::filesystem::path FreshScratchFolder(const std::string &name);

// The result of one outside command.
struct CommandResult {
  int exitCode = -1;
  std::string output;  // standard output and standard error together
};

// Runs `command` through the shell with its output in `log`.
CommandResult RunCommand(const std::string &command, const std::filesystem::path &log);

// `text` quoted for the shell.
std::string Quoted(const std::string &text);
std::string Quoted(const std::filesystem::path &path);

// The cmake options that make a configure use this build's compilers.
std::string CompilerSettings();

// Installs the build into `prefix` with `cmake --install`; the output, on failure.
std::string InstallBuildTo(const std::filesystem::path &prefix);

// The build's Debian packages, which the test run packs once before the tests that read them
// (the pack_debian_packages test): package name -> .deb file. Empty when there are none.
std::map<std::string, std::filesystem::path> PackedDebianPackages();
// Unpacks (dpkg -x) each of `debs` into `root`, as a throw-away root; "" or the failure output.
std::string UnpackInto(const std::filesystem::path &root, const std::vector<std::filesystem::path> &debs);

// Every "example <source> <event> ..." line among `lines`, in order.
std::vector<std::string> ExampleLines(const std::vector<std::string> &lines);
bool IsExampleLine(const std::string &line, const std::string &source, const std::string &event);
// The "tid=<n>" of an example or sample line, or 0.
unsigned long TidOf(const std::string &line);

// The installed files a user and a plug-in author rely on, relative to the prefix, by the
// Debian package that ships them. kDesktop has none in a build without the desktop backend.
enum class Package { kHost, kDesktop, kKit, kSamples, kAll };
const std::vector<std::string> &ExpectedInstalledFiles(Package package = Package::kAll);
// Those of them that are binaries (or links to one), which ship stripped and hardened.
const std::vector<std::string> &ExpectedBinaries(Package package);
// Whether this build has the desktop backend, and so the package that ships it.
bool HasDesktopBackend();
// Headers of the forms library's internals, which are never installed.
const std::vector<std::string> &InternalHeaders();

// An environment variable set, or unset with null, for one scope.
class ScopedVariable {
 public:
  ScopedVariable(const char *name, const char *value) : name_(name) {
    if (const char *old = getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedVariable() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }
  ScopedVariable(const ScopedVariable &) = delete;
  ScopedVariable &operator=(const ScopedVariable &) = delete;

 private:
  const char *name_;
  std::optional<std::string> old_;
};

// Generous bounds that only catch a hang.
constexpr std::chrono::seconds kHostStartBound{30};
constexpr std::chrono::seconds kHostExitBound{30};

#endif
