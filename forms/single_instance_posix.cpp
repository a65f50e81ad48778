#include <sorvela/forms/application.h>
#include <sorvela/platform.h>

#include "instance_channel.h"
#include "instance_key.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace sorvela::forms {
namespace {

void DebugLine(const std::string &text) { OutputDebugStringA(("single instance: " + text).c_str()); }

std::string ErrnoText(const std::string &what) { return what + ": " + std::strerror(errno); }

struct Endpoint {
  std::string directory;
  std::string socketPath;
  std::string lockPath;
};

// The directory only this user can enter: $XDG_RUNTIME_DIR/sorvela, else /tmp/sorvela-<uid>.
// It is used only if it is a real directory (not a symbolic link) owned by this user and closed
// to everyone else, so nobody else can plant or read a socket there.
bool PrivateEndpoint(const std::string &key, Endpoint *endpoint, std::string *reason) {
  const char *runtime = std::getenv("XDG_RUNTIME_DIR");
  const uid_t me = geteuid();
  endpoint->directory = runtime != nullptr && runtime[0] == '/' ? std::string(runtime) + "/sorvela"
                                                                 : "/tmp/sorvela-" + std::to_string(me);
  const std::string &dir = endpoint->directory;
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    *reason = ErrnoText(dir);
    return false;
  }
  struct stat info;
  if (lstat(dir.c_str(), &info) != 0) {
    *reason = ErrnoText(dir);
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    *reason = dir + " is not a directory";
    return false;
  }
  if (info.st_uid != me) {
    *reason = dir + " belongs to another user";
    return false;
  }
  if ((info.st_mode & 077) != 0) {
    *reason = dir + " is open to other users";
    return false;
  }
  endpoint->socketPath = dir + "/" + key + ".sock";
  endpoint->lockPath = dir + "/" + key + ".lock";
  if (endpoint->socketPath.size() >= sizeof(sockaddr_un{}.sun_path)) {
    *reason = endpoint->socketPath + " is too long for a socket name";
    return false;
  }
  return true;
}

