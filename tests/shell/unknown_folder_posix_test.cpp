// Linux: when the host cannot tell its own folder (no /proc), it refuses to start and says
// why, rather than loading whatever plug-ins the caller's working directory holds.
#include "fixtures.h"
#include "tests/common/host_process.h"
#include "sample_traces.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char kUnshare[] = "/usr/bin/unshare";
// Runs the rest of the command line in a mount namespace of its own whose /proc is empty.
const std::vector<std::string> kWithoutProc = {
    "--mount", "--propagation", "private", "/bin/sh", "-c", "mount -t tmpfs none /proc && exec \"$0\" \"$@\""};

TEST(UnknownFolderTest, WithoutItsOwnPathTheHostLoadsNoPluginFromTheWorkingDirectory) {
#ifdef __SANITIZE_ADDRESS__
  // It reads its options and runs its leak check through /proc.
  GTEST_SKIP() << "the address sanitizer's runtime cannot run a program without /proc";
#endif
  const int probe = std::system((std::string(kUnshare) + " --mount --propagation private /bin/sh -c "
                                                         "'mount -t tmpfs none /proc' >/dev/null 2>&1")
                                    .c_str());
  if (probe != 0) GTEST_SKIP() << "this machine does not let a test hide /proc (needs root and mount namespaces)";

  // The host itself has no native plug-in; the working directory has the whole set.
  std::vector<std::string> args = kWithoutProc;
  const std::string hostFile = HostIn("no_voicecore");
  args.push_back(hostFile);
  // The loader, too, finds the host's libraries through the host's own folder, which it cannot
  // tell here either: told where they are, it starts the host, whose own refusal is the point.
  const std::string libraries = hostFile.substr(0, hostFile.rfind('/')) + "/libs";
  HostProcess host(kUnshare, args, std::string(SORVELA_SHELL_FIXTURES_DIR) + "/full", {{"LD_LIBRARY_PATH", libraries}});
  ASSERT_EQ(host.WaitForExit(kExitBound), 0);
  const std::vector<std::string> lines = host.Lines();
  EXPECT_TRUE(ParseSampleTraces(lines).empty()) << "a plug-in ran: " << testing::PrintToString(lines);
  bool explained = false;
  for (const std::string &line : lines)
    explained |= line.find("The program's own folder cannot be found") != std::string::npos;
  EXPECT_TRUE(explained) << testing::PrintToString(lines);
}

}  // namespace
