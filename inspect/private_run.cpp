#include "private_run.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

const char kNativePlugin[] = "_voicecore.dll";
const char *const kPluginNames[] = {kNativePlugin, "shellpanel.dll", "Chat.dll",     "texting.dll", "Answering.dll",
                                    "Recents.dll", "Contacts.dll",   "Telecopy.dll", "Camera.dll"};

bool IsPluginName(const std::string &name) {
  return std::any_of(std::begin(kPluginNames), std::end(kPluginNames), [&](const char *n) { return name == n; });
}

std::string PluginNameList() {
  std::string list;
  for (const char *name : kPluginNames) list += (list.empty() ? "" : ", ") + std::string(name);
  return list;
}

// Under the user's runtime folder when there is one: private to the user, and emptied at logout.
fs::path NewPrivateFolder(std::string *problem) {
  const char *runtime = getenv("XDG_RUNTIME_DIR");
  const char *temporary = getenv("TMPDIR");
  const fs::path base = runtime && *runtime ? runtime : temporary && *temporary ? temporary : "/tmp";
  std::string pattern = (base / "zephan-run-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    *problem = "cannot make a private folder under " + base.string() + ": " + std::strerror(errno);
    return {};
  }
  return pattern;
}

void LayOut(const fs::path &host, const fs::path &folder, const std::vector<StandIn> &standIns) {
  // A copy, not a link: the host takes its folder from its own file with links resolved.
  fs::copy_file(host / "zephan", folder / "zephan");
  fs::create_directory_symlink(fs::absolute(host / "libs"), folder / "libs");
  fs::create_directory(folder / "plugins");
  const auto replaced = [&](const fs::path &name) {
    return std::any_of(standIns.begin(), standIns.end(), [&](const StandIn &s) { return s.pluginName == name; });
  };
  std::error_code none;
  for (const auto &entry : fs::directory_iterator(host / "plugins", none))
    if (!replaced(entry.path().filename()))
      fs::create_symlink(fs::absolute(entry.path()), folder / "plugins" / entry.path().filename());
  // Copies, so that rebuilding a file while the host runs does not change code it has mapped.
  for (const StandIn &standIn : standIns) fs::copy_file(standIn.file, folder / "plugins" / standIn.pluginName);
}

pid_t child = 0;

// The host ends in its own order; this process passes a request to end on and waits for it.
void PassOn(int signalNumber) {
  if (child > 0) kill(child, signalNumber);
}

int RunHost(const fs::path &folder, const std::vector<std::string> &hostArgs) {
  const std::string host = (folder / "zephan").string();
  std::vector<char *> argv{const_cast<char *>(host.c_str())};
  for (const std::string &arg : hostArgs) argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);
  // A terminal's Ctrl-C reaches the host itself; other requests to end are passed on.
  signal(SIGINT, SIG_IGN);
  signal(SIGTERM, PassOn);
  signal(SIGHUP, PassOn);
  child = fork();
  if (child == 0) {
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    execv(host.c_str(), argv.data());
    // A folder mounted without the right to run programs is the usual cause.
    dprintf(STDERR_FILENO, "zephan-inspect: cannot start the private host %s: %s\n", host.c_str(),
            std::strerror(errno));
    _exit(127);
  }
  if (child < 0) return -1;
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
  child = 0;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

std::string PluginNameFor(const std::string &file, const std::string &as, std::string *problem) {
  if (!as.empty()) {
    if (IsPluginName(as)) return as;
    *problem = "\"" + as + "\" is no plug-in name the host loads; one of: " + PluginNameList();
    return {};
  }
  const std::string own = fs::path(file).filename().string();
  return IsPluginName(own) ? own : kNativePlugin;
}

int RunPrivately(const std::string &hostFolder, const std::vector<StandIn> &standIns,
                 const std::vector<std::string> &hostArgs, std::string *problem) {
  for (size_t i = 0; i < standIns.size(); ++i) {
    if (!fs::is_regular_file(standIns[i].file)) {
      *problem = "File not found: " + standIns[i].file;
      return -1;
    }
    for (size_t j = 0; j < i; ++j)
      if (standIns[j].pluginName == standIns[i].pluginName) {
        *problem = standIns[j].file + " and " + standIns[i].file + " would both be " + standIns[i].pluginName;
        return -1;
      }
  }
  const fs::path folder = NewPrivateFolder(problem);
  if (folder.empty()) return -1;
  int exitCode = -1;
  try {
    LayOut(hostFolder, folder, standIns);
    exitCode = RunHost(folder, hostArgs);
    if (exitCode < 0) *problem = std::string("cannot start the host: ") + std::strerror(errno);
  } catch (const fs::filesystem_error &failure) {
    *problem = std::string("cannot lay out the private host: ") + failure.what();
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);  // removes the links, not what they point to
  return exitCode;
}
