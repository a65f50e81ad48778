// What a library file's own header says before the system loader is given it: a file built
// for another machine, a Windows DLL, or a copy cut short (which the loader would map and then
// fault on, killing the host before it could say a word). Pure parsing, fed through a reader,
// so it runs on any bytes the caller has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace sorvela::forms {

// Reads `length` bytes at `offset` into `out`; false when they are not all there.
using FileReader = std::function<bool(std::uint64_t offset, void *out, std::size_t length)>;

// The three header fields that decide whether a process can load an ELF file.
struct ElfIdentity {
  std::uint8_t fileClass = 0;     // 1: 32-bit, 2: 64-bit
  std::uint8_t dataEncoding = 0;  // 1: little-endian, 2: big-endian
  std::uint16_t machine = 0;
  bool operator==(const ElfIdentity &) const = default;
};

// The identity of an ELF file; false when the file is no ELF file.
bool ReadElfIdentity(std::uint64_t fileSize, const FileReader &read, ElfIdentity *identity);

// "x86-64", "AArch64", "32-bit ARM", ... for messages.
std::string DescribeMachine(const ElfIdentity &identity, const ElfIdentity &host);

// Empty when nothing in the header keeps a process of identity `host` from loading the file;
// else the cause in a few words ("built for AArch64, this host is x86-64", "a Windows DLL",
// "truncated: ..."). A file that is neither ELF nor Windows is left to the system loader.
std::string LibraryHeaderProblem(std::uint64_t fileSize, const FileReader &read, const ElfIdentity &host);

}  // namespace sorvela::forms
