/*
 * Settles which process holds the single-instance role with an flock on a lock file, and carries
 * frames over a Unix domain socket beside it. ClaimInstance finds the directory, takes the lock,
 * binds the socket and hands the descriptors to a SocketServer, whose Accept yields one
 * SocketStream per connection; a later process gets its stream from ConnectToInstance. The lock is
 * what counts: the socket file is created and removed only while it is held, and it is released
 * last. Both ends check the other's user id.
 */
#include <sorvela/forms/application.h>
#include <sorvela/platform.h>

#include "instance_channel.h"
#include "instance_key.h"
#include "instance_place_posix.h"
#include "support/debug_line.h"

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
#include <mutex>

namespace sorvela::forms {
namespace {

struct Endpoint {
  std::string directory;
  std::string socketPath;
  std::string lockPath;
};

bool PrivateEndpoint(const std::string &key, Endpoint *endpoint, std::string *reason) {
  std::string notes;
  if (!FindInstancePlace(&endpoint->directory, &notes)) {
    *reason = "no private place: " + notes;
    return false;
  }
  if (!notes.empty()) {
    // Each retry of a later process comes through here twice, to claim and to connect, so the
    // notice is limited to one per process.
    static std::once_flag said;
    std::call_once(said, [&] { InstanceDebugLine("using " + endpoint->directory + " instead: " + notes); });
  }
  endpoint->socketPath = endpoint->directory + "/" + key + ".sock";
  endpoint->lockPath = endpoint->directory + "/" + key + ".lock";
  // The terminating zero must fit too: with Linux's 108-byte sun_path, 107 characters pass and 108
  // are refused. SocketAddress copies without a check of its own and relies on this one.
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

// The kernel recorded these credentials when the peer connected or began to listen, so they do not
// depend on anything the peer sends. A failed query counts as a stranger.
bool PeerIsMe(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == geteuid();
}

// Waits for events on fd; false on timeout or error.
bool WaitFor(int fd, short events, unsigned timeoutMs) {
  pollfd entry{fd, events, 0};
  for (;;) {
    const int ready = poll(&entry, 1, static_cast<int>(std::min<unsigned>(timeoutMs, INT_MAX)));
    // A hangup or socket error also counts as ready; the recv or send that follows then tells
    // which it was.
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

class SocketStream final : public InstanceStream {
 public:
  explicit SocketStream(int fd) : fd_(fd) {}
  ~SocketStream() override { close(fd_); }

  long Read(uint8_t *buffer, size_t size, unsigned timeoutMs) override {
    if (!WaitFor(fd_, POLLIN, timeoutMs)) return -1;
    for (;;) {
      const ssize_t got = recv(fd_, buffer, size, 0);
      if (got >= 0) return static_cast<long>(got);
      if (errno == EINTR) continue;
      // A reset is reported as end of stream, like an orderly close. If no byte had come, Forward
      // then sees Lost and its caller tries again.
      return errno == ECONNRESET ? 0 : -1;
    }
  }

  bool Write(const uint8_t *data, size_t size, unsigned timeoutMs) override {
    while (size > 0) {
      if (!WaitFor(fd_, POLLOUT, timeoutMs)) return false;
      // MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE that would end the
      // process. MSG_DONTWAIT sends only what fits now, so waiting happens in WaitFor, under the
      // timeout.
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

  // Shutting down rather than closing wakes a Read that is waiting on another thread, while the
  // descriptor stays valid until the destructor.
  void Cancel() override { shutdown(fd_, SHUT_RDWR); }
  // Bytes that have already arrived can still be read, but the peer's later writes fail. ReadFrame
  // relies on both when its time runs out.
  void EndReading() override { shutdown(fd_, SHUT_RD); }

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

// Locks the role's lock file. The file is removed when the role is given up, so a lock won
// on a file that is no longer the one at path is worth nothing: then the one there is tried.
int LockRole(const std::string &path, bool *busy, std::string *reason) {
  *busy = false;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      *reason = ErrnoText(path);
      return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      *busy = errno == EWOULDBLOCK;
      *reason = ErrnoText(path);
      close(fd);
      return -1;
    }
    struct stat held, named;
    // Say A holds the lock and B has opened the same file. A unlinks it and exits, B's flock
    // succeeds on the nameless file, and C creates and locks a new one: without comparing device
    // and inode, both would hold the role.
    if (fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
      return fd;
    close(fd);
  }
  *busy = true;  // others keep taking and giving up the role: settled on the next try
  return -1;
}

// Removes the lock file while still holding it, so lock files do not pile up; see LockRole.
void ReleaseRole(const std::string &path, int fd) {
  // Unlinking after the close could remove a file that the next process has just locked, and let a
  // third one lock a fresh file beside it.
  unlink(path.c_str());
  close(fd);
}

class SocketServer final : public InstanceServer {
 public:
  SocketServer(Endpoint endpoint, int lockFd, int listenFd, int wakeFd)
      : endpoint_(std::move(endpoint)), lockFd_(lockFd), listenFd_(listenFd), wakeFd_(wakeFd) {}

  // The lock goes last, so the next holder cannot bind its socket before this one's file is gone.
  ~SocketServer() override {
    CloseEndpoint();
    close(wakeFd_);
    ReleaseRole(endpoint_.lockPath, lockFd_);
  }

  std::unique_ptr<InstanceStream> Accept() override {
    std::array<pollfd, 2> fds = {pollfd{listenFd_, POLLIN, 0}, pollfd{wakeFd_, POLLIN, 0}};
    for (;;) {
      if (poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        InstanceDebugLine(ErrnoText("waiting for later processes"));
        return nullptr;
      }
      // The wake counter is never read back, so one Wake ends this Accept and every later one,
      // even with connections waiting.
      if (fds[1].revents != 0) return nullptr;
      const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      if (!PeerIsMe(fd)) {
        InstanceDebugLine("refused a connection from another user");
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

  void CloseEndpoint() override {
    // The accept loop closes the endpoint and the destructor does so again; -1 marks it as done.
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
  // Non-blocking, so an accept that finds nothing waiting returns to the poll, where Wake is
  // noticed.
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *reason = ErrnoText("socket");
    return -1;
  }
  const sockaddr_un address = SocketAddress(path);
  for (int attempt = 0;; ++attempt) {
    if (bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) break;
    // Only one takeover is tried; a name still in use after the unlink is reported as a failure.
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
    SAY_DETAIL(DebugCategory::kSingleInstance, "taking over the socket of an instance that no longer runs\n");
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
  // Links are resolved so that starts through different symlinks share one key; if that fails, the
  // path is used as it stands.
  return KeyForExecutable(realpath(path.c_str(), real) != nullptr ? std::string(real) : path);
}

InstanceClaim ClaimInstance(const std::string &key) {
  Endpoint endpoint;
  std::string reason;
  if (!PrivateEndpoint(key, &endpoint, &reason)) return Unavailable(reason);

  bool busy = false;
  // The lock comes before the socket because BindListener may unlink a dead instance's file, which
  // only the holder may do. Busy means there is someone to forward to; other failures leave this
  // process running alone.
  const int lockFd = LockRole(endpoint.lockPath, &busy, &reason);
  if (lockFd < 0) return busy ? Taken() : Unavailable(reason);
  bool liveElsewhere = false;
  const int listenFd = BindListener(endpoint.socketPath, &liveElsewhere, &reason);
  if (listenFd < 0) {
    ReleaseRole(endpoint.lockPath, lockFd);
    return liveElsewhere ? Taken() : Unavailable(reason);
  }
  const int wakeFd = eventfd(0, EFD_CLOEXEC);
  if (wakeFd < 0) {
    reason = ErrnoText("eventfd");
    // No SocketServer exists yet to clean up, so its destructor's order is repeated by hand:
    // socket first, lock last.
    unlink(endpoint.socketPath.c_str());
    close(listenFd);
    ReleaseRole(endpoint.lockPath, lockFd);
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
  // Checked before the stream is handed out, so no command line is written to another user's
  // process.
  if (!PeerIsMe(fd)) {
    InstanceDebugLine("the process listening at " + endpoint.socketPath + " belongs to another user");
    close(fd);
    return nullptr;
  }
  return std::make_unique<SocketStream>(fd);
}

}  // namespace sorvela::forms
