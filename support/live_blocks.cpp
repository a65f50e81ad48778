#include "support/live_blocks.h"

#include <atomic>
#include <cstdlib>
#include <thread>

namespace live_blocks {

std::atomic<uint64_t> slots[kSlots];

namespace {

// Records in the overflow are keyed by the inverted address, for the leak checker's sake as the
// fixed slots' records are (see live_blocks.h). A `block` argument or field here holds such a key.
uintptr_t KeyOf(uintptr_t address) { return ~address; }

// Beyond its home a block probes this many slots in all; one that finds none free, or that does
// not fit a packed record, goes to the overflow of its shard, a growable table behind a spin
// lock, which is looked at only while it holds anything.
constexpr uint32_t kProbes = 8;
constexpr int kShards = 64;
constexpr uint32_t kFirstOverflowCapacity = 64;

std::atomic<uint64_t> &Probe(uintptr_t address, uint32_t k) { return slots[(HomeOf(address) + k) & (kSlots - 1)]; }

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

Overflow overflows[kShards];

uint64_t Mix(uintptr_t block) { return uint64_t(block >> 4) * 0x9E3779B97F4A7C15ull; }

Overflow &OverflowOf(uintptr_t block) { return overflows[(block >> 4) & (kShards - 1)]; }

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

// The overflow's part of finding and taking: looks `block` up and, when `take`, removes it.
LiveBlock InOverflow(Overflow &overflow, uintptr_t block, bool take) {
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

void RecordInOverflow(Overflow &overflow, uintptr_t block, uint32_t size) {
  Entry *superseded;
  {
    OverflowLock hold(overflow);
    if (MakeRoom(overflow, &superseded)) {
      Place(overflow, block, size);
      overflow.live.fetch_add(1, std::memory_order_release);
    }
  }
  free(superseded);  // after the lock: no one waits for the heap
}

}  // namespace

void RecordBeyondHome(uintptr_t address, uint32_t size) {
  if (Packs(address, size))
    for (uint32_t k = 1; k < kProbes; k++) {
      std::atomic<uint64_t> &slot = Probe(address, k);
      if (slot.load(std::memory_order_relaxed) <= kRemoved) {
        slot.store(Packed(address, size), std::memory_order_release);
        return;
      }
    }
  const uintptr_t key = KeyOf(address);
  RecordInOverflow(OverflowOf(key), key, size);
}

LiveBlock FindBeyondHome(uintptr_t address, bool take) {
  for (uint32_t k = take ? 1 : 0; k < kProbes; k++) {
    std::atomic<uint64_t> &slot = Probe(address, k);
    const uint64_t record = slot.load(std::memory_order_acquire);
    if (!HoldsAddress(record, address)) continue;
    if (take) slot.store(kRemoved, std::memory_order_release);
    return {true, PackedSize(record)};
  }
  const uintptr_t key = KeyOf(address);
  Overflow &overflow = OverflowOf(key);
  if (overflow.live.load(std::memory_order_acquire) == 0) return {false, 0};
  return InOverflow(overflow, key, take);
}

}  // namespace live_blocks

LiveBlock FindLiveBlock(const void *block) {
  return live_blocks::FindBeyondHome(reinterpret_cast<uintptr_t>(block), false);
}

void MoveLiveBlock(uintptr_t from, const void *to, uint32_t size) {
  // Recorded anew, moved or not: the new size may not pack where the old one did, and a record
  // in the overflow, or none at all (no memory then), is replaced as well.
  ForgetLiveBlock(reinterpret_cast<const void *>(from));
  RecordLiveBlock(to, size);
}
