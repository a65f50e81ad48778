#include "staging.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

fs::path FreshScratchFolder(const std::string &name) {
  const fs::path folder = fs::path(SORVELA_INSTALL_TEST_SCRATCH) / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

std::string Quoted(const std::string &text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string Quoted(const fs::path &path) { return Quoted(path.string()); }

CommandResult RunCommand(const std::string &command, const fs::path &log) {
  const int status = std::system(("( " + command + " ) >" + Quoted(log) + " 2>&1").c_str());
  CommandResult result;
  result.exitCode = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  result.output = "$ " + command + "\n" + text.str();
  return result;
}

std::string InstallBuildTo(const fs::path &prefix) {
  const CommandResult result =
      RunCommand(Quoted(std::string(SORVELA_CMAKE_COMMAND)) + " --install " + Quoted(std::string(SORVELA_BUILD_DIR)) +
                     " --prefix " + Quoted(prefix),
                 prefix.parent_path() / "install.log");
  return result.exitCode == 0 ? std::string() : result.output;
}

bool IsExampleLine(const std::string &line, const std::string &source, const std::string &event) {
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
  return at == std::string::npos ? 0 : std::strtoul(line.c_str() + at + 5, nullptr, 10);
}

std::string PluginsFolder() { return "bin/plugins"; }

const std::vector<std::string> &ExpectedInstalledFiles() {
  static const std::vector<std::string> files = {
      "bin/zephan",
      PluginsFolder() + "/_voicecore.dll",
      PluginsFolder() + "/shellpanel.dll",
      PluginsFolder() + "/Chat.dll",
      PluginsFolder() + "/texting.dll",
      PluginsFolder() + "/Answering.dll",
      PluginsFolder() + "/Recents.dll",
      PluginsFolder() + "/Contacts.dll",
      PluginsFolder() + "/Telecopy.dll",
      PluginsFolder() + "/Camera.dll",
      "lib/libsorvela_platform.so",
      "lib/libsorvela_forms.so",
      "include/sorvela/platform.h",
      "include/sorvela/core.h",
      "include/sorvela/module.h",
      "include/sorvela/export.h",
      "include/sorvela/cmdline.h",
      "include/sorvela/posix/types.h",
      "include/sorvela/posix/kernel.h",
      "include/sorvela/posix/user.h",
      "include/sorvela/forms/form.h",
      "include/sorvela/forms/application.h",
      "lib/cmake/sorvela/sorvelaConfig.cmake",
      "lib/cmake/sorvela/sorvelaConfigVersion.cmake",
      "lib/cmake/sorvela/sorvelaTargets.cmake",
      "lib/pkgconfig/sorvela.pc",
      "lib/pkgconfig/sorvela-forms.pc",
  };
  return files;
}
