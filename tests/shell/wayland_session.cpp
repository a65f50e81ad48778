/*
 * Runs a headless weston in a temporary runtime folder and puts a relay thread between it and the
 * host under test. Bytes and descriptors from the host go on to weston as they come; the other
 * direction is cut at message ends, so that close requests can be slipped in. The test's thread
 * reaches the relay through a locked list and a wake pipe. Toplevels are found by reading weston's
 * protocol log, and the object ids read there are the ones a close request names.
 */
#include "wayland_session.h"

#include "session_processes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kStartBound{30};
constexpr char kCompositorSocket[] = "weston";
constexpr char kRelaySocket[] = "relay";
// The events of xdg_toplevel: configure is 0, close is 1; a message without arguments is 8 bytes.
constexpr uint32_t kCloseOpcode = 1;
constexpr uint32_t kHeaderSize = 8;
// libwayland passes at most this many descriptors with one message.
constexpr size_t kMaxFds = 28;

sockaddr_un AddressOf(const std::string &path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies one byte less than the field holds; the zeroed struct supplies the terminator.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

// What one read from a socket brought: bytes, and the descriptors that came with them.
struct Chunk {
  std::string bytes;
  std::vector<int> fds;
};

// False when the peer is gone.
bool Receive(int socket, Chunk *chunk) {
  char data[65536];
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)];
  iovec io{data, sizeof data};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t got;
  // A signal may interrupt the wait without meaning that the peer is gone. The flag keeps received
  // descriptors from leaking into programs this process starts.
  while ((got = recvmsg(socket, &message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {}
  if (got <= 0) return false;
  chunk->bytes.append(data, static_cast<size_t>(got));
  for (cmsghdr *header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    // The length counts the header too: with two descriptors, taking CMSG_LEN(0) away leaves 8
    // bytes, and 8 / 4 gives 2.
    const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    const int *fds = reinterpret_cast<const int *>(CMSG_DATA(header));
    chunk->fds.insert(chunk->fds.end(), fds, fds + count);
  }
  return true;
}

// Sends the bytes with the descriptors (closing our copies); false when the peer is gone.
bool Send(int socket, const std::string &bytes, std::vector<int> *fds) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)];
    iovec io{const_cast<char *>(bytes.data() + sent), bytes.size() - sent};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    const size_t count = std::min(fds->size(), kMaxFds);
    if (count > 0) {
      message.msg_control = control;
      message.msg_controllen = CMSG_SPACE(sizeof(int) * count);
      cmsghdr *header = CMSG_FIRSTHDR(&message);
      header->cmsg_level = SOL_SOCKET;
      header->cmsg_type = SCM_RIGHTS;
      header->cmsg_len = CMSG_LEN(sizeof(int) * count);
      std::memcpy(CMSG_DATA(header), fds->data(), sizeof(int) * count);
    }
    // Without MSG_NOSIGNAL, writing to a closed peer would raise SIGPIPE and end the whole test
    // program instead of returning false.
    const ssize_t done = sendmsg(socket, &message, MSG_NOSIGNAL);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    for (size_t i = 0; i < count; ++i) close((*fds)[i]);
    // Descriptors that have gone out leave the list, so when a short write makes the loop go round
    // again, the rest of the bytes does not carry them a second time.
    fds->erase(fds->begin(), fds->begin() + static_cast<std::ptrdiff_t>(count));
    sent += static_cast<size_t>(done);
  }
  return true;
}

}  // namespace

