// What outside parties can do to a running instance's socket and directory on Linux.
#include "tests/common/child_process.h"
#include "instance_frame.h"
#include "instance_key.h"
#include "instance_test_place.h"

#include <gtest/gtest.h>

#include <limits.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

namespace sorvela::forms {
namespace {

using sorvela::testing::ChildProcess;
namespace fs = std::filesystem;

// Upper bound in milliseconds for each wait on a child; it must stay above the 10 s a later start
// spends on a hung instance before it prints its line.
constexpr int kGenerousMs = 20000;

// Builds the path the fixture process itself is expected to use: the same runtime directory and
// the key of its resolved executable path. The key is taken after realpath, so links in
// INSTANCE_FIXTURE do not lead to another name.
std::string SocketPath(const InstanceTestPlace &place) {
  char real[PATH_MAX];
  EXPECT_NE(realpath(INSTANCE_FIXTURE, real), nullptr);
  return place.Directory() + "/sorvela/" + KeyForExecutable(real) + ".sock";
}

// Connects as a raw client, sends bytes, and returns what came back before the end.
std::string SendRaw(const std::string &path, const std::vector<uint8_t> &bytes) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    close(fd);
    // Not empty, so that a failed connection cannot pass for a refused frame, which callers
    // recognise by an empty reply.
    return "(no connection)";
  }
  (void)!send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  // Ends the sending side only: the instance sees the end of a short frame instead of waiting for
  // more, and the reply can still be read.
  shutdown(fd, SHUT_WR);
  std::string reply;
  char chunk[256];
  for (ssize_t got; (got = recv(fd, chunk, sizeof chunk, 0)) > 0;) reply.append(chunk, static_cast<size_t>(got));
  close(fd);
  return reply;
}

std::vector<uint8_t> ValidFrame(const CommandLine &commandLine) {
  const char *reason = "";
  return EncodeCommandLine(commandLine, &reason).value();
}

std::string Replies(std::initializer_list<FrameType> types) {
  std::string bytes;
  for (FrameType type : types) {
    const std::vector<uint8_t> reply = EncodeReply(type);
    bytes.append(reply.begin(), reply.end());
  }
  return bytes;
}

TEST(SingleInstancePosix, MalformedFramesAreDroppedWithAReasonAndTheInstanceKeepsGoing) {
  InstanceTestPlace place;
  ChildProcess first(INSTANCE_FIXTURE, {"call=1"}, place.Environment());
  ASSERT_EQ(first.ReadLine(kGenerousMs).value_or("(nothing)"), "first [call=1]");
  const std::string path = SocketPath(place);

  std::vector<uint8_t> truncated = ValidFrame({"call=2", "cut short"});
  truncated.resize(truncated.size() - 3);
  std::vector<uint8_t> oversized = ValidFrame({"x"});
  // All four bytes are 0xFF, so they read as 4294967295 in either byte order, while the frame sent
  // stays as short as before.
  oversized[8] = oversized[9] = oversized[10] = oversized[11] = 0xFF;
  const struct {
    const char *name;
    std::vector<uint8_t> bytes;
    const char *reason;
  } cases[] = {
      {"garbage", {'G', 'E', 'T', ' ', '/'}, "bad magic"},
      {"truncated", truncated, "truncated frame"},
      {"oversized", oversized, "frame too large"},
      {"a reply where a command line belongs", EncodeReply(FrameType::Taken),
       "expected a command line, got a taken reply"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SendRaw(path, c.bytes), "") << "a refused frame gets no reply";
    // Reading one line per case keeps output and cases in step; a line left unread would be
    // compared with the next case's reason.
    EXPECT_EQ(first.ReadLine(kGenerousMs).value_or("(nothing)"), std::string("single instance: dropped a frame: ") + c.reason);
  }
  // Well-formed frames straight on the socket are taken, delivered, and said to be; the
  // arguments are bytes, whether they are UTF-8 or not.
  for (const char *argument : {"call=4", "call=caf\xE9 \xFF"}) {
    EXPECT_EQ(SendRaw(path, ValidFrame({argument})), Replies({FrameType::Taken, FrameType::Delivered}));
    EXPECT_EQ(first.ReadLine(kGenerousMs).value_or("(nothing)"), std::string("next [") + argument + "]");
  }
  // The fixture is expected to return once its input closes. "returned" must be its very next
  // line, so an unexpected delivery or message before it fails the test.
  first.CloseInput();
  EXPECT_EQ(first.ReadLine(kGenerousMs).value_or("(nothing)"), "returned");
}

// Connects as a raw client that then says nothing; -1 when nobody listens.
int ConnectSilently(const std::string &path) {
  // The caller owns the returned descriptor. Neither direction is shut down, so the instance
  // cannot tell this client from one that is about to send.
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) return fd;
  close(fd);
  return -1;
}

