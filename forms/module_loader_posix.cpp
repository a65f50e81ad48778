#include "library_header.h"
#include "module_library.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

extern "C" const ElfW(Ehdr) __ehdr_start;  // the linker's name for the program's own header

namespace sorvela::forms {
namespace {

// The header check reads a few bytes at a time; those within the file's first page come from
// one read of it (two dozen system calls per library otherwise), the rest from the file.
class FileHead {
 public:
  explicit FileHead(int fd) : fd_(fd) {
    const ssize_t got = pread(fd, bytes_, sizeof bytes_, 0);
    size_ = got > 0 ? std::size_t(got) : 0;
  }
  FileHead(const FileHead &) = delete;
  FileHead &operator=(const FileHead &) = delete;

  FileReader Reader() const {
    return [this](std::uint64_t offset, void *out, std::size_t length) {
      if (offset <= size_ && length <= size_ - offset) {
        memcpy(out, bytes_ + offset, length);
        return true;
      }
      return pread(fd_, out, length, static_cast<off_t>(offset)) == static_cast<ssize_t>(length);
    };
  }

 private:
  int fd_;
  unsigned char bytes_[4096];
  std::size_t size_;
};

// What this process is built for, from the header of the program that holds this code, as
// mapped in memory; machine 0 when that is no ELF header.
const ElfIdentity &HostIdentity() {
  static const ElfIdentity identity = [] {
    const auto *header = reinterpret_cast<const unsigned char *>(&__ehdr_start);
    const FileReader mapped = [header](std::uint64_t offset, void *out, std::size_t length) {
      if (offset > sizeof(ElfW(Ehdr)) || length > sizeof(ElfW(Ehdr)) - offset) return false;
      memcpy(out, header + offset, length);
      return true;
    };
    ElfIdentity own;
    if (!ReadElfIdentity(sizeof(ElfW(Ehdr)), mapped, &own)) own = {};
    return own;
  }();
  return identity;
}

// The header's own account of why the open file cannot load, before the system loader maps
// it; empty when the header finds nothing (or it cannot be read, which the loader reports).
std::string HeaderProblem(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return {};
  const FileHead head(fd);
  return LibraryHeaderProblem(static_cast<std::uint64_t>(info.st_size), head.Reader(), HostIdentity());
}

// dlerror() starts with the path it was given, which the caller's message names already.
std::string WithoutPath(const std::string &reason, const std::string &path) {
  const std::string prefix = path + ": ";
  return reason.rfind(prefix, 0) == 0 ? reason.substr(prefix.size()) : reason;
}

}  // namespace

OpenedLibrary OpenLibrary(const std::string &path) {
  OpenedLibrary opened;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
    opened.error = ModuleError::FileNotFound;
    return opened;
  }
  if (fd >= 0) {
    opened.reason = HeaderProblem(fd);
    close(fd);
  }
  if (!opened.reason.empty()) {
    opened.error = ModuleError::NotLoadable;
    return opened;
  }
  // dlerror() is one process-wide text; keep the call and its reading together.
  static std::mutex dlerrorLock;
  std::lock_guard<std::mutex> guard(dlerrorLock);
  opened.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (opened.handle == nullptr) {
    const char *reason = dlerror();
    opened.error = ModuleError::NotLoadable;
    opened.reason = reason != nullptr ? WithoutPath(reason, path) : "unknown reason";
  }
  return opened;
}

void *LibraryExport(void *handle, const char *name) { return dlsym(handle, name); }

}  // namespace sorvela::forms