// Passes one client's connection through to the compositor unchanged, message by message in
// the compositor's direction, so that a close request can go in between two messages.
class WaylandSession::Relay {
 public:
  // The thread starts only after every step has worked. On failure the constructor just returns,
  // and Serving() tells the caller by finding no thread.
  Relay(const std::string &listenPath, const std::string &compositorPath) : compositorPath_(compositorPath) {
    listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = AddressOf(listenPath);
    if (listen_ < 0 || bind(listen_, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        listen(listen_, 4) != 0 || pipe2(wake_, O_CLOEXEC) != 0)
      return;
    thread_ = std::thread([this] { Serve(); });
  }

  ~Relay() {
    if (thread_.joinable()) {
      const char stop = 's';
      (void)!write(wake_[1], &stop, 1);
      // The thread uses all the descriptors closed below, so it must have ended first.
      thread_.join();
    }
    for (int fd : {listen_, client_, compositor_, wake_[0], wake_[1]})
      if (fd >= 0) close(fd);
  }

  bool Serving() const { return thread_.joinable(); }

  void RequestClose(uint32_t toplevel) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      // Queued before the wake byte is written, so the thread that reads the byte finds the
      // request in the list.
      closes_.push_back(toplevel);
    }
    const char close = 'c';
    (void)!write(wake_[1], &close, 1);
  }

 private:
  void Serve() {
    for (;;) {
      // Built anew each round because clients come and go. The first two entries are fixed; from
      // index 2 on come whichever of the two connections are open.
      std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
      if (client_ >= 0) fds.push_back({client_, POLLIN, 0});
      if (compositor_ >= 0) fds.push_back({compositor_, POLLIN, 0});
      if (poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents != 0) {
        char byte = 0;
        if (read(wake_[0], &byte, 1) == 1 && byte == 's') return;
        SendCloses();
      }
      if (fds[1].revents != 0) Accept();
      for (size_t i = 2; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        // Drop sets both members to -1, so a leftover entry for the other connection matches
        // neither test and is passed over in this round.
        if (fds[i].fd == client_ && !FromClient()) Drop();
        if (fds[i].fd == compositor_ && !FromCompositor()) Drop();
      }
    }
  }

  void Accept() {
    const int accepted = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0) return;
    if (client_ >= 0) {  // one client at a time: the host
      close(accepted);
      return;
    }
    // Each accepted client gets a fresh connection to the compositor; client_ is set only once
    // that connection stands, so the two are open together or not at all.
    compositor_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = AddressOf(compositorPath_);
    if (compositor_ < 0 || connect(compositor_, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
      close(accepted);
      Drop();
      return;
    }
    client_ = accepted;
  }

  // The compositor gone or the client: the other side sees its connection end.
  void Drop() {
    for (int *fd : {&client_, &compositor_}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
    // A half-received message and its descriptors belong to the ended connection; kept, they would
    // be put in front of the next client's stream.
    toClient_.clear();
    for (int fd : pendingFds_) close(fd);
    pendingFds_.clear();
  }

  bool FromClient() {
    Chunk chunk;
    return Receive(client_, &chunk) && Send(compositor_, chunk.bytes, &chunk.fds);
  }

  // Whole messages only, so whatever has been passed on ends at a message's end.
  bool FromCompositor() {
    Chunk chunk;
    if (!Receive(compositor_, &chunk)) return false;
    toClient_ += chunk.bytes;
    pendingFds_.insert(pendingFds_.end(), chunk.fds.begin(), chunk.fds.end());
    size_t whole = 0;
    while (toClient_.size() - whole >= kHeaderSize) {
      // A message starts with the object id (4 bytes), then a word with the size in its upper and
      // the opcode in its lower 16 bits. With 30 bytes buffered and messages of 12 and 20, whole
      // becomes 12; the 18 bytes left are too few for the second and stay for the next read.
      uint32_t sizeAndOpcode = 0;
      std::memcpy(&sizeAndOpcode, toClient_.data() + whole + 4, 4);
      const size_t size = sizeAndOpcode >> 16;
      // A size below the header's own could not move the scan forward properly; zero would loop
      // for ever.
      if (size < kHeaderSize || toClient_.size() - whole < size) break;
      whole += size;
    }
    // Nothing complete yet: bytes and descriptors both wait, and the connection counts as alive.
    if (whole == 0) return true;
    const std::string messages = toClient_.substr(0, whole);
    toClient_.erase(0, whole);
    return Send(client_, messages, &pendingFds_);
  }

  void SendCloses() {
    std::vector<uint32_t> closes;
    {
      std::lock_guard<std::mutex> guard(lock_);
      // Takes the whole list in one go, so the lock is not held while sending. Several requests
      // may be served by one wake byte; the later bytes then find an empty list.
      closes.swap(closes_);
    }
    // Requests made while no client is connected are discarded, not kept for the next one.
    if (client_ < 0) return;
    for (uint32_t toplevel : closes) {
      // For toplevel 14 the two words are 14 and 0x00080001: size 8, opcode 1, in the machine's
      // own byte order as Wayland uses it.
      const uint32_t message[2] = {toplevel, (kHeaderSize << 16) | kCloseOpcode};
      std::vector<int> none;
      if (!Send(client_, std::string(reinterpret_cast<const char *>(message), sizeof message), &none)) Drop();
    }
  }

  std::string compositorPath_;
  int listen_ = -1;
  int client_ = -1;
  int compositor_ = -1;
  int wake_[2] = {-1, -1};
  std::string toClient_;
  std::vector<int> pendingFds_;
  std::mutex lock_;
  std::vector<uint32_t> closes_;
  std::thread thread_;
};

// The fatal ASSERT macros return from the function they stand in, which a constructor does not
// allow; hence the separate Start().
WaylandSession::WaylandSession() { Start(); }

