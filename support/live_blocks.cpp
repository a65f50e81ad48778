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

// Each shard has a fixed table that takes no lock: an entry is claimed with one compare-and-swap
// and given up by its owner with a plain store (a live entry is written by its owner alone).
// A block whose few slots near its home are all taken goes to the shard's overflow table, a
// growable one behind a spin lock, which is looked at only while it holds anything.
constexpr int kShards = 64;
constexpr uint32_t kFixedSlots = 256;
constexpr uint32_t kProbes = 8;
constexpr uint32_t kFirstOverflowCapacity = 64;

struct FixedEntry {
  std::atomic<uintptr_t> block{kEmpty};
  std::atomic<uint32_t> size{0};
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

Shard &ShardOf(uintptr_t block) { return shards[Mix(block) >> 58]; }

uint32_t FixedHomeOf(uintptr_t block) { return uint32_t(Mix(block) >> 20) & (kFixedSlots - 1); }

FixedEntry &FixedProbe(Shard &shard, uintptr_t block, uint32_t k) {
  return shard.fixed[(FixedHomeOf(block) + k) & (kFixedSlots - 1)];
}

FixedEntry *FindFixed(Shard &shard, uintptr_t block) {
  for (uint32_t k = 0; k < kProbes; k++) {
    FixedEntry &entry = FixedProbe(shard, block, k);
    if (entry.block.load(std::memory_order_acquire) == block) return &entry;
  }
  return nullptr;
}

bool ClaimFixed(Shard &shard, uintptr_t block, uint32_t size) {
  for (uint32_t k = 0; k < kProbes; k++) {
    FixedEntry &entry = FixedProbe(shard, block, k);
    uintptr_t seen = entry.block.load(std::memory_order_relaxed);
    if ((seen == kEmpty || seen == kRemoved) &&
        entry.block.compare_exchange_strong(seen, block, std::memory_order_acq_rel)) {
      entry.size.store(size, std::memory_order_relaxed);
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
bool InOverflow(Shard &shard, uintptr_t block, uint32_t *size, bool take) {
  Overflow &overflow = shard.overflow;
  if (overflow.live.load(std::memory_order_acquire) == 0) return false;
  OverflowLock hold(overflow);
  Entry *entry = Lookup(overflow, block);
  if (!entry) return false;
  if (size) *size = entry->size;
  if (take) {
    entry->block = kRemoved;
    overflow.live.fetch_sub(1, std::memory_order_relaxed);
  }
  return true;
}

}  // namespace

void RecordLiveBlock(const void *block, uint32_t size) {
  const uintptr_t key = KeyOf(block);
  Shard &shard = ShardOf(key);
  if (ClaimFixed(shard, key, size)) return;
  Entry *superseded;
  {
    OverflowLock hold(shard.overflow);
    if (MakeRoom(shard.overflow, &superseded)) {
      Place(shard.overflow, key, size);
      shard.overflow.live.fetch_add(1, std::memory_order_release);
    }
  }
  free(superseded);  // after the lock: no one waits for the heap
}

bool TakeLiveBlock(const void *block, uint32_t *size) {
  const uintptr_t key = KeyOf(block);
  Shard &shard = ShardOf(key);
  if (FixedEntry *entry = FindFixed(shard, key)) {
    *size = entry->size.load(std::memory_order_relaxed);
    entry->block.store(kRemoved, std::memory_order_release);
    return true;
  }
  return InOverflow(shard, key, size, true);
}

void ForgetLiveBlock(const void *block) {
  uint32_t size;
  TakeLiveBlock(block, &size);
}

bool FindLiveBlock(const void *block, uint32_t *size) {
  const uintptr_t key = KeyOf(block);
  Shard &shard = ShardOf(key);
  if (const FixedEntry *entry = FindFixed(shard, key)) {
    *size = entry->size.load(std::memory_order_relaxed);
    return true;
  }
  return InOverflow(shard, key, size, false);
}

void MoveLiveBlock(uintptr_t from, const void *to, uint32_t size) {
  if (from != reinterpret_cast<uintptr_t>(to)) {
    ForgetLiveBlock(reinterpret_cast<const void *>(from));
    RecordLiveBlock(to, size);
    return;
  }
  const uintptr_t key = KeyOf(from);
  Shard &shard = ShardOf(key);
  if (FixedEntry *entry = FindFixed(shard, key)) {
    entry->size.store(size, std::memory_order_relaxed);
    return;
  }
  // In the overflow, or not recorded at all (no memory then): recorded anew.
  ForgetLiveBlock(to);
  RecordLiveBlock(to, size);
}
