#include "core/name_hash.h"

#include <cstddef>
#include <cstring>
#include <utility>

namespace {

uint32_t RotateLeft(uint32_t value, unsigned bits) {
  bits %= 32;
  return bits ? (value << bits) | (value >> (32 - bits)) : value;
}

// Character k of every block of 32 is rotated by 5 * (k + 1) mod 32 (the rotations repeat every
// 32 characters), so a block unrolled with fixed rotations hashes as the character loop does.
// False at the name's end.
template <unsigned k>
bool HashCharacter(const unsigned char *block, uint32_t &hash) {
  if (!block[k]) return false;
  hash ^= RotateLeft(block[k], 5 * (k + 1));
  return true;
}

template <unsigned... k>
bool HashBlock(const unsigned char *block, uint32_t &hash, std::integer_sequence<unsigned, k...>) {
  return (HashCharacter<k>(block, hash) && ...);
}

uint32_t HashCharacters(const char *name) {
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(name);
  uint32_t hash = bytes[0];
  while (HashBlock(bytes, hash, std::make_integer_sequence<unsigned, 32>())) bytes += 32;
  return hash;
}

}  // namespace

namespace name_hash_internal {

uint32_t Remember(const char *name) {
  const size_t bytes = strlen(name) + 1;
  Entry &entry = EntryFor(reinterpret_cast<uintptr_t>(name));
  if (bytes > sizeof entry.copy) return HashCharacters(name);
  // The copy is hashed, not the name, so that an entry never pairs one state of the bytes with
  // the hash of another, even while the caller's thread races with a writer.
  memcpy(entry.copy, name, bytes);
  entry.copy[bytes - 1] = '\0';
  entry.hash = HashCharacters(entry.copy);
  entry.name = reinterpret_cast<uintptr_t>(name);
  return entry.hash;
}

}  // namespace name_hash_internal