void WaylandSession::Start() {
  char folder[] = "/tmp/zephan-wayland-XXXXXX";  // mkdtemp makes it 0700, as a runtime folder must be
  ASSERT_NE(mkdtemp(folder), nullptr);
  runtimeDir_ = folder;
  log_ = runtimeDir_ + "/weston.log";
  if (const char *previous = getenv("XDG_RUNTIME_DIR")) previousRuntimeDir_ = previous;
  setenv("XDG_RUNTIME_DIR", runtimeDir_.c_str(), 1);
  unsetenv("DISPLAY");
  setenv("GTK_A11Y", "none", 1);
  // The protocol log is the compositor's view of every request its clients make.
  compositor_ = Spawn(
      {"weston", "--backend=headless-backend.so", "--shell=kiosk-shell.so",
       std::string("--socket=") + kCompositorSocket, "--idle-time=0", "--logger-scopes=log,proto", "--log=" + log_},
      -1);
  ASSERT_GT(compositor_, 0) << "weston did not start";
  const std::string socketPath = runtimeDir_ + "/" + kCompositorSocket;
  // Its socket is there once it serves; the lock file beside it comes first.
  struct stat info {};
  for (const Clock::time_point deadline = Clock::now() + kStartBound;
       stat(socketPath.c_str(), &info) != 0 && Clock::now() < deadline;)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(stat(socketPath.c_str(), &info), 0) << "weston did not open its socket";
  relay_ = std::make_unique<Relay>(runtimeDir_ + "/" + kRelaySocket, socketPath);
  ASSERT_TRUE(relay_->Serving());
  setenv("WAYLAND_DISPLAY", kRelaySocket, 1);
  // Set last, so an assertion that fails on the way leaves it false.
  up_ = true;
}

WaylandSession::~WaylandSession() {
  // The relay goes first, so its thread has ended before weston does.
  relay_.reset();
  End(compositor_);
  unsetenv("WAYLAND_DISPLAY");
  // The program's own runtime folder keeps its later hosts apart from other programs' hosts.
  if (previousRuntimeDir_)
    setenv("XDG_RUNTIME_DIR", previousRuntimeDir_->c_str(), 1);
  else
    unsetenv("XDG_RUNTIME_DIR");
  // rmdir removes only an empty folder, so the log, the lock and both sockets have to go before
  // it.
  for (const char *file : {"/weston.log", "/weston.lock", "/weston", "/relay"}) unlink((runtimeDir_ + file).c_str());
  rmdir(runtimeDir_.c_str());
}

std::vector<std::pair<std::string, std::string>> WaylandSession::ClientEnvironment() const {
  // Names the relay's socket, not weston's: a host connected to weston directly could not be sent
  // a close request. libwayland looks the bare name up in the runtime folder.
  return {{"XDG_RUNTIME_DIR", runtimeDir_}, {"WAYLAND_DISPLAY", kRelaySocket}};
}

std::optional<WaylandToplevel> WaylandSession::WaitForToplevel(const std::string &title,
                                                               std::chrono::milliseconds limit) const {
  // "... rq xdg_toplevel@14.set_title("Zephan")", "... rq xdg_toplevel@14.destroy()"
  static const std::regex request(R"(\] client \S+ rq xdg_toplevel@(\d+)\.(set_title|set_app_id|destroy)\((.*)\)$)");
  for (const Clock::time_point deadline = Clock::now() + limit;;) {
    // Each pass replays the log from its beginning, so a later title replaces an earlier one and a
    // destroyed id can be used again by a new toplevel without inheriting its title.
    std::map<uint32_t, WaylandToplevel> live;
    std::ifstream log(log_);
    for (std::string line; std::getline(log, line);) {
      std::smatch match;
      if (!std::regex_search(line, match, request)) continue;
      const auto id = static_cast<uint32_t>(std::stoul(match[1]));
      // Strips the quotes around the logged string; destroy has no argument and gives an empty
      // one.
      const std::string argument = match[3].length() >= 2 ? match[3].str().substr(1, match[3].length() - 2) : "";
      WaylandToplevel &toplevel = live[id];
      toplevel.id = id;
      if (match[2] == "set_title") toplevel.title = argument;
      if (match[2] == "set_app_id") toplevel.appId = argument;
      if (match[2] == "destroy") live.erase(id);
    }
    for (const auto &[id, toplevel] : live)
      if (toplevel.title == title) return toplevel;
    // Checked after the search, so even a limit of zero reads the log once.
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool WaylandSession::Close(const WaylandToplevel &toplevel) {
  if (!relay_) return false;
  // Only queues the request; true does not mean that the client has received it.
  relay_->RequestClose(toplevel.id);
  return true;
}

void WaylandSession::EndCompositor() {
  // Weston's sockets close with it, the relay's read from it ends, and Drop passes that on to the
  // host.
  if (compositor_ > 0) kill(compositor_, SIGKILL);
  waitpid(compositor_, nullptr, 0);
  compositor_ = -1;
}
