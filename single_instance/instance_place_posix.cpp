#include "instance_place_posix.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sorvela/platform.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace sorvela::forms {

std::string ErrnoText(const std::string &what) { return what + ": " + std::strerror(errno); }

namespace {

// Another process of this user may be choosing the folder at the same moment.
constexpr DWORD kRecordLockTimeoutMs = 5000;

void Note(std::string *notes, const std::string &text) {
  if (!notes->empty()) *notes += "; ";
  *notes += text;
}

// A directory given by the environment counts only if it is this user's: a start under
// "sudo -E" must not leave root's files in the invoking user's places.
bool IsMyBase(const std::string &path) {
  struct stat info;
  return !path.empty() && path[0] == '/' && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         info.st_uid == geteuid();
}

// Only a real directory (not a symbolic link) owned by this user and closed to everyone else:
// nobody else can plant or read a socket there.
bool IsPrivateDirectory(const std::string &dir, std::string *why) {
  struct stat info;
  if (lstat(dir.c_str(), &info) != 0) {
    *why = ErrnoText(dir);
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    *why = dir + " is not a directory";
  } else if (info.st_uid != geteuid()) {
    *why = dir + " belongs to another user";
  } else if ((info.st_mode & 077) != 0) {
    *why = dir + " is open to other users";
  } else {
    return true;
  }
  return false;
}

bool MakePrivateDirectory(const std::string &dir, std::string *why) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    *why = ErrnoText(dir);
    return false;
  }
  return IsPrivateDirectory(dir, why);
}

std::string HomeDirectory() {
  const char *home = std::getenv("HOME");
  if (home != nullptr && IsMyBase(home)) return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd *found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      IsMyBase(found->pw_dir))
    return found->pw_dir;
  return {};
}

std::string HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  for (char *c = name; *c != '\0'; ++c)
    if (*c == '/') *c = '_';
  return name;
}

bool LockWithin(int fd, DWORD timeoutMs) {
  for (DWORD waited = 0;; waited += 10) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK || waited >= timeoutMs) return false;
    Sleep(10);
  }
}

// The folder under /tmp that the record names, made anew when it is missing or unfit (a
// cleaner removed it and someone else took the name meanwhile, say). One record per machine,
// since a home directory may be shared between machines.
bool RecordedTemporaryPlace(const std::string &home, std::string *directory, std::string *notes) {
  std::string why;
  const std::string recordDir = home + "/.sorvela";
  if (!MakePrivateDirectory(recordDir, &why)) {
    Note(notes, why);
    return false;
  }
  const std::string recordPath = recordDir + "/runtime-" + HostName();
  const int fd = open(recordPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 || !LockWithin(fd, kRecordLockTimeoutMs)) {
    Note(notes, ErrnoText(recordPath));
    if (fd >= 0) close(fd);
    return false;
  }
  char recorded[PATH_MAX] = {};
  const ssize_t length = pread(fd, recorded, sizeof recorded - 1, 0);
  const std::string prefix = "/tmp/sorvela-" + std::to_string(geteuid()) + "-";
  bool found = length > 0 && std::string(recorded, static_cast<size_t>(length)).starts_with(prefix) &&
               IsPrivateDirectory(recorded, &why);
  if (found) {
    *directory = recorded;
  } else {
    if (length > 0) Note(notes, why);
    std::string pattern = prefix + "XXXXXX";
    found = mkdtemp(pattern.data()) != nullptr;
    if (!found) {
      Note(notes, ErrnoText("/tmp"));
    } else if (ftruncate(fd, 0) != 0 ||
               pwrite(fd, pattern.data(), pattern.size(), 0) != static_cast<ssize_t>(pattern.size())) {
      Note(notes, ErrnoText(recordPath));
      rmdir(pattern.c_str());
      found = false;
    } else {
      *directory = pattern;
    }
  }
  close(fd);  // also unlocks
  return found;
}

}  // namespace

bool FindInstancePlace(std::string *directory, std::string *notes) {
  const char *runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && IsMyBase(runtime)) {
    std::string why;
    const std::string dir = std::string(runtime) + "/sorvela";
    if (MakePrivateDirectory(dir, &why)) {
      *directory = dir;
      return true;
    }
    Note(notes, why);
  }
  const std::string home = HomeDirectory();
  if (home.empty()) {
    Note(notes, "no home directory of this user");
    return false;
  }
  return RecordedTemporaryPlace(home, directory, notes);
}

}  // namespace sorvela::forms