sockaddr_un SocketAddress(const std::string &path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// The kernel supplies these credentials, not the peer. A failed query counts as a stranger.
bool PeerIsMe(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == geteuid();
}

// Waits for events on fd; false on timeout or error.
bool WaitFor(int fd, short events, unsigned timeoutMs) {
  pollfd entry{fd, events, 0};
  for (;;) {
    // Poll takes a negative timeout as "wait forever", so large values are capped first:
    // 4294967295 would turn into -1, but becomes 2147483647.
    const int ready = poll(&entry, 1, static_cast<int>(std::min<unsigned>(timeoutMs, INT_MAX)));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

class SocketStream final : public InstanceStream {
 public:
  explicit SocketStream(int fd) : fd_(fd) {}
  ~SocketStream() override { close(fd_); }

  // Returns the number of bytes read, 0 once the peer has closed or reset the connection, and -1
  // on timeout or any other error. A hang-up also ends the wait, and recv then tells which case it
  // is.
  long Read(uint8_t *buffer, size_t size, unsigned timeoutMs) override {
    if (!WaitFor(fd_, POLLIN, timeoutMs)) return -1;
    for (;;) {
      const ssize_t got = recv(fd_, buffer, size, 0);
      if (got >= 0) return static_cast<long>(got);
      if (errno == EINTR) continue;
      return errno == ECONNRESET ? 0 : -1;
    }
  }

  bool Write(const uint8_t *data, size_t size, unsigned timeoutMs) override {
    while (size > 0) {
      if (!WaitFor(fd_, POLLOUT, timeoutMs)) return false;
      // The socket may take only part of the data: if 60000 of 100000 bytes go, the loop waits
      // again for the other 40000, so the timeout bounds each wait and not the whole write.
      // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that would
      // end the process.
      const ssize_t sent = send(fd_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return false;
      }
      data += sent;
      size -= static_cast<size_t>(sent);
    }
    return true;
  }

  void Cancel() override { shutdown(fd_, SHUT_RDWR); }

 private:
  int fd_;
};

// Connects to the socket at path; -1 when nobody listens there.
int ConnectTo(const std::string &path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const sockaddr_un address = SocketAddress(path);
  while (connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
    if (errno != EINTR) {
      close(fd);
      return -1;
    }
  }
  return fd;
}

class SocketServer final : public InstanceServer {
 public:
  SocketServer(Endpoint endpoint, int lockFd, int listenFd, int wakeFd)
      : endpoint_(std::move(endpoint)), lockFd_(lockFd), listenFd_(listenFd), wakeFd_(wakeFd) {}

  ~SocketServer() override {
    CloseEndpoint();
    close(wakeFd_);
    close(lockFd_);  // gives up the role
  }

  std::unique_ptr<InstanceStream> Accept() override {
    std::array<pollfd, 2> fds = {pollfd{listenFd_, POLLIN, 0}, pollfd{wakeFd_, POLLIN, 0}};
    for (;;) {
      if (poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        DebugLine(ErrnoText("waiting for later processes"));
        return nullptr;
      }
      if (fds[1].revents != 0) return nullptr;
      const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      if (!PeerIsMe(fd)) {
        DebugLine("refused a connection from another user");
        close(fd);
        continue;
      }
      return std::make_unique<SocketStream>(fd);
    }
  }

  void Wake() override {
    const uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof one);
  }

  // Can be called repeatedly, since listenFd_ becomes -1 the first time. The lock stays held, so
  // until destruction later processes can neither connect nor claim the role.
  void CloseEndpoint() override {
    if (listenFd_ < 0) return;
    // Still holding the lock, so the file is ours and nobody can have replaced it.
    unlink(endpoint_.socketPath.c_str());
    close(listenFd_);
    listenFd_ = -1;
  }

 private:
  Endpoint endpoint_;
  int lockFd_;
  int listenFd_;
  int wakeFd_;
};

// Sets only the reason and relies on the outcome a new InstanceClaim starts with.
InstanceClaim Unavailable(std::string reason) {
  InstanceClaim claim;
  claim.reason = std::move(reason);
  return claim;
}

InstanceClaim Taken() {
  InstanceClaim claim;
  claim.outcome = InstanceClaim::Outcome::Taken;
  return claim;
}

// Binds the listening socket. A socket file already there is a crashed instance's only if a
// probe connection finds nobody answering; a live one is never removed.
int BindListener(const std::string &path, bool *liveElsewhere, std::string *reason) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *reason = ErrnoText("socket");
    return -1;
  }
  const sockaddr_un address = SocketAddress(path);
  for (int attempt = 0;; ++attempt) {
    if (bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) break;
    if (errno != EADDRINUSE || attempt > 0) {
      *reason = ErrnoText(path);
      close(fd);
      return -1;
    }
    const int probe = ConnectTo(path);
    if (probe >= 0) {
      close(probe);
      close(fd);
      *liveElsewhere = true;
      return -1;
    }
    DebugLine("taking over the socket of an instance that no longer runs");
    unlink(path.c_str());
  }
  if (listen(fd, SOMAXCONN) != 0) {
    *reason = ErrnoText("listen");
    unlink(path.c_str());
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::string InstanceKey() {
  const std::string path = Application::ExecutablePath();
  char real[PATH_MAX];
  // Resolving links gives a start through a symlink the same key as a direct one. If that fails,
  // the path is used unresolved.
  return KeyForExecutable(realpath(path.c_str(), real) != nullptr ? std::string(real) : path);
}

InstanceClaim ClaimInstance(const std::string &key) {
  Endpoint endpoint;
  std::string reason;
  if (!PrivateEndpoint(key, &endpoint, &reason)) return Unavailable(reason);

  const int lockFd = open(endpoint.lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd < 0) return Unavailable(ErrnoText(endpoint.lockPath));
  if (flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
    const bool busy = errno == EWOULDBLOCK;
    InstanceClaim claim = busy ? Taken() : Unavailable(ErrnoText(endpoint.lockPath));
    close(lockFd);
    return claim;
  }
  bool liveElsewhere = false;
  const int listenFd = BindListener(endpoint.socketPath, &liveElsewhere, &reason);
  if (listenFd < 0) {
    close(lockFd);
    return liveElsewhere ? Taken() : Unavailable(reason);
  }
  const int wakeFd = eventfd(0, EFD_CLOEXEC);
  if (wakeFd < 0) {
    reason = ErrnoText("eventfd");
    unlink(endpoint.socketPath.c_str());
    close(listenFd);
    close(lockFd);
    return Unavailable(reason);
  }
  InstanceClaim claim;
  claim.outcome = InstanceClaim::Outcome::First;
  claim.server = std::make_unique<SocketServer>(std::move(endpoint), lockFd, listenFd, wakeFd);
  return claim;
}

std::unique_ptr<InstanceStream> ConnectToInstance(const std::string &key) {
  Endpoint endpoint;
  std::string reason;
  if (!PrivateEndpoint(key, &endpoint, &reason)) return nullptr;
  const int fd = ConnectTo(endpoint.socketPath);
  if (fd < 0) return nullptr;
  if (!PeerIsMe(fd)) {
    DebugLine("the process listening at " + endpoint.socketPath + " belongs to another user");
    close(fd);
    return nullptr;
  }
  return std::make_unique<SocketStream>(fd);
}

}  // namespace sorvela::forms
