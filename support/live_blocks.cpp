#include "support/live_blocks.h"

#include <atomic>
#include <cstdlib>
#include <thread>

namespace {

constexpr int kShards = 64;
constexpr uintptr_t kEmpty = 0;
constexpr uintptr_t kRemoved = 1; // no block lives at address 1
constexpr uint32_t kFirstCapacity = 64;

struct Entry {
  uintptr_t block;
  uint32_t size;
};

// An open-addressing table with linear probing; removals leave markers until the next rebuild.
struct Shard {
  std::atomic<bool> locked{false};
  Entry *entries = nullptr;
  uint32_t capacity = 0; // a power of two, or 0 before the first record
  uint32_t used = 0;     // live entries and removal markers
  uint32_t live = 0;
  char padding[64 - sizeof(std::atomic<bool>) - sizeof(Entry *) - 3 * sizeof(uint32_t)];
};

Shard shards[kShards];

uint64_t Mix(uintptr_t block) { return uint64_t(block >> 4) * 0x9E3779B97F4A7C15ull; }

Shard &ShardOf(uintptr_t block) { return shards[Mix(block) >> 58]; }

uint32_t HomeOf(const Shard &shard, uintptr_t block) { return uint32_t(Mix(block) >> 20) & (shard.capacity - 1); }

// Held for one table operation, never across a call out of this file except the table's own
// malloc; no thread waits long, so spinning (then yielding) beats a sleeping lock.
class ShardLock {
public:
  explicit ShardLock(Shard &shard) : shard_(shard) {
    for (int spins = 0; shard_.locked.exchange(true, std::memory_order_acquire); spins++) {
      while (shard_.locked.load(std::memory_order_relaxed))
        if (++spins > 64)
          std::this_thread::yield();
    }
  }
  ~ShardLock() { shard_.locked.store(false, std::memory_order_release); }
  ShardLock(const ShardLock &) = delete;
  ShardLock &operator=(const ShardLock &) = delete;

private:
  Shard &shard_;
};

Entry *Lookup(Shard &shard, uintptr_t block) {
  if (shard.capacity == 0)
    return nullptr;
  for (uint32_t i = HomeOf(shard, block);; i = (i + 1) & (shard.capacity - 1)) {
    Entry &entry = shard.entries[i];
    if (entry.block == block)
      return &entry;
    if (entry.block == kEmpty)
      return nullptr;
  }
}

void Place(Shard &shard, uintptr_t block, uint32_t size) {
  uint32_t i = HomeOf(shard, block);
  while (shard.entries[i].block > kRemoved)
    i = (i + 1) & (shard.capacity - 1);
  if (shard.entries[i].block == kEmpty)
    shard.used++;
  shard.entries[i] = {block, size};
  shard.live++;
}

// Makes room for one more entry: at most half the slots in use, markers included. Hands back
// the superseded table to release once the lock is left (or null); false when out of memory.
bool MakeRoom(Shard &shard, Entry **superseded) {
  *superseded = nullptr;
  if (shard.used + 1 <= shard.capacity / 2)
    return true;
  uint32_t capacity = shard.capacity ? shard.capacity : kFirstCapacity;
  while (shard.live + 1 > capacity / 4)
    capacity *= 2;
  Entry *entries = static_cast<Entry *>(calloc(capacity, sizeof(Entry)));
  if (!entries)
    return false;
  Entry *old = shard.entries;
  const uint32_t oldCapacity = shard.capacity;
  shard.entries = entries;
  shard.capacity = capacity;
  shard.used = shard.live = 0;
  for (uint32_t i = 0; i < oldCapacity; i++)
    if (old[i].block > kRemoved)
      Place(shard, old[i].block, old[i].size);
  *superseded = old;
  return true;
}

void Remove(Shard &shard, Entry *entry) {
  entry->block = kRemoved;
  shard.live--;
}

} // namespace

void RecordLiveBlock(const void *block, uint32_t size) {
  const uintptr_t key = reinterpret_cast<uintptr_t>(block);
  Shard &shard = ShardOf(key);
  Entry *superseded;
  {
    ShardLock hold(shard);
    if (MakeRoom(shard, &superseded))
      Place(shard, key, size);
  }
  free(superseded); // after the lock: no one waits for the heap
}

void ForgetLiveBlock(const void *block) {
  const uintptr_t key = reinterpret_cast<uintptr_t>(block);
  Shard &shard = ShardOf(key);
  ShardLock hold(shard);
  if (Entry *entry = Lookup(shard, key))
    Remove(shard, entry);
}

bool TakeLiveBlock(const void *block, uint32_t *size) {
  const uintptr_t key = reinterpret_cast<uintptr_t>(block);
  Shard &shard = ShardOf(key);
  ShardLock hold(shard);
  Entry *entry = Lookup(shard, key);
  if (!entry)
    return false;
  *size = entry->size;
  Remove(shard, entry);
  return true;
}

bool FindLiveBlock(const void *block, uint32_t *size) {
  const uintptr_t key = reinterpret_cast<uintptr_t>(block);
  Shard &shard = ShardOf(key);
  ShardLock hold(shard);
  const Entry *entry = Lookup(shard, key);
  if (entry)
    *size = entry->size;
  return entry != nullptr;
}

void MoveLiveBlock(uintptr_t from, const void *to, uint32_t size) {
  if (from == reinterpret_cast<uintptr_t>(to)) {
    const uintptr_t key = from;
    Shard &shard = ShardOf(key);
    ShardLock hold(shard);
    if (Entry *entry = Lookup(shard, key)) {
      entry->size = size;
      return;
    }
  } else {
    ForgetLiveBlock(reinterpret_cast<const void *>(from));
  }
  RecordLiveBlock(to, size);
}