TEST(SingleInstancePosix, PeersThatSayNothingHoldUpNoLaterStart) {
  InstanceTestPlace place;
  ChildProcess first(INSTANCE_FIXTURE, {"call=1"}, place.Environment());
  ASSERT_EQ(first.ReadLine(kGenerousMs).value_or("(nothing)"), "first [call=1]");
  // Served one after another, these would keep a later start waiting longer than it waits.
  std::vector<int> silent;
  // All eight are connected before the later process starts and are closed after its line has
  // arrived, so they are open during the whole handover.
  for (int i = 0; i < 8; ++i) silent.push_back(ConnectSilently(SocketPath(place)));
  for (int fd : silent) ASSERT_GE(fd, 0);
  ChildProcess later(INSTANCE_FIXTURE, {"call=2"}, place.Environment());
  EXPECT_EQ(later.ReadLine(kGenerousMs).value_or("(nothing)"), "returned") << "the later start gave up";
  EXPECT_EQ(later.Wait(kGenerousMs), 0);
  EXPECT_EQ(first.ReadLine(kGenerousMs).value_or("(nothing)"), "next [call=2]");
  for (int fd : silent) close(fd);
  first.CloseInput();
  EXPECT_EQ(first.ReadLine(kGenerousMs).value_or("(nothing)"), "returned");
}

// A sender that goes before the answer does not take the instance down with a broken pipe
// (the fixture keeps the default action for it), and its line is not delivered.
TEST(SingleInstancePosix, ASenderThatLeavesAtOnceIsNotDeliveredTo) {
  InstanceTestPlace place;
  ChildProcess first(INSTANCE_FIXTURE, {"call=1"}, place.Environment());
  ASSERT_EQ(first.ReadLine(kGenerousMs).value_or("(nothing)"), "first [call=1]");
  for (int i = 0; i < 5; ++i) {
    const int fd = ConnectSilently(SocketPath(place));
    ASSERT_GE(fd, 0);
    const std::vector<uint8_t> frame = ValidFrame({"call=gone"});
    // No longer reading before the frame goes out, so the answer always meets a broken pipe.
    shutdown(fd, SHUT_RD);
    (void)!send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    close(fd);
  }
  EXPECT_EQ(SendRaw(SocketPath(place), ValidFrame({"call=2"})), Replies({FrameType::Taken, FrameType::Delivered}));
  // The first line after five abandoned frames is the one for call=2, which shows that none of
  // them was delivered or printed a message.
  EXPECT_EQ(first.ReadLine(kGenerousMs).value_or("(nothing)"), "next [call=2]");
  first.CloseInput();
  EXPECT_EQ(first.ReadLine(kGenerousMs).value_or("(nothing)"), "returned");
}

