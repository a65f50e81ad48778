// A second local user, for tests of what another user can do to this one's instance and of
// how an instance behaves when run as that user. Made with useradd on first use and removed
// with userdel when the test program ends; only root can have one, so tests skip, saying why,
// elsewhere. The build tree may lie where that user cannot go (a clone under /root), so a
// program it runs through Command is a copy, with our libraries beside it, in a folder of this
// test program's own that the user may enter.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace sorvela::testing {

class OtherUser {
 public:
  // The user, or none with the reason in *why.
  static std::optional<OtherUser> Get(std::string *why);

  uid_t Uid() const { return uid_; }
  gid_t Gid() const { return gid_; }
  // Runs a program as this user; its exit status, -1 when it could not run.
  int Run(const std::vector<std::string> &argv) const;
  // The program and arguments that run argv as this user with the given environment added,
  // for a ChildProcess; argv[0] is replaced by its reachable copy.
  std::pair<std::string, std::vector<std::string>> Command(
      const std::vector<std::string> &argv, const std::vector<std::pair<std::string, std::string>> &environment) const;

 private:
  std::string name_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

}  // namespace sorvela::testing
