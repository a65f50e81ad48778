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

namespace {

std::vector<std::string> Joined(const std::vector<std::string> &folderAndNames) {
  std::vector<std::string> files;
  for (size_t i = 1; i < folderAndNames.size(); ++i) files.push_back(folderAndNames[0] + "/" + folderAndNames[i]);
  return files;
}

}  // namespace

const std::vector<std::string> &ExpectedInstalledFiles(Package package) {
  static const std::vector<std::string> host = [] {
    std::vector<std::string> files = Joined({SORVELA_INSTALL_LINKDIR, "libsorvela_platform.so.0",
                                             "libsorvela_forms.so.0", "libsorvela_forms_gtk.so"});
    files.insert(files.begin(), {"bin/zephan", SORVELA_INSTALL_APPDIR "/zephan"});
    // The desktop backend, in a build that has one.
    if (*SORVELA_DESKTOP_BACKEND) files.push_back(SORVELA_INSTALL_LINKDIR "/" SORVELA_DESKTOP_BACKEND);
    return files;
  }();
  static const std::vector<std::string> kit = [] {
    std::vector<std::string> files =
        Joined({"include/sorvela", "platform.h", "core.h", "module.h", "export.h", "cmdline.h", "posix/types.h",
                "posix/kernel.h", "posix/user.h", "posix/event_source.h", "forms/export.h", "forms/platform_names.h",
                "forms/form.h", "forms/application.h", "forms/message_box.h"});
    for (const auto &more : {Joined({SORVELA_INSTALL_LINKDIR, "libsorvela_platform.so", "libsorvela_forms.so"}),
                             Joined({SORVELA_INSTALL_CMAKEDIR, "sorvelaConfig.cmake", "sorvelaConfigVersion.cmake",
                                     "sorvelaTargets.cmake"}),
                             Joined({SORVELA_INSTALL_PKGCONFIGDIR, "sorvela.pc", "sorvela-forms.pc"})})
      files.insert(files.end(), more.begin(), more.end());
    return files;
  }();
  static const std::vector<std::string> samples =
      Joined({SORVELA_INSTALL_PLUGINDIR, "_voicecore.dll", "shellpanel.dll", "Chat.dll", "texting.dll",
              "Answering.dll", "Recents.dll", "Contacts.dll", "Telecopy.dll", "Camera.dll"});
  static const std::vector<std::string> all = [] {
    std::vector<std::string> files = host;
    files.insert(files.end(), kit.begin(), kit.end());
    files.insert(files.end(), samples.begin(), samples.end());
    return files;
  }();
  switch (package) {
    case Package::kHost: return host;
    case Package::kKit: return kit;
    case Package::kSamples: return samples;
    case Package::kAll: break;
  }
  return all;
}

const std::vector<std::string> &InternalHeaders() {
  static const std::vector<std::string> headers = {"include/sorvela/forms/module_loader.h",
                                                   "include/sorvela/forms/single_instance.h"};
  return headers;
}
