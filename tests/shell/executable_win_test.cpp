// The host executable as Windows sees it before it runs: a windowed program (no console opens
// beside it), with the application's icon, a version resource and a manifest that asks for the
// visual styles and per-monitor DPI awareness.
#include "fixtures.h"

#include <sorvela/platform.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// Widens each byte on its own, without a code-page conversion, so the result is right only for
// ASCII text.
std::wstring Wide(const std::string &text) { return std::wstring(text.begin(), text.end()); }

// A file that cannot be opened gives an empty vector, because the first iterator then already
// equals the end iterator. Callers therefore check for empty before they read fields.
std::vector<char> FileBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Copies the value out with memcpy because a header offset need not be aligned for T. A read that
// would pass the end yields zero, which matches none of the signatures in Subsystem, so a
// truncated image ends in -1 there.
template <typename T>
T At(const std::vector<char> &bytes, size_t offset) {
  T value{};
  if (offset + sizeof value <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// The Subsystem field of the optional header, read from the file as the loader reads it.
int Subsystem(const std::vector<char> &image) {
  if (At<uint16_t>(image, 0) != IMAGE_DOS_SIGNATURE) return -1;
  const auto pe = At<uint32_t>(image, offsetof(IMAGE_DOS_HEADER, e_lfanew));
  if (At<uint32_t>(image, pe) != IMAGE_NT_SIGNATURE) return -1;
  // The optional header follows the 4-byte signature and the 20-byte file header. With e_lfanew at
  // 128 it starts at 128 + 4 + 20 = 152.
  const size_t optional = pe + 4 + sizeof(IMAGE_FILE_HEADER);
  // Only the 64-bit header layout is accepted, since the offset below is taken from that struct.
  if (At<uint16_t>(image, optional) != IMAGE_NT_OPTIONAL_HDR64_MAGIC) return -1;
  return At<uint16_t>(image, optional + offsetof(IMAGE_OPTIONAL_HEADER64, Subsystem));
}

TEST(ExecutableTest, IsAWindowedProgram) {
  const std::vector<char> image = FileBytes(HostIn("full"));
  ASSERT_FALSE(image.empty()) << HostIn("full");
  EXPECT_EQ(Subsystem(image), IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

// Looks the name up in one fixed string table, so a string stored under another language or
// code-page key comes back empty, just like a missing one. The found pointer lies inside `info`;
// the returned string is a copy.
std::wstring VersionString(const std::vector<char> &info, const std::wstring &name) {
  void *value = nullptr;
  UINT length = 0;
  const std::wstring path = L"\\StringFileInfo\\040904B0\\" + name;
  if (!VerQueryValueW(info.data(), path.c_str(), &value, &length) || length == 0) return {};
  return std::wstring(static_cast<const wchar_t *>(value));
}

TEST(ExecutableTest, CarriesItsVersion) {
  const std::wstring host = Wide(HostIn("full"));
  DWORD ignored = 0;
  // The size is 0 when there is no version resource, which leaves the vector empty for the check
  // below.
  std::vector<char> info(GetFileVersionInfoSizeW(host.c_str(), &ignored));
  ASSERT_FALSE(info.empty()) << "no version resource";
  ASSERT_TRUE(GetFileVersionInfoW(host.c_str(), 0, static_cast<DWORD>(info.size()), info.data()));

  EXPECT_EQ(VersionString(info, L"ProductName"), L"Zephan");
  EXPECT_EQ(VersionString(info, L"ProductVersion"), Wide(SORVELA_VERSION));
  EXPECT_EQ(VersionString(info, L"FileVersion"), Wide(SORVELA_VERSION));
  EXPECT_EQ(VersionString(info, L"OriginalFilename"), L"zephan.exe");
  EXPECT_FALSE(VersionString(info, L"FileDescription").empty());

  VS_FIXEDFILEINFO *fixed = nullptr;
  UINT length = 0;
  // The root block is the binary VS_FIXEDFILEINFO. `fixed` points into `info`, which must stay
  // alive and unchanged while it is read.
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void **>(&fixed), &length));
  unsigned major = 0, minor = 0, patch = 0;
  ASSERT_EQ(std::sscanf(SORVELA_VERSION, "%u.%u.%u", &major, &minor, &patch), 3);
  // MAKELONG takes the low word first. Version 1.2.3 gives 0x00010002 here and 0x00030000 for the
  // lower half, whose last part is expected to be 0.
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(minor, major));
  EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(0, patch));
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

// Resource types by number (the header's names are the 8-bit kind).
constexpr WORD kGroupIcon = 14;
constexpr WORD kManifest = 24;

// The executable's resources, without running it.
class ResourcesTest : public testing::Test {
 protected:
  void SetUp() override {
    // Mapped as data, the executable runs no entry point and loads no imports, so the handle
    // serves for resource lookups only.
    module_ = LoadLibraryExW(Wide(HostIn("full")).c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override {
    // TearDown also runs after a failed assertion in SetUp, when there may be no module to free.
    if (module_ != nullptr) FreeLibrary(module_);
  }

  // Copies by the resource's size and not up to a zero byte, because icon groups are binary and
  // contain zeros. An empty string means that the resource was not found.
  std::string Resource(WORD type, WORD id) {
    HRSRC found = FindResourceW(module_, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(type));
    if (found == nullptr) return {};
    const void *data = LockResource(LoadResource(module_, found));
    return std::string(static_cast<const char *>(data), SizeofResource(module_, found));
  }

  HMODULE module_ = nullptr;
};

// The first icon group is what Explorer, the Start menu and the task bar show.
TEST_F(ResourcesTest, IconHasTheSizesTheShellAsksFor) {
  const std::string group = Resource(kGroupIcon, 1);
  ASSERT_GE(group.size(), 6u) << "no icon group 1";
  const auto count = *reinterpret_cast<const uint16_t *>(group.data() + 4);
  // A group is a 6-byte header, with the count at offset 4, and then 14 bytes per icon: 5 icons
  // make 6 + 70 = 76 bytes. The exact match also keeps the indexing in the loop within the data.
  ASSERT_EQ(group.size(), 6u + count * 14u);
  std::set<int> sizes;
  for (uint16_t i = 0; i < count; ++i) {
    const auto width = static_cast<uint8_t>(group[6 + i * 14]);
    // The width is stored in one byte, so 256 does not fit and is written as 0.
    sizes.insert(width == 0 ? 256 : width);
  }
  for (int size : {16, 24, 32, 48, 256}) EXPECT_TRUE(sizes.count(size)) << size << " px missing";
}

TEST_F(ResourcesTest, ManifestAsksForVisualStylesAndPerMonitorDpi) {
  const std::string manifest = Resource(kManifest, 1);
  ASSERT_FALSE(manifest.empty()) << "no manifest";
  EXPECT_NE(manifest.find("Microsoft.Windows.Common-Controls"), std::string::npos);
  EXPECT_NE(manifest.find("PerMonitorV2"), std::string::npos);
  // This is the value of the older DPI setting, read by Windows versions that do not know
  // PerMonitorV2.
  EXPECT_NE(manifest.find("true/pm"), std::string::npos);
  EXPECT_NE(manifest.find("asInvoker"), std::string::npos);
}

}  // namespace
