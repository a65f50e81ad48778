/*
 * Explains in words why a file cannot be loaded as a shared library on this host.
 * LibraryHeaderProblem first recognises a PE file, then reads the ELF identity, compares it with
 * the host's and finally checks that the segments lie within the file. Bytes are fetched through
 * the caller's reader, so the file is never held whole. An empty result means there is nothing to
 * report, which also covers files that are not ELF.
 */
#include "library_header.h"

#include <array>

namespace sorvela::forms {
namespace {

constexpr std::uint8_t kClass32 = 1;
constexpr std::uint8_t kClass64 = 2;
constexpr std::uint8_t kLittleEndian = 1;
constexpr std::uint16_t kManyProgramHeaders = 0xFFFF;  // the real count is kept elsewhere

// Where the fields sit in the two classes of ELF header and program header.
struct Layout {
  // headerSize and phdrSize are sizes and the other names are field offsets within their header;
  // wordSize is the width of the phoff, p_offset and p_filesz fields, 4 or 8 bytes.
  std::uint64_t headerSize, phoff, phentsize, phnum;
  std::uint64_t phdrSize, pOffset, pFilesz, wordSize;
};
constexpr Layout kLayout32{52, 28, 42, 44, 32, 4, 16, 4};
constexpr Layout kLayout64{64, 32, 54, 56, 56, 8, 32, 8};

struct Machine {
  std::uint16_t number;
  const char *name;
  std::uint8_t nativeClass;  // 0: the name does not say, so the width is added
};
constexpr Machine kMachines[] = {
    {3, "32-bit x86", kClass32},
    {62, "x86-64", kClass64},
    {183, "AArch64", kClass64},
    {40, "32-bit ARM", kClass32},
    {243, "RISC-V", 0},
    {21, "64-bit PowerPC", kClass64},
    {20, "32-bit PowerPC", kClass32},
    {22, "IBM Z (s390)", 0},
    {8, "MIPS", 0},
    {258, "LoongArch", 0},
    {43, "64-bit SPARC", kClass64},
    {2, "32-bit SPARC", kClass32},
};

std::uint64_t Number(const unsigned char *bytes, std::size_t size, bool little) {
  std::uint64_t value = 0;
  // Byte i in order of significance is shifted by 8 * i, so 3E 00 little-endian and 00 3E
  // big-endian both give 62.
  for (std::size_t i = 0; i < size; ++i) value |= std::uint64_t(bytes[little ? i : size - 1 - i]) << (8 * i);
  return value;
}

// One unsigned field of `size` bytes at `offset`, in the file's byte order.
bool ReadNumber(const FileReader &read, std::uint64_t offset, std::size_t size, bool little, std::uint64_t *value) {
  // The buffer holds eight bytes, so size must not exceed 8.
  std::array<unsigned char, 8> bytes{};
  if (!read(offset, bytes.data(), size)) return false;
  *value = Number(bytes.data(), size, little);
  return true;
}

std::string Bits(std::uint8_t fileClass) { return fileClass == kClass32 ? "32-bit" : "64-bit"; }

// The first program header whose bytes reach past the end of the file, as "truncated: ...";
// empty when every one is there.
std::string TruncationOf(std::uint64_t fileSize, const FileReader &read, const ElfIdentity &identity) {
  const Layout &layout = identity.fileClass == kClass32 ? kLayout32 : kLayout64;
  const bool little = identity.dataEncoding == kLittleEndian;
  const auto truncated = [&](std::uint64_t needed) {
    return "truncated: the file has " + std::to_string(fileSize) + " bytes, but its header names contents up to byte " +
           std::to_string(needed) + " (a copy cut short?)";
  };
  if (fileSize < layout.headerSize) return truncated(layout.headerSize);
  std::uint64_t phoff = 0, phentsize = 0, phnum = 0;
  if (!ReadNumber(read, layout.phoff, layout.wordSize, little, &phoff) ||
      !ReadNumber(read, layout.phentsize, 2, little, &phentsize) || !ReadNumber(read, layout.phnum, 2, little, &phnum))
    return truncated(layout.headerSize);
  // A count that does not fit the field, or headers of an unknown size: the system loader judges.
  if (phnum == kManyProgramHeaders || (phnum != 0 && phentsize < layout.phdrSize)) return {};
  // Testing phoff first keeps the subtraction from wrapping, and the product of two 16-bit fields
  // fits easily. In a file of 1000 bytes, 20 headers of 56 bytes at offset 64 need 1184, so it is
  // reported.
  if (phoff > fileSize || phnum * phentsize > fileSize - phoff) return truncated(phoff + phnum * phentsize);
  for (std::uint64_t i = 0; i < phnum; ++i) {
    // Steps by the file's own entry size, which may be larger than the known layout.
    const std::uint64_t at = phoff + i * phentsize;
    std::uint64_t offset = 0, size = 0;
    if (!ReadNumber(read, at + layout.pOffset, layout.wordSize, little, &offset) ||
        !ReadNumber(read, at + layout.pFilesz, layout.wordSize, little, &size))
      return truncated(at + layout.phdrSize);
    // Compared by subtraction because offset + size may wrap; a sum that does wrap is reported as
    // UINT64_MAX.
    if (offset > fileSize || size > fileSize - offset)
      return truncated(offset + size < offset ? UINT64_MAX : offset + size);
  }
  return {};
}

}  // namespace

bool ReadElfIdentity(std::uint64_t fileSize, const FileReader &read, ElfIdentity *identity) {
  // Twenty bytes reach just past the machine field at offset 18, which sits in the same place in
  // both ELF classes.
  std::array<unsigned char, 20> head{};
  if (fileSize < head.size() || !read(0, head.data(), head.size())) return false;
  if (head[0] != 0x7F || head[1] != 'E' || head[2] != 'L' || head[3] != 'F') return false;
  identity->fileClass = head[4];
  identity->dataEncoding = head[5];
  identity->machine = static_cast<std::uint16_t>(Number(&head[18], 2, head[5] == kLittleEndian));
  return true;
}

std::string DescribeMachine(const ElfIdentity &identity, const ElfIdentity &host) {
  std::string name;
  for (const Machine &machine : kMachines) {
    if (machine.number != identity.machine) continue;
    // The width is added when the name does not imply it: machine 62 in a 32-bit file becomes
    // "32-bit x86-64", and 243 in a 64-bit one "64-bit RISC-V".
    name = machine.nativeClass == identity.fileClass ? machine.name : Bits(identity.fileClass) + " " + machine.name;
    break;
  }
  if (name.empty()) name = Bits(identity.fileClass) + " machine type " + std::to_string(identity.machine);
  // Byte order is mentioned only when the two sides differ, since otherwise it explains nothing.
  if (identity.dataEncoding != host.dataEncoding)
    name += identity.dataEncoding == kLittleEndian ? " (little-endian)" : " (big-endian)";
  return name;
}

std::string LibraryHeaderProblem(std::uint64_t fileSize, const FileReader &read, const ElfIdentity &host) {
  std::array<unsigned char, 4> magic{};
  if (fileSize < magic.size() || !read(0, magic.data(), magic.size())) return {};
  if (magic[0] == 'M' && magic[1] == 'Z') return "a Windows DLL (a PE file), not a shared object for this system";
  ElfIdentity identity;
  if (!ReadElfIdentity(fileSize, read, &identity)) {
    // ReadElfIdentity also fails on files that are not ELF, so the magic is checked again to
    // report only a cut-off ELF header.
    const bool elfMagic = magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
    return elfMagic ? "truncated: the file has " + std::to_string(fileSize) + " bytes, shorter than its own header"
                    : std::string();
  }
  // Later steps take any class other than 32-bit as 64-bit and any encoding other than 1 as
  // big-endian, so unknown values must stop here.
  const bool knownShape = (identity.fileClass == kClass32 || identity.fileClass == kClass64) &&
                          (identity.dataEncoding == 1 || identity.dataEncoding == 2);
  if (!knownShape) return {};
  // A host that could not read its own identity (machine 0) still gets the truncation check.
  if (host.machine != 0 && !(identity == host))
    return "built for " + DescribeMachine(identity, host) + ", this host is " + DescribeMachine(host, identity);
  return TruncationOf(fileSize, read, identity);
}

}  // namespace sorvela::forms
