// The 32-bit hash of a service's name, which is also the service's handle, so its values never
// change: the first byte, XORed with every byte k (from 0) rotated left by 5 * (k + 1) mod 32;
// bytes count as unsigned.
//
// Hashing costs about as much as the rest of a call by name, and plug-ins call the same few
// names, mostly literals, from the same places again and again, so each thread keeps its recent
// names with their hashes. An entry answers only while the name at its address is still, byte
// for byte, the copy it keeps: it answers what hashing the name would.
#pragma once

#include <cstdint>
#include <cstring>

namespace name_hash_internal {

struct alignas(64) Entry {
  uintptr_t name;  // the address; 0: empty
  uint32_t hash;
  char copy[52];  // the name with its NUL: names of up to 51 bytes are kept
};

inline thread_local Entry tNames[16];

inline Entry &EntryFor(uintptr_t address) { return tNames[(address * 0x9E3779B97F4A7C15ull) >> 60]; }

// The name hashed, and kept when it fits; out of line, so only a name not kept pays for it.
uint32_t Remember(const char *name);

}  // namespace name_hash_internal

inline uint32_t NameHashFunction(const char *name) {
  using namespace name_hash_internal;
  const Entry &entry = EntryFor(reinterpret_cast<uintptr_t>(name));
  // strcmp reads no byte after the first difference or the NUL, and is known to the sanitizers
  // and to valgrind.
  return entry.name == reinterpret_cast<uintptr_t>(name) && strcmp(entry.copy, name) == 0 ? entry.hash
                                                                                          : Remember(name);
}
