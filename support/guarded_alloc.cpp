#include "support/guarded_alloc.h"

#include <cstdlib>
#include <cstring>

#include <sorvela/platform.h>

#include "support/live_blocks.h"
#include "support/memory_probe.h"

namespace {

constexpr uint32_t HEADER_SIZE = 8;  // size, head guard
constexpr uint32_t OVERHEAD = 12;    // header and tail guard

uint8_t *BlockOf(void *user) { return static_cast<uint8_t *>(user) - HEADER_SIZE; }
void *UserOf(void *block) { return static_cast<uint8_t *>(block) + HEADER_SIZE; }

void WriteWord(uint8_t *at, uint32_t value) { memcpy(at, &value, sizeof value); }

void StampGuards(uint8_t *block, uint32_t size, uint32_t guard) {
  WriteWord(block + 4, guard);
  WriteWord(block + HEADER_SIZE + size, guard);  // the tail guard may be unaligned
}

void Stamp(uint8_t *block, uint32_t size, uint32_t guard) {
  WriteWord(block, size);
  StampGuards(block, size, guard);
}

// Adding the overhead must not wrap around into a block smaller than asked for.
bool FitsWithOverhead(uint32_t size) {
  if (size <= UINT32_MAX - OVERHEAD) return true;
  OutputDebugStringA("memory overflow\n");
  return false;
}

uint32_t ReadWord(const uint8_t *at) {
  uint32_t value;
  memcpy(&value, at, sizeof value);
  return value;
}

// Reads the header and the tail guard that the header's size word points at. A live block of
// ours is read directly, its tail too while the size word is the one it was given; anything
// else goes through the kernel, so a wild pointer or a wild size is reported, not faulted on.
bool ReadGuards(const uint8_t *block, uint32_t *head, uint32_t *tail) {
  const LiveBlock known = FindLiveBlock(block);
  const bool ours = known.live;
  uint32_t header[2];
  if (ours)
    memcpy(header, block, sizeof header);
  else if (!CopyFromProbedMemory(header, block, sizeof header))
    return false;
  *head = header[1];
  const uint8_t *tailAt = block + HEADER_SIZE + header[0];
  if (ours && header[0] == known.size) {
    *tail = ReadWord(tailAt);
    return true;
  }
  return CopyFromProbedMemory(tail, tailAt, sizeof *tail);
}

// True when the block's guards are both live, else false with the reason on the debug channel.
bool CheckBlock(void *blk) {
  uint32_t head;
  uint32_t tail;
  if (!ReadGuards(BlockOf(blk), &head, &tail)) {
    OutputDebugStringA("access violation during checking memory block\n");
    return false;
  }
  if (head == LIVE_GUARD && tail == LIVE_GUARD) return true;
  if (head == FREED_GUARD && tail == FREED_GUARD)
    OutputDebugStringA("memory block is already deleted\n");
  else
    OutputDebugStringA("memory block is corrupted\n");
  return false;
}

#ifdef SORVELA_FAULT_INJECTION
bool InjectedFailure() {
  long left = sor_fail_countdown.load();
  while (left > 0 && !sor_fail_countdown.compare_exchange_weak(left, left - 1)) {}
  return left == 1;
}
#else
constexpr bool InjectedFailure() { return false; }
#endif

// Releases a block taken out of the live set whose header and tail guard are as it was given;
// else records it again (it is refused, stays allocated, and ours) and answers false.
bool ReleaseIfSound(uint8_t *block, uint32_t size) {
  if (ReadWord(block) == size && ReadWord(block + 4) == LIVE_GUARD &&
      ReadWord(block + HEADER_SIZE + size) == LIVE_GUARD) {
    StampGuards(block, size, FREED_GUARD);  // the size word is known to hold the size
    free(block);
    return true;
  }
  RecordLiveBlock(block, size);
  return false;
}

// A block recorded beyond its home slot, a damaged one, and a pointer the set does not know.
[[gnu::noinline]] void FreeTheSlowWay(void *ptr) {
  uint8_t *block = BlockOf(ptr);
  const LiveBlock known = TakeLiveBlock(block);
  if (known.live && ReleaseIfSound(block, known.size)) return;
  if (!CheckBlock(ptr)) return;
  const uint32_t size = ReadWord(block);
  Stamp(block, size, FREED_GUARD);
  ForgetLiveBlock(block);
  free(block);
}

}  // namespace

#ifdef SORVELA_FAULT_INJECTION
namespace {
// So that a whole program (the host, say) can be started with one of its allocations failing.
long CountdownFromEnvironment() {
  const char *n = std::getenv("SORVELA_FAIL_ALLOCATION");
  return n != nullptr ? std::strtol(n, nullptr, 10) : 0;
}
}  // namespace
std::atomic<long> sor_fail_countdown{CountdownFromEnvironment()};
#endif

void *sor_alloc(uint32_t size) {
  if (size == 0 || !FitsWithOverhead(size)) return nullptr;
  uint8_t *block = InjectedFailure() ? nullptr : static_cast<uint8_t *>(malloc(size_t(size) + OVERHEAD));
  if (!block) {
    OutputDebugStringA("memory overflow\n");
    return nullptr;
  }
  Stamp(block, size, LIVE_GUARD);
  RecordLiveBlock(block, size);
  return UserOf(block);
}

void *sor_calloc(uint32_t size) {
  void *user = sor_alloc(size);
  if (user) memset(user, 0, size);
  return user;
}

void *sor_realloc(void *ptr, uint32_t size) {
  if (ptr && !CheckBlock(ptr)) return nullptr;
  if (!FitsWithOverhead(size)) return nullptr;
  uint8_t *old = ptr ? BlockOf(ptr) : nullptr;
  const uintptr_t oldAddress = reinterpret_cast<uintptr_t>(old);
  uint8_t *block = InjectedFailure() ? nullptr : static_cast<uint8_t *>(realloc(old, size_t(size) + OVERHEAD));
  if (!block) {
    OutputDebugStringA("memory overflow\n");
    return nullptr;
  }
  Stamp(block, size, LIVE_GUARD);
  if (old)
    MoveLiveBlock(oldAddress, block, size);
  else
    RecordLiveBlock(block, size);
  return UserOf(block);
}

void sor_free(void *ptr) {
  if (!ptr) return;
  uint8_t *block = BlockOf(ptr);
  // The common path: a live block of ours recorded at its home slot, sound.
  uint32_t size;
  if (TakeLiveBlockAtHome(block, &size) && ReleaseIfSound(block, size)) return;
  FreeTheSlowWay(ptr);
}
