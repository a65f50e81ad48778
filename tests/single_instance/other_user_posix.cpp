#include "other_user_posix.h"

#include "tests/common/child_process.h"

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>

extern char **environ;

namespace sorvela::testing {
namespace {

const char kRunuser[] = "/usr/sbin/runuser";
const char kUseradd[] = "/usr/sbin/useradd";
const char kUserdel[] = "/usr/sbin/userdel";

int RunProgram(const std::vector<std::string> &argv) {
  std::vector<char *> args;
  for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// One user per test program, made on first use and removed when the program ends, so that no
// user stays behind and programs running at the same time do not remove each other's.
const std::string &Name() {
  static const std::string name = "sorvela-other-" + std::to_string(getpid());
  return name;
}

// The folder under /tmp (not TMPDIR, which may be private) that holds what the user runs:
// root's, and open to everyone for reading and running only. Removed at exit; a plain array,
// so it is still there when the exit handlers run.
char programsFolder[] = "/tmp/sorvela-other-programs-XXXXXX";

void RemoveProgramsFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(programsFolder, ignored);
}

// The folder, or empty when it cannot be made.
std::string ProgramsFolder() {
  static const bool made =
      mkdtemp(programsFolder) != nullptr && chmod(programsFolder, 0755) == 0 && std::atexit(RemoveProgramsFolder) == 0;
  return made ? programsFolder : "";
}

bool IsSystemLibrary(const std::string &path) { return path.starts_with("/usr/") || path.starts_with("/lib"); }

// Copies each library of ours that program loads into the folder, under the name the loader
// looks for; the system's own the user can reach where they are. False when ldd cannot tell.
bool CopyOurLibraries(const std::string &program, const std::string &folder) {
  ChildProcess ldd("/usr/bin/ldd", {program});
  bool listed = false;
  // "\tlibname.so.0 => /path/to/libname.so.0 (0x...)"
  while (const std::optional<std::string> line = ldd.ReadLine(10000)) {
    const size_t arrow = line->find(" => ");
    const size_t end = line->rfind(" (");
    if (arrow == std::string::npos || end == std::string::npos || end < arrow) continue;
    listed = true;
    const std::string name = line->substr(line->find_first_not_of('\t'), arrow - line->find_first_not_of('\t'));
    const std::string path = line->substr(arrow + 4, end - arrow - 4);
    std::error_code failed;
    if (!IsSystemLibrary(path))
      std::filesystem::copy_file(path, std::filesystem::path(folder) / name,
                                 std::filesystem::copy_options::overwrite_existing, failed);
    if (failed) return false;
  }
  return ldd.Wait(10000) == 0 && listed;
}

// The program's copy in the folder, made on first use; the program itself when it cannot be.
std::string ReachableCopy(const std::string &program) {
  namespace fs = std::filesystem;
  static const std::string folder = ProgramsFolder();
  if (folder.empty()) return program;
  static std::map<std::string, std::string> copies;
  auto [copy, fresh] = copies.try_emplace(program, (fs::path(folder) / fs::path(program).filename()).string());
  if (fresh) {
    std::error_code failed;
    fs::copy_file(program, copy->second, fs::copy_options::overwrite_existing, failed);
    if (failed || !CopyOurLibraries(program, folder)) copy->second = program;
    for (const auto &entry : fs::directory_iterator(folder))
      fs::permissions(entry.path(), fs::perms(0755), fs::perm_options::replace);
  }
  return copy->second;
}

void RemoveUser() { RunProgram({kUserdel, Name()}); }

bool MakeUser() {
  static const bool made = [] {
    // (One left by an earlier program of the same process id goes too.)
    if (getpwnam(Name().c_str()) == nullptr)
      RunProgram({kUseradd, "--system", "--no-create-home", "--home-dir", "/nonexistent", "--shell",
                  "/usr/sbin/nologin", Name()});
    if (getpwnam(Name().c_str()) == nullptr) return false;
    std::atexit(RemoveUser);
    return true;
  }();
  return made;
}

}  // namespace

std::optional<OtherUser> OtherUser::Get(std::string *why) {
  if (geteuid() != 0) {
    *why = "only root can act as another user";
    return std::nullopt;
  }
  if (access(kRunuser, X_OK) != 0 || access(kUseradd, X_OK) != 0 || access(kUserdel, X_OK) != 0) {
    *why = "useradd, userdel or runuser is missing";
    return std::nullopt;
  }
  const passwd *entry = MakeUser() ? getpwnam(Name().c_str()) : nullptr;
  if (entry == nullptr) {
    *why = "useradd could not make the user " + Name();
    return std::nullopt;
  }
  OtherUser user;
  user.name_ = Name();
  user.uid_ = entry->pw_uid;
  user.gid_ = entry->pw_gid;
  if (user.Run({"/bin/true"}) != 0) {
    *why = "runuser cannot run programs as " + Name();
    return std::nullopt;
  }
  return user;
}

int OtherUser::Run(const std::vector<std::string> &argv) const {
  std::vector<std::string> command = {kRunuser, "-u", name_, "--"};
  command.insert(command.end(), argv.begin(), argv.end());
  return RunProgram(command);
}

std::pair<std::string, std::vector<std::string>> OtherUser::Command(
    const std::vector<std::string> &argv, const std::vector<std::pair<std::string, std::string>> &environment) const {
  std::vector<std::string> args = {"-u", name_, "--", "/usr/bin/env", "LD_LIBRARY_PATH=" + ProgramsFolder()};
  for (const auto &[name, value] : environment) args.push_back(name + "=" + value);
  args.push_back(ReachableCopy(argv.at(0)));
  args.insert(args.end(), argv.begin() + 1, argv.end());
  return {kRunuser, args};
}

}  // namespace sorvela::testing
