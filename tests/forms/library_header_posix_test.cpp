// Library files the system loader would refuse with a misleading reason, or map and then fault
// on: the header is read first, and the message names the cause and the file once.
#include "fixture_path.h"

#include "forms/library_header.h"
#include "forms/module_loader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace sorvela::forms {
namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<unsigned char>;

Bytes ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

FileReader ReaderOf(const Bytes &bytes) {
  return [&bytes](std::uint64_t offset, void *out, std::size_t length) {
    if (offset > bytes.size() || length > bytes.size() - offset) return false;
    std::memcpy(out, bytes.data() + offset, length);
    return true;
  };
}

ElfIdentity IdentityOf(const Bytes &bytes) {
  ElfIdentity identity;
  EXPECT_TRUE(ReadElfIdentity(bytes.size(), ReaderOf(bytes), &identity));
  return identity;
}

// A real library of this build, changed the way files go wrong in the field.
struct DamageCase {
  const char *name;
  std::function<void(Bytes &)> damage;
  std::vector<std::string> said;  // every one in the cause; none: no cause found
};

void SetMachine(Bytes &bytes, std::uint8_t fileClass, std::uint16_t machine) {
  bytes[4] = fileClass;
  bytes[18] = static_cast<unsigned char>(machine & 0xFF);  // the fixture is little-endian
  bytes[19] = static_cast<unsigned char>(machine >> 8);
}

std::vector<DamageCase> DamageCases(const ElfIdentity &host) {
  // Another machine than the one the tests run on, whatever that is.
  const bool onArm = host.machine == 183;
  const std::uint16_t foreign = onArm ? 62 : 183;
  const std::string foreignName = onArm ? "x86-64" : "AArch64";
  const std::string hostName = DescribeMachine(host, host);
  return {
      {"intact", [](Bytes &) {}, {}},
      {"another architecture",
       [=](Bytes &b) { SetMachine(b, b[4], foreign); },
       {"built for " + foreignName + ", this host is " + hostName}},
      {"32-bit", [](Bytes &b) { SetMachine(b, 1, 3); }, {"built for 32-bit x86, this host is " + hostName}},
      {"a Windows DLL",
       [](Bytes &b) {
         b.assign(512, 0);
         b[0] = 'M';
         b[1] = 'Z';
       },
       {"a Windows DLL"}},
      // Past its program headers, before the code: what a copy stopped early leaves.
      {"cut short", [](Bytes &b) { b.resize(2000); }, {"truncated", "2000 bytes"}},
      {"cut inside the header", [](Bytes &b) { b.resize(40); }, {"truncated", "40 bytes"}},
      {"cut before the identity", [](Bytes &b) { b.resize(10); }, {"truncated", "10 bytes"}},
      // Neither ELF nor Windows: the system loader's own words serve.
      {"text",
       [](Bytes &b) {
         b.assign({'h', 'e', 'l', 'l', 'o', '\n'});
       },
       {}},
      {"empty", [](Bytes &b) { b.clear(); }, {}},
  };
}

TEST(LibraryHeader, NamesWhatKeepsAFileFromLoading) {
  const Bytes intact = ReadFile(FixturePath(FIXTURE_PLAIN_LIBRARY));
  ASSERT_GT(intact.size(), 64u);
  const ElfIdentity host = IdentityOf(intact);
  for (const DamageCase &c : DamageCases(host)) {
    SCOPED_TRACE(c.name);
    Bytes bytes = intact;
    c.damage(bytes);
    const std::string cause = LibraryHeaderProblem(bytes.size(), ReaderOf(bytes), host);
    if (c.said.empty()) {
      EXPECT_EQ(cause, "");
    }
    for (const std::string &words : c.said) EXPECT_NE(cause.find(words), std::string::npos) << cause;
  }
}

void Put64(Bytes &bytes, std::uint64_t at, std::uint64_t value) { std::memcpy(&bytes[at], &value, 8); }
std::uint64_t Get64(const Bytes &bytes, std::uint64_t at) {
  std::uint64_t value = 0;
  std::memcpy(&value, &bytes[at], 8);
  return value;
}

// A header whose numbers point anywhere is only reported, never followed out of the file.
TEST(LibraryHeader, NumbersPointingPastTheEndAreTruncationNotAFault) {
  const Bytes intact = ReadFile(FixturePath(FIXTURE_PLAIN_LIBRARY));
  const ElfIdentity host = IdentityOf(intact);
  ASSERT_EQ(host.fileClass, 2) << "the offsets below are those of a 64-bit little-endian header";
  const std::uint64_t phoff = Get64(intact, 32);
  const std::vector<DamageCase> cases = {
      {"table offset past the end", [](Bytes &b) { Put64(b, 32, b.size() + 1); }, {"truncated"}},
      {"table offset that wraps", [](Bytes &b) { Put64(b, 32, UINT64_MAX - 8); }, {"truncated"}},
      {"segment offset past the end", [=](Bytes &b) { Put64(b, phoff + 8, b.size() + 1); }, {"truncated"}},
      {"segment size that wraps", [=](Bytes &b) { Put64(b, phoff + 32, UINT64_MAX); }, {"truncated"}},
  };
  for (const DamageCase &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = intact;
    c.damage(bytes);
    const std::string cause = LibraryHeaderProblem(bytes.size(), ReaderOf(bytes), host);
    EXPECT_NE(cause.find(c.said[0]), std::string::npos) << cause;
  }
}

size_t Occurrences(const std::string &text, const std::string &part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// Through the loader: the module file damaged on disk never reaches the system loader's mapping
// (a cut copy would end the process with SIGBUS there), and the path appears once.
TEST(LibraryHeader, TheLoaderSaysTheCauseAndThePathOnce) {
  const Bytes intact = ReadFile(FixturePath(FIXTURE_MODULE));
  const ElfIdentity host = IdentityOf(intact);
  const fs::path folder = fs::temp_directory_path() / ("sorvela-library-header-" + std::to_string(getpid()));
  fs::create_directories(folder);
  std::vector<DamageCase> cases = DamageCases(host);
  cases.push_back({"not a library", [](Bytes &b) { b.assign(100, 'x'); }, {"invalid ELF header"}});
  for (const DamageCase &c : cases) {
    if (std::string(c.name) == "intact" || std::string(c.name) == "text" || std::string(c.name) == "empty") continue;
    SCOPED_TRACE(c.name);
    Bytes bytes = intact;
    c.damage(bytes);
    const fs::path file = folder / (std::string(c.name) + ".dll");
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    Module module;
    const ModuleStatus status = Module::Load(file.string(), &module);
    EXPECT_EQ(status.error, ModuleError::NotLoadable);
    EXPECT_EQ(Occurrences(status.description, file.string()), 1u) << status.description;
    for (const std::string &words : c.said)
      EXPECT_NE(status.description.find(words), std::string::npos) << status.description;
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace sorvela::forms
