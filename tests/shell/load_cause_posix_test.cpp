// Plug-in files that are there but cannot load, as users make them: a copy cut short, a build
// for another machine, a Windows DLL. The real host says why, naming the file once, and goes on
// as with any plug-in that does not load; a cut copy never brings it down inside the system
// loader.
#include "fixtures.h"
#include "tests/common/host_process.h"
#include "sample_traces.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct CauseCase {
  const char *name;
  const char *file;  // in plugins/
  std::function<void(const fs::path &)> damage;
  const char *cause;
  bool modulesLoad;  // the start goes on past the file
};

void Truncate(const fs::path &file) { fs::resize_file(file, 2000); }

void PatchByte(const fs::path &file, std::streamoff at, char value) {
  std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp(at);
  out.put(value);
}

void MakeWindowsDll(const fs::path &file) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << "MZ" << std::string(510, '\0');
}

const CauseCase kCases[] = {
    {"NativePluginCutShort", "_voicecore.dll", Truncate, "truncated", false},
    // The header keeps its machine number at bytes 18 and 19; 0xB7 is AArch64. The host under
    // test is an x86-64 build.
    {"ModuleForAnotherMachine", "Chat.dll",
     [](const fs::path &f) {
       PatchByte(f, 18, static_cast<char>(0xB7));
       PatchByte(f, 19, 0);
     },
     "built for AArch64, this host is x86-64", true},
    {"ModuleFor32Bit", "Recents.dll",
     [](const fs::path &f) {
       PatchByte(f, 4, 1);
       PatchByte(f, 18, 3);
     },
     "built for 32-bit x86", true},
    {"ModuleThatIsAWindowsDll", "Camera.dll", MakeWindowsDll, "a Windows DLL", true},
    {"ModuleCutShort", "Contacts.dll", Truncate, "truncated", true},
};

class LoadCauseTest : public testing::TestWithParam<CauseCase> {};

TEST_P(LoadCauseTest, TheMessageNamesTheCauseAndTheFileOnce) {
  const CauseCase &c = GetParam();
  const fs::path folder = fs::temp_directory_path() / ("sorvela-load-cause-" + std::to_string(getpid()) + "-" + c.name);
  fs::remove_all(folder);
  fs::copy(fs::path(HostIn("full")).parent_path(), folder, fs::copy_options::recursive);
  const fs::path damaged = folder / "plugins" / c.file;
  c.damage(damaged);

  HostProcess host((folder / SORVELA_HOST_FILE_NAME).string(), {"call=load-cause", "quit"}, ElsewhereDirectory());
  ASSERT_EQ(host.WaitForExit(kStartBound + kExitBound), 0) << testing::PrintToString(host.Lines());
  const std::vector<std::string> boxes = MessageBoxLines(host.Lines());
  ASSERT_EQ(boxes.size(), 1u) << testing::PrintToString(host.Lines());
  const std::string &box = boxes[0];
  EXPECT_NE(box.find("Could not load " + damaged.string() + ": "), std::string::npos) << box;
  EXPECT_NE(box.find(c.cause), std::string::npos) << box;
  EXPECT_EQ(box.find(damaged.string()), box.rfind(damaged.string())) << "the path is named twice: " << box;
  const std::vector<SampleTraceLine> traces = ParseSampleTraces(host.Lines());
  EXPECT_EQ(IndexOf(traces, "Answering", "mLoad") >= 0, c.modulesLoad);
  fs::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Files, LoadCauseTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<CauseCase> &info) { return info.param.name; });

}  // namespace
