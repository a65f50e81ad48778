// The tree as a packager builds it: with its tests off it builds and installs the host, the
// samples and the whole author kit without GoogleTest.
#include "staging.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// The configure step does not even look for GoogleTest.
TEST(InstallLayout, BuildsAndInstallsWithoutGoogleTest) {
  const fs::path scratch = FreshScratchFolder("without-googletest");
  const std::string cmake = Quoted(std::string(SORVELA_CMAKE_COMMAND));
  const fs::path build = scratch / "build", prefix = scratch / "prefix";
  const CommandResult result = RunCommand(
      cmake + " -S " + Quoted(std::string(SORVELA_SOURCE_DIR)) + " -B " + Quoted(build) + " -G " +
          Quoted(std::string(SORVELA_CMAKE_GENERATOR)) + CompilerSettings() +
          " -DSORVELA_BUILD_TESTS=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON && " + cmake + " --build " + Quoted(build) +
          " -j 4 && " + cmake + " --install " + Quoted(build) + " --prefix " + Quoted(prefix),
      scratch / "build.log");
  ASSERT_EQ(result.exitCode, 0) << result.output;
  for (const std::string &file : ExpectedInstalledFiles()) EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;
  EXPECT_FALSE(fs::exists(build / "googletest"));
  EXPECT_FALSE(fs::exists(build / "tests"));
}

}  // namespace
