// What outside parties can do to a running instance's socket and directory on Linux.
#include "tests/common/child_process.h"
#include "tests/common/silent_peer.h"
#include "single_instance/instance_frame.h"
#include "single_instance/instance_key.h"
#include "instance_test_place.h"
#include "other_user_posix.h"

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
#include <fstream>
#include <iostream>
#include <optional>
#include <memory>
#include <thread>

namespace sorvela::forms {
namespace {

using sorvela::testing::ChildProcess;
using sorvela::testing::ConnectSilently;
using sorvela::testing::OtherUser;
namespace fs = std::filesystem;

constexpr int kGenerousMs = 20000;

std::string SocketPath(const InstanceTestPlace &place) {
  char real[PATH_MAX];
  EXPECT_NE(realpath(INSTANCE_FIXTURE, real), nullptr);
  return place.Directory() + "/sorvela/" + KeyForExecutable(real) + ".sock";
}

// What comes back on fd until the peer closes it; a reply that never ends is a failure to
// report, not a hang.
std::string ReplyUntilClosed(int fd) {
  const timeval bound{kGenerousMs / 1000, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  std::string reply;
  char chunk[256];
  for (ssize_t got; (got = recv(fd, chunk, sizeof chunk, 0)) > 0;) reply.append(chunk, static_cast<size_t>(got));
  return reply;
}

// Connects as a raw client, sends bytes, and returns what came back before the end.
std::string SendRaw(const std::string &path, const std::vector<uint8_t> &bytes) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    close(fd);
    return "(no connection)";
  }
  (void)!send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  shutdown(fd, SHUT_WR);
  const std::string reply = ReplyUntilClosed(fd);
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
    EXPECT_EQ(first.ReadLine(kGenerousMs).value_or("(nothing)"),
              std::string("single instance: dropped a frame: ") + c.reason);
  }
  // Well-formed frames straight on the socket are taken, delivered, and said to be; the
  // arguments are bytes, whether they are UTF-8 or not.
  for (const char *argument : {"call=4", "call=caf\xE9 \xFF"}) {
    EXPECT_EQ(SendRaw(path, ValidFrame({argument})), Replies({FrameType::Taken, FrameType::Delivered}));
    EXPECT_EQ(first.ReadLine(kGenerousMs).value_or("(nothing)"), std::string("next [") + argument + "]");
  }
  first.CloseInput();
  EXPECT_EQ(first.ReadLine(kGenerousMs).value_or("(nothing)"), "returned");
}

TEST(SingleInstancePosix, PeersThatSayNothingHoldUpNoLaterStart) {
  InstanceTestPlace place;
  ChildProcess first(INSTANCE_FIXTURE, {"call=1"}, place.Environment());
  ASSERT_EQ(first.ReadLine(kGenerousMs).value_or("(nothing)"), "first [call=1]");
  // Served one after another, these would keep a later start waiting longer than it waits.
  std::vector<int> silent;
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
  EXPECT_EQ(first.ReadLine(kGenerousMs).value_or("(nothing)"), "next [call=2]");
  first.CloseInput();
  EXPECT_EQ(first.ReadLine(kGenerousMs).value_or("(nothing)"), "returned");
}

// A line whose last byte comes while the instance stops listening is either taken and delivered
// before the stop is done, or not taken at all: it is never answered "taken" by an instance
// whose delivery has ended, which would leave its sender believing in a delivery to come.
TEST(SingleInstancePosix, ALineCompletedAsTheInstanceStopsIsNeverTakenWithoutDelivery) {
  InstanceTestPlace place;
  ChildProcess first(INSTANCE_FIXTURE, {"call=1"}, place.Environment());
  ASSERT_EQ(first.ReadLine(kGenerousMs).value_or("(nothing)"), "first [call=1]");
  const int fd = ConnectSilently(SocketPath(place));
  ASSERT_GE(fd, 0);
  const std::vector<uint8_t> frame = ValidFrame({"call=late"});
  ASSERT_EQ(send(fd, frame.data(), frame.size() - 1, MSG_NOSIGNAL), ssize_t(frame.size() - 1));
  // Most likely being read by then, and stopping by the second pause; either way round, the
  // outcome must be one of the two below.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  first.WriteLine("stop");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  (void)!send(fd, &frame.back(), 1, MSG_NOSIGNAL);
  shutdown(fd, SHUT_WR);
  const std::string reply = ReplyUntilClosed(fd);
  close(fd);
  std::vector<std::string> delivered;  // (a line it dropped may be reported on the way)
  for (std::optional<std::string> line; (line = first.ReadLine(kGenerousMs)) && *line != "stopped";)
    if (line->starts_with("next ")) delivered.push_back(*line);
  if (reply.empty()) {
    EXPECT_EQ(delivered, std::vector<std::string>{});
  } else {
    EXPECT_EQ(reply, Replies({FrameType::Taken, FrameType::Delivered}));
    EXPECT_EQ(delivered, std::vector<std::string>{"next [call=late]"});
  }
  first.CloseInput();
  EXPECT_EQ(first.ReadLine(kGenerousMs).value_or("(nothing)"), "returned");
}

