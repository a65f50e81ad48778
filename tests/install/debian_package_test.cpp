// The Debian package of the Linux build: what it declares, what it holds, and that the host
// unpacked from it into a throw-away root starts with its samples and ends cleanly on SIGTERM.
#include "staging.h"

#include "tests/common/host_process.h"
#include "../shell/sample_traces.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char kPackageRoot[] = "opt/zephan";

class DebianPackage : public testing::Test {
 protected:
  // Packing takes a few seconds, so the suite packs once.
  static void SetUpTestSuite() {
    scratch_ = FreshScratchFolder("deb");
    const CommandResult packed = RunCommand(Quoted(std::string(SORVELA_CPACK_COMMAND)) + " -G DEB --config " +
                                                Quoted(fs::path(SORVELA_BUILD_DIR) / "CPackConfig.cmake") + " -B " +
                                                Quoted(scratch_),
                                            scratch_ / "cpack.log");
    packOutput_ = packed.output;
    for (const auto &entry : fs::directory_iterator(scratch_))
      if (entry.path().extension() == ".deb") packages_.push_back(entry.path());
  }

  void SetUp() override { ASSERT_EQ(packages_.size(), 1u) << packOutput_; }

  static std::string Field(const std::string &name) {
    const CommandResult result =
        RunCommand("dpkg-deb -f " + Quoted(packages_[0]) + " " + name, scratch_ / "field.log");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::string value = result.output.substr(result.output.find('\n') + 1);
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }

  static fs::path scratch_;
  static std::string packOutput_;
  static std::vector<fs::path> packages_;
};

fs::path DebianPackage::scratch_;
std::string DebianPackage::packOutput_;
std::vector<fs::path> DebianPackage::packages_;

TEST_F(DebianPackage, IsNamedAndDeclaredForApt) {
  EXPECT_EQ(packages_[0].filename().string().rfind("zephan_" SORVELA_VERSION "_", 0), 0u) << packages_[0];
  EXPECT_EQ(Field("Package"), "zephan");
  EXPECT_EQ(Field("Version"), SORVELA_VERSION);
  const CommandResult machine = RunCommand("dpkg --print-architecture", scratch_ / "arch.log");
  EXPECT_EQ(Field("Architecture") + "\n", machine.output.substr(machine.output.find('\n') + 1));
  const std::string depends = Field("Depends");
  for (const char *library : {"libc6", "libstdc++6", "libgcc-s1"}) EXPECT_NE(depends.find(library), std::string::npos) << depends;
  EXPECT_NE(Field("Maintainer"), "");
}

TEST_F(DebianPackage, ListsTheHostItsSamplesAndTheAuthorKit) {
  const CommandResult listing = RunCommand("dpkg -c " + Quoted(packages_[0]), scratch_ / "contents.log");
  ASSERT_EQ(listing.exitCode, 0) << listing.output;
  for (const std::string &file : ExpectedInstalledFiles())
    EXPECT_NE(listing.output.find(std::string(" ./") + kPackageRoot + "/" + file + "\n"), std::string::npos) << file;
  EXPECT_NE(listing.output.find(" ./usr/bin/zephan -> ../../opt/zephan/bin/zephan\n"), std::string::npos);
  // The install layout, not the build tree's.
  EXPECT_EQ(listing.output.find("/shell/"), std::string::npos);
}

TEST_F(DebianPackage, UnpackedHostStartsItsSamplesAndExitsZeroOnSigterm) {
  const fs::path root = scratch_ / "root";
  const CommandResult unpacked = RunCommand("dpkg -x " + Quoted(packages_[0]) + " " + Quoted(root), scratch_ / "x.log");
  ASSERT_EQ(unpacked.exitCode, 0) << unpacked.output;

  // Started as a user would, through the command on the PATH: a link to the host, which still
  // finds its plugins beside its real file.
  HostProcess host((root / "usr/bin/zephan").string(), {}, scratch_.string());
  ASSERT_TRUE(host.WaitForLine([](const std::string &line) { return IsTrace(line, "Camera", "OkToExit"); },
                               kHostStartBound));
  host.Signal(SIGTERM);
  ASSERT_EQ(host.WaitForExit(kHostExitBound), 0);
  const std::vector<SampleTraceLine> traces = ParseSampleTraces(host.Lines());
  EXPECT_EQ(SourcesOf(traces, "mLoad"), (std::vector<std::string>{"shellpanel", "Chat", "texting", "Answering",
                                                                  "Recents", "Contacts", "Telecopy", "Camera"}));
  EXPECT_EQ(IndexOf(traces, "voicecore", "Load"), 0);
  EXPECT_GE(IndexOf(traces, "shellpanel", "ApplicationExit"), 0);
  EXPECT_GT(IndexOf(traces, "voicecore", "WorkerStopped"), IndexOf(traces, "shellpanel", "ApplicationExit"));
  EXPECT_TRUE(MessageBoxLines(host.Lines()).empty());
}

}  // namespace
