// The blocks the guarded allocator has handed out and not yet released, with the size each was
// given. A pointer found here is known memory: its guards are read directly. Only a pointer
// that is not here (foreign, wild or already released) needs the kernel-assisted read.
//
// Thread-safe, and each block has one owner at a time, as the allocator requires. The common
// operations are inline and take no lock and no read-modify-write: a record is one word in a
// fixed table, at the slot its address picks (live_blocks.cpp has the rest).
#ifndef SORVELA_SUPPORT_LIVE_BLOCKS_H
#define SORVELA_SUPPORT_LIVE_BLOCKS_H

#include <atomic>
#include <cstdint>

// What the set knows of a block: whether it is live, and the size it was given. Returned by
// value, so that no caller's variable has its address taken on the allocator's common paths.
struct LiveBlock {
  bool live;
  uint32_t size;
};

namespace live_blocks {

// A record packs the address in the upper 48 bits and the size in the lower 16, inverted: the
// leak checker of the sanitizer builds takes any word that looks like a pointer into a block for
// a reference to it, and an inverted record does not look like one (an address below 2^47 never
// packs into such a word), so a block that only this set still knows of is reported as leaked.
constexpr uint64_t kEmpty = 0;
constexpr uint64_t kRemoved = 1;  // the records of no block: no block lives at the top addresses
constexpr unsigned kSizeBits = 16;
constexpr uint64_t kLargestPackedSize = (uint64_t(1) << kSizeBits) - 1;
constexpr uint64_t kLargestPackedAddress = (uint64_t(1) << (64 - kSizeBits)) - 1;

inline bool Packs(uintptr_t address, uint32_t size) {
  return address <= kLargestPackedAddress && size <= kLargestPackedSize;
}
inline uint64_t Packed(uintptr_t address, uint32_t size) { return ~(uint64_t(address) << kSizeBits | size); }
inline bool HoldsAddress(uint64_t record, uintptr_t address) {
  return record > kRemoved && (~record >> kSizeBits) == uint64_t(address);
}
inline uint32_t PackedSize(uint64_t record) { return uint32_t(~record & kLargestPackedSize); }

// Heap blocks lie at least 16 bytes apart, so the address bits above the lowest four pick the
// home slot directly; a block whose home is taken probes the next few slots (out of line).
constexpr uint32_t kSlots = 32768;
extern std::atomic<uint64_t> slots[kSlots];
inline uint32_t HomeOf(uintptr_t address) { return uint32_t(address >> 4) & (kSlots - 1); }

// The rest of each operation, past the home slot: the neighbouring slots, then an overflow
// table behind a lock for blocks that find no free slot or do not pack.
void RecordBeyondHome(uintptr_t address, uint32_t size);
LiveBlock FindBeyondHome(uintptr_t address, bool take);

}  // namespace live_blocks

// A block that cannot be recorded (no memory to grow the overflow) is simply checked the slow way.
inline void RecordLiveBlock(const void *block, uint32_t size) {
  using namespace live_blocks;
  const uintptr_t address = reinterpret_cast<uintptr_t>(block);
  std::atomic<uint64_t> &home = slots[HomeOf(address)];
  // A plain store into a slot seen free: two owners claiming one slot at once leave one block
  // unrecorded (checked the slow way), never a record of a block that is not live.
  if (Packs(address, size) && home.load(std::memory_order_relaxed) <= kRemoved)
    home.store(Packed(address, size), std::memory_order_release);
  else
    RecordBeyondHome(address, size);
}

// The common case of TakeLiveBlock: a block recorded at its home slot is forgotten, and its
// size is in *size. False when it is not there (TakeLiveBlock then looks further).
inline bool TakeLiveBlockAtHome(const void *block, uint32_t *size) {
  using namespace live_blocks;
  const uintptr_t address = reinterpret_cast<uintptr_t>(block);
  std::atomic<uint64_t> &home = slots[HomeOf(address)];
  const uint64_t record = home.load(std::memory_order_acquire);
  if (!HoldsAddress(record, address)) return false;
  home.store(kRemoved, std::memory_order_release);
  *size = PackedSize(record);
  return true;
}

// Forgets a live block in the same step as finding it.
inline LiveBlock TakeLiveBlock(const void *block) {
  uint32_t size;
  if (TakeLiveBlockAtHome(block, &size)) return {true, size};
  return live_blocks::FindBeyondHome(reinterpret_cast<uintptr_t>(block), true);
}

inline void ForgetLiveBlock(const void *block) { TakeLiveBlock(block); }

LiveBlock FindLiveBlock(const void *block);
// After a resize of the block at address `from` (passed as a number: the block may be gone)
// that gave `to`, the same block or a moved one, with `size` bytes.
void MoveLiveBlock(uintptr_t from, const void *to, uint32_t size);

#endif
