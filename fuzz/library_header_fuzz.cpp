// A plug-in file's header is read before the system loader sees the file, and the file may be
// anything: cut short, damaged, or made to mislead. Whatever its bytes, the check reads only
// inside the file and answers with a cause or nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "forms/library_header.h"

using sorvela::forms::ElfIdentity;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const sorvela::forms::FileReader read = [&](std::uint64_t offset, void *out, std::size_t length) {
    if (offset > size || length > size - offset) return false;
    std::memcpy(out, data + offset, length);
    return true;
  };
  // This build's own identity, and an unknown one (a host that could not read its own).
  const ElfIdentity hosts[] = {{2, 1, 62}, {}};
  for (const ElfIdentity &host : hosts) {
    const std::string cause = sorvela::forms::LibraryHeaderProblem(size, read, host);
    if (cause.size() > 512) abort();  // a cause is a few words, whatever the file says
  }
  return 0;
}
