// The 32-bit hash of a service's name, which is also the service's handle, so its values never
// change: the first byte, XORed with every byte k (from 0) rotated left by 5 * (k + 1) mod 32;
// bytes count as unsigned.
//
// Hashing costs about as much as the rest of a call by name, and plug-ins call the same few
// names, mostly literals, from the same places again and again, so each thread keeps its recent
// names with their hashes. An entry answers only while the bytes at its address are still, up to
// and with the NUL, those it was made from: it answers what hashing them would.
//
// The name is compared in aligned words: an aligned word never reaches into another page, so the
// bytes before the name and after its NUL that share its words are read (and masked off) without
// a fault; no word after the one holding the NUL is read.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "support/sanitizers.h"

namespace name_hash_internal {

static_assert(std::endian::native == std::endian::little, "the masks take byte j of a word at bit 8j");

constexpr int kWords = 5;  // names of 32 bytes and more are kept, wherever they start

struct alignas(64) Entry {
  uintptr_t name;          // the address; 0: empty
  uint32_t hash;
  uint32_t lastWord;       // the word holding the NUL
  uint64_t lastMask;       // the bytes of the last word up to and with the NUL
  uint64_t words[kWords];  // the aligned words, the bytes outside the name 0
};

inline thread_local Entry tNames[16];

inline Entry &EntryFor(uintptr_t address) { return tNames[(address * 0x9E3779B97F4A7C15ull) >> 60]; }

// The sanitizers would report the bytes that share the name's words, so they do not watch these
// reads; NameHashFunction shows them the name's own bytes.
using AnyWord [[gnu::may_alias]] = uint64_t;
__attribute__((no_sanitize("address", "thread"))) inline uint64_t LoadWord(uintptr_t address) {
  return *reinterpret_cast<const AnyWord *>(address);
}

// The name's bytes of its first word.
inline uint64_t FirstMask(uintptr_t address) { return ~uint64_t(0) << (8 * (address % 8)); }

// A word that matches one before the entry's last holds no NUL, so the name goes on into the
// next word, which may be read.
inline bool Matches(const Entry &entry, uintptr_t address) {
  const uintptr_t first = address & ~uintptr_t(7);
  uint64_t value = LoadWord(first) & FirstMask(address);
  for (uint32_t i = 0; i < entry.lastWord; i++) {
    if (value != entry.words[i]) return false;
    value = LoadWord(first + 8 * (i + 1));
  }
  return (value & entry.lastMask) == entry.words[entry.lastWord];
}

// The name hashed, and kept when it fits; out of line, so only a name not kept pays for it.
uint32_t Remember(const char *name);

}  // namespace name_hash_internal

inline uint32_t NameHashFunction(const char *name) {
  using namespace name_hash_internal;
  if constexpr (kSanitizedBuild) {
    volatile size_t length = strlen(name);
    static_cast<void>(length);
  }
  const uintptr_t address = reinterpret_cast<uintptr_t>(name);
  const Entry &entry = EntryFor(address);
  return entry.name == address && Matches(entry, address) ? entry.hash : Remember(name);
}
