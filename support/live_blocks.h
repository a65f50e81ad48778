// The blocks the guarded allocator has handed out and not yet released, with the size each was
// given. A pointer found here is known memory: its guards are read directly. Only a pointer
// that is not here (foreign, wild or already released) needs the kernel-assisted read.
//
// Thread-safe. The set is split into shards by address; the common operations take no lock
// (see live_blocks.cpp), and each block has one owner at a time, as the allocator requires.
#ifndef SORVELA_SUPPORT_LIVE_BLOCKS_H
#define SORVELA_SUPPORT_LIVE_BLOCKS_H

#include <cstdint>

// What the set knows of a block: whether it is live, and the size it was given. Returned by
// value, so that no caller's variable has its address taken on the allocator's common paths.
struct LiveBlock {
  bool live;
  uint32_t size;
};

// A block that cannot be recorded (no memory to grow the table) is simply checked the slow way.
void RecordLiveBlock(const void *block, uint32_t size);
void ForgetLiveBlock(const void *block);
// Forgets a live block in the same step as finding it.
LiveBlock TakeLiveBlock(const void *block);
LiveBlock FindLiveBlock(const void *block);
// After a resize of the block at address `from` (passed as a number: the block may be gone)
// that gave `to`, the same block or a moved one, with `size` bytes.
void MoveLiveBlock(uintptr_t from, const void *to, uint32_t size);

#endif