// Plays a running instance at the socket path: optionally holding the start lock, and either
// answering what it receives with the given bytes or, with none, accepting and then saying
// nothing. The first silentCloses connections that send something are closed without a word.
class FakeInstance {
 public:
  FakeInstance(const std::string &socketPath, bool holdLock, const std::string &answer, int silentCloses = 0)
      : silentCloses_(silentCloses) {
    fs::create_directories(fs::path(socketPath).parent_path());
    chmod(fs::path(socketPath).parent_path().c_str(), 0700);
    if (holdLock) {
      lock_ = open((socketPath.substr(0, socketPath.size() - 5) + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
      EXPECT_EQ(flock(lock_, LOCK_EX | LOCK_NB), 0);
    }
    listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(bind(listen_, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    EXPECT_EQ(listen(listen_, 4), 0);
    server_ = std::thread([this, answer] {
      for (int fd; (fd = accept(listen_, nullptr, nullptr)) >= 0; close(fd)) {
        uint8_t frame[256];
        if (recv(fd, frame, sizeof frame, answer.empty() ? MSG_PEEK : 0) <= 0) continue;  // a probe
        if (silentCloses_ > 0) {
          --silentCloses_;
          continue;
        }
        if (!answer.empty()) {
          (void)!send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        } else {
          while (!done_) std::this_thread::sleep_for(std::chrono::milliseconds(10));  // never answers
        }
      }
    });
  }
  int SilentClosesLeft() const { return silentCloses_; }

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
  std::atomic<int> silentCloses_;
  std::atomic<bool> done_{false};
  std::thread server_;
};

TEST(SingleInstancePosix, ALiveInstanceKeepsItsSocketAndAHungOneDoesNotHoldALaterStartForEver) {
  const std::vector<uint8_t> commandLine = ValidFrame({"call=back"});
  const struct {
    const char *name;
    bool holdLock;
    std::string answer;
    const char *said;  // the later process's one line before "returned", if any
    int silentCloses = 0;
  } cases[] = {
      {"live, answering, without the lock", false, Replies({FrameType::Taken, FrameType::Delivered}), nullptr},
      // Closed without a word, as by an instance that stopped listening meanwhile: the later
      // start tries again until it is answered.
      {"closes the first connections without a word, then answers", true,
       Replies({FrameType::Taken, FrameType::Delivered}), nullptr, 3},
      {"hung: accepts but never answers", true, "",
       "single instance: the running instance did not take the command line within 10 s; it was not delivered"},
      {"answers with a frame of the wrong type", true, std::string(commandLine.begin(), commandLine.end()),
       "single instance: the running instance answered with a command line instead of taking the command line; it "
       "was not delivered"},
      {"answers with garbage", true, "garbage!",
       "single instance: the running instance answered with a frame that is not valid (bad magic); it was not "
       "delivered"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    InstanceTestPlace place;
    const std::string path = SocketPath(place);
    FakeInstance instance(path, c.holdLock, c.answer, c.silentCloses);
    ChildProcess later(INSTANCE_FIXTURE, {"call=2"}, place.Environment());
    if (c.said != nullptr) {
      EXPECT_EQ(later.ReadLine(kGenerousMs).value_or("(nothing)"), c.said);
    }
    EXPECT_EQ(later.ReadLine(kGenerousMs).value_or("(nothing)"), "returned");
    EXPECT_EQ(later.Wait(kGenerousMs), 0);
    EXPECT_EQ(instance.SilentClosesLeft(), 0);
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
  chmod(path.c_str(), 0777);
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    _exit(SendRaw(path, ValidFrame({"call=intruder"})).empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other user was answered";
  EXPECT_EQ(first.ReadLine(kGenerousMs).value_or("(nothing)"),
            "single instance: refused a connection from another user");
  first.CloseInput();
  EXPECT_EQ(first.ReadLine(kGenerousMs).value_or("(nothing)"), "returned") << "nothing was delivered";
}

// Two starts that must meet: the first runs, the second hands its line over to it.
void ExpectTheyMeet(ChildProcess &first, const std::vector<std::pair<std::string, std::string>> &environment,
                    const std::pair<std::string, std::vector<std::string>> &laterCommand) {
  EXPECT_TRUE(first.ReadLineStartingWith("first [call=1]", kGenerousMs).has_value());
  ChildProcess later(laterCommand.first, laterCommand.second, environment);
  // (It may first say which place it passed over, and why.)
  EXPECT_TRUE(later.ReadLineStartingWith("returned", kGenerousMs).has_value());
  EXPECT_EQ(first.ReadLine(kGenerousMs).value_or("(nothing)"), "next [call=2]");
  first.CloseInput();
  EXPECT_EQ(first.ReadLine(kGenerousMs).value_or("(nothing)"), "returned");
}

std::pair<std::string, std::vector<std::string>> Fixture(const std::string &arg) { return {INSTANCE_FIXTURE, {arg}}; }

std::optional<OtherUser> OtherUserOrSay(const char *forWhat) {
  std::string why;
  std::optional<OtherUser> user = OtherUser::Get(&why);
  if (!user) std::cout << "[ SKIPPED  ] " << forWhat << ": " << why << "\n";
  return user;
}

TEST(SingleInstancePosix, ARuntimeDirectoryOthersCouldReachIsNeverUsedAndForwardingGoesOn) {
  std::optional<OtherUser> other = OtherUserOrSay("directories of another user and of root");
  enum class Runner { Me, OtherUser };
  const struct {
    const char *name;
    Runner runner;  // who starts the two processes
    bool needsOtherUser;
    void (*prepare)(const std::string &directory, const std::string &elsewhere, const OtherUser *other);
  } cases[] = {
      {"a symbolic link", Runner::Me, false,
       [](const std::string &dir, const std::string &elsewhere, const OtherUser *) {
         fs::create_directory_symlink(elsewhere, dir);
       }},
      {"open to other users", Runner::Me, false,
       [](const std::string &dir, const std::string &, const OtherUser *) {
         mkdir(dir.c_str(), 0700);
         chmod(dir.c_str(), 0777);
       }},
      {"owned by another user", Runner::Me, true,
       [](const std::string &dir, const std::string &, const OtherUser *other) {
         mkdir(dir.c_str(), 0700);
         EXPECT_EQ(chown(dir.c_str(), other->Uid(), other->Gid()), 0);
       }},
      // What a start under "sudo -E" or "su -p" leaves in the user's runtime directory.
      {"owned by root", Runner::OtherUser, true,
       [](const std::string &dir, const std::string &, const OtherUser *) { mkdir(dir.c_str(), 0700); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsOtherUser && !other) continue;
    InstanceTestPlace place;
    const std::string elsewhere = place.Directory() + "/elsewhere";
    fs::create_directory(elsewhere);
    c.prepare(place.Directory() + "/sorvela", elsewhere, other ? &*other : nullptr);
    if (c.runner == Runner::OtherUser) {
      for (const std::string &dir : {place.Directory(), place.Directory() + "/home"})
        EXPECT_EQ(chown(dir.c_str(), other->Uid(), other->Gid()), 0);
      const auto run = [&](const std::string &arg) {
        return other->Command({INSTANCE_FIXTURE, arg}, place.Environment());
      };
      const auto firstCommand = run("call=1");
      ChildProcess first(firstCommand.first, firstCommand.second);
      ExpectTheyMeet(first, {}, run("call=2"));
    } else {
      ChildProcess first(INSTANCE_FIXTURE, {"call=1"}, place.Environment());
      ExpectTheyMeet(first, place.Environment(), Fixture("call=2"));
    }
    EXPECT_TRUE(fs::is_empty(elsewhere));
  }
}

std::string RecordedPlace(const InstanceTestPlace &place) {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  std::ifstream record(place.Directory() + "/home/.sorvela/runtime-" + host);
  std::string directory;
  std::getline(record, directory, '\0');
  return directory;
}

// Without a runtime directory the place is a folder under /tmp whose name only this user's
// record knows; should another user take that name while the folder is gone, a new one is made.
TEST(SingleInstancePosix, WithoutARuntimeDirectoryAFolderTakenByAnotherUserIsReplaced) {
  std::optional<OtherUser> other = OtherUserOrSay("taking the folder's name as another user");
  if (!other) GTEST_SKIP();
  InstanceTestPlace place;
  std::vector<std::pair<std::string, std::string>> environment = place.Environment();
  environment[0].second = "";  // no runtime directory
  {
    ChildProcess first(INSTANCE_FIXTURE, {"call=1"}, environment);
    ExpectTheyMeet(first, environment, Fixture("call=2"));
  }
  const std::string taken = RecordedPlace(place);
  ASSERT_TRUE(taken.starts_with("/tmp/")) << taken;
  EXPECT_TRUE(fs::is_empty(taken)) << "the instance left its files behind";
  ASSERT_EQ(rmdir(taken.c_str()), 0);  // a cleaner of /tmp
  ASSERT_EQ(other->Run({"/bin/mkdir", "-m", "777", taken}), 0);

  ChildProcess first(INSTANCE_FIXTURE, {"call=1"}, environment);
  ExpectTheyMeet(first, environment, Fixture("call=2"));
  EXPECT_NE(RecordedPlace(place), taken);
  EXPECT_TRUE(fs::is_empty(taken)) << "the other user's folder was used";
  other->Run({"/bin/rmdir", taken});
}

// Started as root with another user's environment ("sudo -E"), the host leaves nothing in that
// user's places, so it cannot switch that user's forwarding off.
TEST(SingleInstancePosix, AStartWithAnotherUsersEnvironmentLeavesNothingInTheirPlaces) {
  std::optional<OtherUser> other = OtherUserOrSay("another user's environment");
  if (!other) GTEST_SKIP();
  InstanceTestPlace place;
  const std::string theirs = place.Directory() + "/theirs";
  for (const std::string &dir : {theirs, theirs + "/run", theirs + "/home"}) {
    fs::create_directory(dir);
    chmod(dir.c_str(), 0700);
    EXPECT_EQ(chown(dir.c_str(), other->Uid(), other->Gid()), 0);
  }
  chmod(place.Directory().c_str(), 0711);
  const std::vector<std::pair<std::string, std::string>> environment = {{"XDG_RUNTIME_DIR", theirs + "/run"},
                                                                        {"HOME", theirs + "/home"}};
  {
    ChildProcess first(INSTANCE_FIXTURE, {"call=1"}, environment);
    ExpectTheyMeet(first, environment, Fixture("call=2"));
  }
  EXPECT_TRUE(fs::is_empty(theirs + "/run"));
  EXPECT_TRUE(fs::is_empty(theirs + "/home"));
  const auto run = [&](const std::string &arg) { return other->Command({INSTANCE_FIXTURE, arg}, environment); };
  const auto firstCommand = run("call=1");
  ChildProcess first(firstCommand.first, firstCommand.second);
  ExpectTheyMeet(first, {}, run("call=2"));
}

TEST(SingleInstancePosix, NoFilesPileUpAndACrashedInstancesFilesAreTakenOver) {
  InstanceTestPlace place;
  const std::string directory = place.Directory() + "/sorvela";
  {
    ChildProcess first(INSTANCE_FIXTURE, {"call=1"}, place.Environment());
    ExpectTheyMeet(first, place.Environment(), Fixture("call=2"));
  }
  EXPECT_TRUE(fs::is_empty(directory)) << "files of a finished instance stay";
  {
    ChildProcess crashed(INSTANCE_FIXTURE, {"call=1"}, place.Environment());
    ASSERT_EQ(crashed.ReadLine(kGenerousMs).value_or("(nothing)"), "first [call=1]");
    crashed.Kill();
    ASSERT_TRUE(crashed.Wait(kGenerousMs).has_value());
  }
  EXPECT_FALSE(fs::is_empty(directory));
  ChildProcess next(INSTANCE_FIXTURE, {"call=1"}, place.Environment());
  ExpectTheyMeet(next, place.Environment(), Fixture("call=2"));
  EXPECT_TRUE(fs::is_empty(directory)) << "a crashed instance's files stay for good";
}

}  // namespace
}  // namespace sorvela::forms
