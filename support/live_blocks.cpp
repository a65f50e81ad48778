#include "support/live_blocks.h"

#include <atomic>
#include <cstdlib>
#include <thread>

namespace {

// Blocks are keyed by their inverted address. The leak checker of the sanitizer builds takes any
// word that looks like a pointer into a block for a reference to it; an inverted address does
// not, so a block that only this set still knows of is reported as leaked. In this file a
// `block` argument or field holds such a key.
uintptr_t KeyOf(uintptr_t address) { return ~address; }
uintptr_t KeyOf(const void *block) { return KeyOf(reinterpret_cast<uintptr_t>(block)); }

constexpr uintptr_t kEmpty = 0;
constexpr uintptr_t kRemoved = 1;  // the keys of no block: no block lives at the top two addresses

// Each shard has a fixed table that takes no lock and no read-modify-write: an entry is one
// word, the block and its size packed, claimed with a plain store into a slot seen free and
// given up by its owner with a plain store. Two owners that claim one slot at once leave one
// of them unrecorded, and a release may clear a record claimed over its own; an unrecorded block
// is only checked the slow way, so the set never holds a block that is not live, which is what
// its readers rely on. A block whose few slots near its home are taken, or that does not fit a
// packed word, goes to the shard's overflow table, a growable one behind a spin lock, which is
// looked at only while it holds anything.
constexpr int kShards = 64;
constexpr uint32_t kFixedSlots = 512;
constexpr uint32_t kProbes = 8;
constexpr uint32_t kFirstOverflowCapacity = 64;

// A packed entry: the address in the upper 48 bits and the size in the lower 16, inverted as
// keys are (an address below 2^47 never packs into a word that looks like a pointer).
constexpr unsigned kSizeBits = 16;
constexpr uint64_t kLargestPackedSize = (uint64_t(1) << kSizeBits) - 1;
constexpr uint64_t kLargestPackedAddress = (uint64_t(1) << (64 - kSizeBits)) - 1;

bool Packs(uintptr_t address, uint32_t size) { return address <= kLargestPackedAddress && size <= kLargestPackedSize; }
uint64_t Packed(uintptr_t address, uint32_t size) { return ~(uint64_t(address) << kSizeBits | size); }
bool HoldsAddress(uint64_t entry, uintptr_t address) {
  return entry > kRemoved && (~entry >> kSizeBits) == uint64_t(address);
}
uint32_t PackedSize(uint64_t entry) { return uint32_t(~entry & kLargestPackedSize); }

struct FixedEntry {
  std::atomic<uint64_t> word{kEmpty};
};

struct Entry {
  uintptr_t block;
  uint32_t size;
};

// The overflow: open addressing with linear probing; removals leave markers until a rebuild.
struct Overflow {
  std::atomic<bool> locked{false};
  std::atomic<uint32_t> live{0};  // read without the lock: no lock is taken while it is 0
  Entry *entries = nullptr;
  uint32_t capacity = 0;  // a power of two, or 0 before the first entry
  uint32_t used = 0;      // live entries and removal markers
};

struct Shard {
  FixedEntry fixed[kFixedSlots];
  Overflow overflow;
};

Shard shards[kShards];

uint64_t Mix(uintptr_t block) { return uint64_t(block >> 4) * 0x9E3779B97F4A7C15ull; }

// The fixed tables are reached without the multiplication: heap blocks lie at least 16 bytes
// apart, so the key's bits above the lowest four already spread them over shards and slots.
Shard &ShardOf(uintptr_t block) { return shards[(block >> 4) & (kShards - 1)]; }

uint32_t FixedHomeOf(uintptr_t block) { return uint32_t(block >> 10) & (kFixedSlots - 1); }

FixedEntry &FixedProbe(Shard &shard, uintptr_t block, uint32_t k) {
  return shard.fixed[(FixedHomeOf(block) + k) & (kFixedSlots - 1)];
}

// The slot recording the block at `address` (whose key is `block`), or null; *word is its entry.
FixedEntry *FindFixed(Shard &shard, uintptr_t block, uintptr_t address, uint64_t *word) {
  for (uint32_t k = 0; k < kProbes; k++) {
    FixedEntry &entry = FixedProbe(shard, block, k);
    *word = entry.word.load(std::memory_order_acquire);
    if (HoldsAddress(*word, address)) return &entry;
  }
  return nullptr;
}

bool ClaimFixed(Shard &shard, uintptr_t block, uintptr_t address, uint32_t size) {
  if (!Packs(address, size)) return false;
  for (uint32_t k = 0; k < kProbes; k++) {
    FixedEntry &entry = FixedProbe(shard, block, k);
    const uint64_t seen = entry.word.load(std::memory_order_relaxed);
    if (seen == kEmpty || seen == kRemoved) {
      entry.word.store(Packed(address, size), std::memory_order_release);
      return true;
    }
  }
  return false;
}

// Held for one overflow operation, never across a call out of this file except the table's own
// allocation; no thread waits long, so spinning (then yielding) beats a sleeping lock.
class OverflowLock {
 public:
  explicit OverflowLock(Overflow &overflow) : overflow_(overflow) {
    for (int spins = 0; overflow_.locked.exchange(true, std::memory_order_acquire); spins++) {
      while (overflow_.locked.load(std::memory_order_relaxed))
        if (++spins > 64) std::this_thread::yield();
    }
  }
  ~OverflowLock() { overflow_.locked.store(false, std::memory_order_release); }
  OverflowLock(const OverflowLock &) = delete;
  OverflowLock &operator=(const OverflowLock &) = delete;

