/*
 * Derives a short key, usable as part of a file name, from the path text alone, so callers must
 * spell the same path identically.
 */
#include "instance_key.h"

#include <cstdint>
#include <cstdio>

namespace sorvela::forms {

std::string KeyForExecutable(const std::string &realPath) {
  uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a: stable across builds and platforms
  for (unsigned char c : realPath) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  const size_t slash = realPath.find_last_of("/\\");
  std::string name = slash == std::string::npos ? realPath : realPath.substr(slash + 1);
  for (char &c : name) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!plain) c = '_';
  }
  // The key has at most 32 + 1 + 16 = 49 characters; the hash still covers the unshortened path.
  if (name.size() > 32) name.resize(32);
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return name + "-" + hex;
}

}  // namespace sorvela::forms
