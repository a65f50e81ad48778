// The core's allocator. Every block is bracketed by guard words that are checked whenever the
// block is resized or released; a damaged or already released block is refused (reported on
// the debugger output channel) instead of being handed back to the heap.
//
// Layout of one block: 32-bit size, head guard, `size` user bytes, tail guard (unaligned when
// size is not a multiple of 4). The user pointer is 8 bytes past the start of the block.
#ifndef SORVELA_SUPPORT_GUARDED_ALLOC_H
#define SORVELA_SUPPORT_GUARDED_ALLOC_H

#include <cstdint>

constexpr uint32_t LIVE_GUARD = 0xABBABABAu;
constexpr uint32_t FREED_GUARD = 0xDEADBEEFu;

// Null for size 0 (no message) and when the heap fails ("memory overflow").
void *sor_alloc(uint32_t size);
// sor_alloc with the user bytes zeroed.
void *sor_calloc(uint32_t size);
// Resizes a block (or allocates one for a null ptr; size 0 gives an empty block). Null when the
// block fails its check or the heap fails; the old block then stays as it was.
void *sor_realloc(void *ptr, uint32_t size);
// Releases a sound block; a block that fails its check stays allocated for good.
void sor_free(void *ptr);

#ifdef SORVELA_FAULT_INJECTION
#  include <atomic>
// Test builds only: when set to n > 0, the n-th allocation or resize from now on fails as an
// exhausted heap would; each sor_alloc/sor_realloc counts it down by one while it is positive.
// A process starts with n taken from the environment variable SORVELA_FAIL_ALLOCATION.
extern std::atomic<long> sor_fail_countdown;
#endif

#endif