 private:
  Overflow &overflow_;
};

uint32_t HomeOf(const Overflow &overflow, uintptr_t block) {
  return uint32_t(Mix(block) >> 20) & (overflow.capacity - 1);
}

Entry *Lookup(Overflow &overflow, uintptr_t block) {
  if (overflow.capacity == 0) return nullptr;
  for (uint32_t i = HomeOf(overflow, block);; i = (i + 1) & (overflow.capacity - 1)) {
    Entry &entry = overflow.entries[i];
    if (entry.block == block) return &entry;
    if (entry.block == kEmpty) return nullptr;
  }
}

void Place(Overflow &overflow, uintptr_t block, uint32_t size) {
  uint32_t i = HomeOf(overflow, block);
  while (overflow.entries[i].block > kRemoved) i = (i + 1) & (overflow.capacity - 1);
  if (overflow.entries[i].block == kEmpty) overflow.used++;
  overflow.entries[i] = {block, size};
}

// Makes room for one more entry: at most half the slots in use, markers included. Hands back
// the superseded table to release once the lock is left (or null); false when out of memory.
bool MakeRoom(Overflow &overflow, Entry **superseded) {
  *superseded = nullptr;
  if (overflow.used + 1 <= overflow.capacity / 2) return true;
  const uint32_t live = overflow.live.load(std::memory_order_relaxed);
  uint32_t capacity = overflow.capacity ? overflow.capacity : kFirstOverflowCapacity;
  while (live + 1 > capacity / 4) capacity *= 2;
  Entry *entries = static_cast<Entry *>(calloc(capacity, sizeof(Entry)));
  if (!entries) return false;
  Entry *old = overflow.entries;
  const uint32_t oldCapacity = overflow.capacity;
  overflow.entries = entries;
  overflow.capacity = capacity;
  overflow.used = 0;
  for (uint32_t i = 0; i < oldCapacity; i++)
    if (old[i].block > kRemoved) Place(overflow, old[i].block, old[i].size);
  *superseded = old;
  return true;
}

// The overflow's part of Take, Find and Forget: looks `block` up and, when `take`, removes it.
// Out of line, as is the overflow's part of Record, so that the common paths stay small.
[[gnu::noinline]] LiveBlock InOverflow(Shard &shard, uintptr_t block, bool take) {
  Overflow &overflow = shard.overflow;
  OverflowLock hold(overflow);
  Entry *entry = Lookup(overflow, block);
  if (!entry) return {false, 0};
  const LiveBlock found{true, entry->size};
  if (take) {
    entry->block = kRemoved;
    overflow.live.fetch_sub(1, std::memory_order_relaxed);
  }
  return found;
}

[[gnu::noinline]] void RecordInOverflow(Shard &shard, uintptr_t block, uint32_t size) {
  Entry *superseded;
  {
    OverflowLock hold(shard.overflow);
    if (MakeRoom(shard.overflow, &superseded)) {
      Place(shard.overflow, block, size);
      shard.overflow.live.fetch_add(1, std::memory_order_release);
    }
  }
  free(superseded);  // after the lock: no one waits for the heap
}

LiveBlock FindOrTake(const void *block, bool take) {
  const uintptr_t key = KeyOf(block);
  Shard &shard = ShardOf(key);
  uint64_t word;
  if (FixedEntry *entry = FindFixed(shard, key, reinterpret_cast<uintptr_t>(block), &word)) {
    if (take) entry->word.store(kRemoved, std::memory_order_release);
    return {true, PackedSize(word)};
  }
  if (shard.overflow.live.load(std::memory_order_acquire) == 0) return {false, 0};
  return InOverflow(shard, key, take);
}

}  // namespace

void RecordLiveBlock(const void *block, uint32_t size) {
  const uintptr_t key = KeyOf(block);
  Shard &shard = ShardOf(key);
  if (!ClaimFixed(shard, key, reinterpret_cast<uintptr_t>(block), size)) RecordInOverflow(shard, key, size);
}

LiveBlock TakeLiveBlock(const void *block) { return FindOrTake(block, true); }

void ForgetLiveBlock(const void *block) { TakeLiveBlock(block); }

LiveBlock FindLiveBlock(const void *block) { return FindOrTake(block, false); }

void MoveLiveBlock(uintptr_t from, const void *to, uint32_t size) {
  // Recorded anew, moved or not: the new size may not pack where the old one did, and a record
  // in the overflow, or none at all (no memory then), is replaced as well.
  ForgetLiveBlock(reinterpret_cast<const void *>(from));
  RecordLiveBlock(to, size);
}