// Plays a running instance at the socket path: optionally holding the start lock, and either
// acknowledging what it receives or accepting and then saying nothing.
class FakeInstance {
 public:
  FakeInstance(const std::string &socketPath, bool holdLock, bool acknowledge) {
    fs::create_directories(fs::path(socketPath).parent_path());
    // Set explicitly because the default mode may leave the directory open to others, and a later
    // start would then run on its own instead of connecting.
    chmod(fs::path(socketPath).parent_path().c_str(), 0700);
    if (holdLock) {
      // Drops the five characters of ".sock" and puts ".lock" in their place: "/run/k.sock"
      // becomes "/run/k.lock".
      lock_ = open((socketPath.substr(0, socketPath.size() - 5) + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
      EXPECT_EQ(flock(lock_, LOCK_EX | LOCK_NB), 0);
    }
    listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(bind(listen_, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    EXPECT_EQ(listen(listen_, 4), 0);
    // Started after listen, so a process launched once the constructor returns can already
    // connect. Clients are served one at a time, and a continue still closes the descriptor
    // through the loop's last clause.
    server_ = std::thread([this, acknowledge] {
      for (int fd; (fd = accept(listen_, nullptr, nullptr)) >= 0; close(fd)) {
        uint8_t frame[256];
        // A result of 0 or less means that no bytes came from the client. MSG_PEEK leaves the
        // bytes unread in the queue when playing the hung instance.
        if (recv(fd, frame, sizeof frame, acknowledge ? 0 : MSG_PEEK) <= 0) continue;  // a probe
        if (acknowledge) {
          const std::string replies = Replies({FrameType::Taken, FrameType::Delivered});
          (void)!send(fd, replies.data(), replies.size(), MSG_NOSIGNAL);
        } else {
          while (!done_) std::this_thread::sleep_for(std::chrono::milliseconds(10));  // never answers
        }
      }
    });
  }
  // The order matters: done_ frees a thread stuck in the silent loop, shutdown makes the blocked
  // accept fail and end the serving loop, and the descriptor is closed after join, so the thread
  // cannot use a number that has been reused. The socket file is left for InstanceTestPlace to
  // delete.
  ~FakeInstance() {
    done_ = true;
    shutdown(listen_, SHUT_RDWR);
    server_.join();
    close(listen_);
    if (lock_ >= 0) close(lock_);
  }

 private:
  int lock_ = -1;
  int listen_ = -1;
  std::atomic<bool> done_{false};
  std::thread server_;
};

TEST(SingleInstancePosix, ALiveInstanceKeepsItsSocketAndAHungOneDoesNotHoldALaterStartForEver) {
  const struct {
    const char *name;
    bool holdLock;
    bool acknowledge;
    const char *said;  // the later process's one line before "returned", if any
  } cases[] = {
      {"live, answering, without the lock", false, true, nullptr},
      {"hung: accepts but never answers", true, false,
       "single instance: the running instance did not take the command line within 10 s; it was not delivered"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    InstanceTestPlace place;
    const std::string path = SocketPath(place);
    FakeInstance instance(path, c.holdLock, c.acknowledge);
    ChildProcess later(INSTANCE_FIXTURE, {"call=2"}, place.Environment());
    if (c.said != nullptr) {
      EXPECT_EQ(later.ReadLine(kGenerousMs).value_or("(nothing)"), c.said);
    }
    EXPECT_EQ(later.ReadLine(kGenerousMs).value_or("(nothing)"), "returned");
    EXPECT_EQ(later.Wait(kGenerousMs), 0);
    struct stat info;
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << "the live instance's socket was removed";
  }
}

TEST(SingleInstancePosix, AConnectionFromAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  InstanceTestPlace place;
  ChildProcess first(INSTANCE_FIXTURE, {"call=1"}, place.Environment());
  ASSERT_EQ(first.ReadLine(kGenerousMs).value_or("(nothing)"), "first [call=1]");
  const std::string path = SocketPath(place);
  // Open the way to the socket, so that only the peer check stands between.
  chmod(place.Directory().c_str(), 0711);
  chmod((place.Directory() + "/sorvela").c_str(), 0711);
  // Connecting to a socket file needs write permission on it; search permission on both
  // directories above lets the other user reach it.
  chmod(path.c_str(), 0777);
  const pid_t pid = fork();
  if (pid == 0) {
    // The group goes first: after setuid has given up root, setgid would be refused. Exit code 2
    // tells this failure apart from 1, an unexpected reply.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    // _exit ends the child without returning through the test, whose destructors would act on the
    // parent's directory and process. "(no connection)" is not empty, so never reaching the
    // instance also yields 1.
    _exit(SendRaw(path, ValidFrame({"call=intruder"})).empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other user was answered";
  EXPECT_EQ(first.ReadLine(kGenerousMs).value_or("(nothing)"), "single instance: refused a connection from another user");
  first.CloseInput();
  EXPECT_EQ(first.ReadLine(kGenerousMs).value_or("(nothing)"), "returned") << "nothing was delivered";
}

TEST(SingleInstancePosix, ADirectoryOthersCouldReachIsNeverUsed) {
  const struct {
    const char *name;
    void (*prepare)(const std::string &directory, const std::string &elsewhere);
    bool needsRoot;
  } cases[] = {
      {"a symbolic link", [](const std::string &dir, const std::string &elsewhere) { fs::create_directory_symlink(elsewhere, dir); }, false},
      {"open to other users", [](const std::string &dir, const std::string &) { mkdir(dir.c_str(), 0755); }, false},
      {"owned by another user",
       [](const std::string &dir, const std::string &) {
         // Mode 0700 leaves the owner as the one thing wrong.
         mkdir(dir.c_str(), 0700);
         (void)!chown(dir.c_str(), 65534, 65534);
       },
       true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && geteuid() != 0) continue;
    InstanceTestPlace place;
    const std::string elsewhere = place.Directory() + "/elsewhere";
    fs::create_directory(elsewhere);
    c.prepare(place.Directory() + "/sorvela", elsewhere);
    // Both processes run on their own rather than meet through that directory.
    std::vector<std::unique_ptr<ChildProcess>> runs;
    // Both stay alive in runs, so the second would have a running instance to forward to. Printing
    // "first" for call=2 shows that it did not; had they met, it would have printed "returned" and
    // the first one "next [call=2]".
    for (const char *arg : {"call=1", "call=2"}) {
      runs.push_back(std::make_unique<ChildProcess>(INSTANCE_FIXTURE, std::vector<std::string>{arg}, place.Environment()));
      EXPECT_TRUE(runs.back()->ReadLine(kGenerousMs).value_or("(nothing)").starts_with("single instance: running without forwarding: "));
      EXPECT_EQ(runs.back()->ReadLine(kGenerousMs).value_or("(nothing)"), std::string("first [") + arg + "]");
    }
    // Files made through the symbolic link would turn up here; in the other cases nothing points
    // at this folder.
    EXPECT_TRUE(fs::is_empty(elsewhere));
  }
}

}  // namespace
}  // namespace sorvela::forms
