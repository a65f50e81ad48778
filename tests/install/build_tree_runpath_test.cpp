// The binaries of the build tree find their libraries where the build put them and nowhere
// else: a run path entry that is empty or relative is read by the dynamic loader against the
// current folder, so a host started from a folder of someone else's would load its libraries.
#include "staging.h"

#include <elf.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// What a 64-bit ELF file asks of the dynamic loader: its run path (DT_RUNPATH, or the older
// DT_RPATH) and its interpreter. Nothing for a file that is no such ELF file.
struct LoaderRequest {
  bool elf = false;
  bool hasRunPath = false;
  std::string runPath;
  std::string interpreter;
};

LoaderRequest ReadLoaderRequest(const fs::path &file) {
  LoaderRequest request;
  // Read in one go: the tree holds a few hundred large binaries, which a character-wise read
  // takes minutes over in a sanitizer build.
  std::error_code unreadable;
  std::string bytes(fs::file_size(file, unreadable), '\0');
  if (unreadable || !std::ifstream(file, std::ios::binary).read(bytes.data(), std::streamsize(bytes.size())))
    return request;
  Elf64_Ehdr header;
  if (bytes.size() < sizeof header || bytes.compare(0, SELFMAG, ELFMAG) != 0 || bytes[EI_CLASS] != ELFCLASS64)
    return request;
  memcpy(&header, bytes.data(), sizeof header);
  if (header.e_type != ET_EXEC && header.e_type != ET_DYN) return request;
  const auto inside = [&](uint64_t offset, uint64_t size) {
    return offset <= bytes.size() && size <= bytes.size() - offset;
  };
  if (!inside(header.e_shoff, uint64_t(header.e_shnum) * sizeof(Elf64_Shdr)) ||
      !inside(header.e_phoff, uint64_t(header.e_phnum) * sizeof(Elf64_Phdr)))
    return request;
  request.elf = true;
  for (unsigned i = 0; i < header.e_phnum; i++) {
    Elf64_Phdr segment;
    memcpy(&segment, bytes.data() + header.e_phoff + i * sizeof segment, sizeof segment);
    if (segment.p_type == PT_INTERP && inside(segment.p_offset, segment.p_filesz))
      request.interpreter = std::string(bytes.c_str() + segment.p_offset);
  }
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  memcpy(sections.data(), bytes.data() + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
  for (const Elf64_Shdr &section : sections) {
    if (section.sh_type != SHT_DYNAMIC || section.sh_link >= sections.size()) continue;
    const Elf64_Shdr &strings = sections[section.sh_link];
    if (!inside(section.sh_offset, section.sh_size) || !inside(strings.sh_offset, strings.sh_size)) continue;
    for (uint64_t at = 0; at + sizeof(Elf64_Dyn) <= section.sh_size; at += sizeof(Elf64_Dyn)) {
      Elf64_Dyn entry;
      memcpy(&entry, bytes.data() + section.sh_offset + at, sizeof entry);
      if ((entry.d_tag == DT_RUNPATH || entry.d_tag == DT_RPATH) && entry.d_un.d_val < strings.sh_size) {
        request.hasRunPath = true;
        request.runPath = std::string(bytes.c_str() + strings.sh_offset + entry.d_un.d_val);
      }
    }
  }
  return request;
}

// The entries the loader would read against the current folder: empty ones and relative ones
// other than those that start at the binary's own folder.
std::vector<std::string> EntriesOfTheCurrentFolder(const std::string &runPath) {
  std::vector<std::string> bad;
  std::stringstream entries(runPath + ":");  // so that a trailing empty entry is read too
  for (std::string entry; std::getline(entries, entry, ':');) {
    const bool origin =
        entry == "$ORIGIN" || entry.starts_with("$ORIGIN/") || entry == "${ORIGIN}" || entry.starts_with("${ORIGIN}/");
    if (!entry.starts_with("/") && !origin) bad.push_back("\"" + entry + "\"");
  }
  return bad;
}

// What the build makes (a target not built, left out of "all", has no file) and the hosts
// copied into the fixture folders of the shell tests.
std::vector<fs::path> BuiltBinaries() {
  std::vector<fs::path> binaries;
  std::ifstream list(SORVELA_BUILT_BINARIES);
  for (std::string line; std::getline(list, line);)
    if (!line.empty() && fs::is_regular_file(line)) binaries.push_back(line);
  std::error_code none;
  for (fs::recursive_directory_iterator it(SORVELA_FIXTURES_DIR, none), end; !none && it != end; it.increment(none))
    if (it->is_regular_file(none) && !it->is_symlink(none)) binaries.push_back(it->path());
  return binaries;
}

TEST(BuildTreeRunPath, NoBinaryLooksForLibrariesInTheCurrentFolder) {
  std::set<fs::path> withRunPath;
  std::string faults;
  for (const fs::path &binary : BuiltBinaries()) {
    const LoaderRequest request = ReadLoaderRequest(binary);
    if (!request.hasRunPath) continue;
    withRunPath.insert(fs::weakly_canonical(binary));
    for (const std::string &entry : EntriesOfTheCurrentFolder(request.runPath))
      faults += binary.string() + ": " + entry + " in \"" + request.runPath + "\"\n";
  }
  for (const char *binary : {SORVELA_HOST, SORVELA_FORMS_LIBRARY, SORVELA_SAMPLE_PLUGIN, SORVELA_INSPECT})
    EXPECT_TRUE(withRunPath.contains(fs::weakly_canonical(binary))) << binary << " was not read";
  EXPECT_TRUE(faults.empty()) << faults;
}

// The loader's own account of where it looked, for the host and a plug-in started from an
// empty folder: every file it tries is named by an absolute path, and our libraries come from
// the build's own folder.
TEST(BuildTreeRunPath, LoaderTriesNoFileInTheFolderItRunsIn) {
  const fs::path folder = FreshScratchFolder("runpath_elsewhere");
  const std::string interpreter = ReadLoaderRequest(SORVELA_HOST).interpreter;
  ASSERT_FALSE(interpreter.empty());
  for (const char *binary : {SORVELA_HOST, SORVELA_SAMPLE_PLUGIN}) {
    SCOPED_TRACE(binary);
    const CommandResult listed = RunCommand(
        "cd " + Quoted(folder) + " && LD_DEBUG=libs " + Quoted(interpreter) + " --list " + Quoted(std::string(binary)),
        folder.parent_path() / "runpath_elsewhere.log");
    ASSERT_EQ(listed.exitCode, 0) << listed.output;
    std::istringstream lines(listed.output);
    int tried = 0;
    for (std::string line; std::getline(lines, line);) {
      const size_t file = line.find("trying file=");
      if (file == std::string::npos) continue;
      tried++;
      EXPECT_EQ(line.compare(file + 12, 1, "/"), 0) << line;
    }
    EXPECT_GT(tried, 0) << listed.output;
    // "\tlibsorvela_platform.so.0 => <path> (0x...)"
    const size_t platform = listed.output.find("libsorvela_platform.so.0 => ");
    ASSERT_NE(platform, std::string::npos) << listed.output;
    const size_t path = platform + std::strlen("libsorvela_platform.so.0 => ");
    const fs::path found = listed.output.substr(path, listed.output.find(" (", path) - path);
    EXPECT_EQ(fs::weakly_canonical(found).parent_path(), fs::weakly_canonical(SORVELA_FORMS_LIBRARY).parent_path());
  }
}

}  // namespace
