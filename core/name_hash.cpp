#include "core/name_hash.h"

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

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

}  // namespace

namespace name_hash_internal {

uint32_t Remember(const char *name) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(name);
  const uintptr_t first = address & ~uintptr_t(7);
  Entry made{address, 0, 0, 0, {}};
  for (int i = 0; i < kWords; i++) {
    const uint64_t word = LoadWord(first + 8 * i);
    const uint64_t mask = i ? ~uint64_t(0) : FirstMask(address);
    // The bytes before the name count as not NUL; the lowest flag marks the first NUL exactly.
    const uint64_t seen = word | ~mask;
    const uint64_t ends = (seen - kOnes) & ~seen & kHighs;
    made.words[i] = word & mask;
    if (ends) {
      made.lastWord = uint32_t(i);
      made.lastMask = ends ^ (ends - 1);
      made.words[i] &= made.lastMask;
      // Hashed from the words as they were read, so that an entry never pairs one state of the
      // bytes with the hash of another, even while the caller's thread races with a writer.
      made.hash = HashCharacters(reinterpret_cast<const char *>(made.words) + address % 8);
      EntryFor(address) = made;
      return made.hash;
    }
  }
  return HashCharacters(name);
}

}  // namespace name_hash_internal
