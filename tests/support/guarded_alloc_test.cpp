#include "support/guarded_alloc.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#  include <sanitizer/lsan_interface.h>
#endif

#include "tests/common/debug_output.h"

namespace {

const std::string kCorrupted = "memory block is corrupted\n";
const std::string kDeleted = "memory block is already deleted\n";
const std::string kFault = "access violation during checking memory block\n";
const std::string kOverflow = "memory overflow\n";

uint32_t WordAt(const void *p) {
  uint32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}
void SetWordAt(void *p, uint32_t v) { memcpy(p, &v, sizeof v); }

uint8_t *Bytes(void *p) { return static_cast<uint8_t *>(p); }

// Runs owner(0) .. owner(threads - 1) all at once; each returns how many of its requests the
// allocator refused, which must be none.
void ExpectNoOwnerRefused(int threads, const std::function<int(int)> &owner) {
  std::vector<int> refused(threads, 0);
  std::vector<std::thread> owners;
  for (int t = 0; t < threads; t++) owners.emplace_back([t, &owner, &refused] { refused[t] = owner(t); });
  for (std::thread &running : owners) running.join();
  for (int t = 0; t < threads; t++) EXPECT_EQ(refused[t], 0) << "owner " << t;
}

TEST(GuardedAlloc, ZeroSizeGivesNullWithoutMessage) {
  DebugOutputCapture output;
  EXPECT_EQ(sor_alloc(0), nullptr);
  EXPECT_EQ(sor_calloc(0), nullptr);
  sor_free(nullptr);
  EXPECT_EQ(output.Take(), "");
}

TEST(GuardedAlloc, BlockLayoutIsSizeHeadGuardUserBytesTailGuard) {
  for (uint32_t size : {1u, 4u, 5u, 7u, 64u}) {
    void *p = sor_alloc(size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(WordAt(Bytes(p) - 8), size);
    EXPECT_EQ(WordAt(Bytes(p) - 4), LIVE_GUARD);
    EXPECT_EQ(WordAt(Bytes(p) + size), LIVE_GUARD) << "tail right behind the user bytes, size " << size;
    sor_free(p);
  }
}

TEST(GuardedAlloc, CallocZeroFills) {
  uint8_t *p = static_cast<uint8_t *>(sor_calloc(33));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 33; i++) ASSERT_EQ(p[i], 0) << i;
  sor_free(p);
}

TEST(GuardedAlloc, ReallocKeepsContentWhenGrowingAndShrinking) {
  DebugOutputCapture output;
  char *p = static_cast<char *>(sor_realloc(nullptr, 5));
  ASSERT_NE(p, nullptr);
  memcpy(p, "abcde", 5);
  p = static_cast<char *>(sor_realloc(p, 4000));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(p, 5), "abcde");
  EXPECT_EQ(WordAt(p + 4000), LIVE_GUARD);
  p = static_cast<char *>(sor_realloc(p, 3));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(p, 3), "abc");
  EXPECT_EQ(WordAt(p - 8), 3u);
  EXPECT_EQ(WordAt(p + 3), LIVE_GUARD);
  sor_free(p);
  EXPECT_EQ(output.Take(), "");
}

TEST(GuardedAlloc, ReallocToZeroGivesAValidEmptyBlock) {
  DebugOutputCapture output;
  void *empty = sor_realloc(nullptr, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(WordAt(Bytes(empty) - 8), 0u);
  void *shrunk = sor_realloc(sor_alloc(10), 0);
  ASSERT_NE(shrunk, nullptr);
  EXPECT_EQ(WordAt(shrunk), LIVE_GUARD);  // the tail guard sits at the user pointer
  sor_free(empty);
  sor_free(shrunk);
  EXPECT_EQ(output.Take(), "");
}

// A damaged block is refused by both resize and release, each time with the check's message;
// once repaired it is released normally (the refused block stayed allocated).
TEST(GuardedAlloc, DamagedBlocksAreRefusedWithTheirMessage) {
  struct Case {
    const char *what;
    void (*damage)(uint8_t *user, uint32_t size);
    const std::string &message;
  } cases[] = {
      {"one byte written past the end", [](uint8_t *p, uint32_t size) { p[size] = 0; }, kCorrupted},
      {"head guard overwritten", [](uint8_t *p, uint32_t) { p[-1] ^= 0xFF; }, kCorrupted},
      {"both guards read freed",
       [](uint8_t *p, uint32_t size) {
         SetWordAt(p - 4, FREED_GUARD);
         SetWordAt(p + size, FREED_GUARD);
       },
       kDeleted},
      {"tail alone reads freed", [](uint8_t *p, uint32_t size) { SetWordAt(p + size, FREED_GUARD); }, kCorrupted},
      {"size word grown", [](uint8_t *p, uint32_t size) { SetWordAt(p - 8, size + 1); }, kCorrupted},
  };
  // A small block, and one too large for the allocator's compact records of live blocks.
  for (uint32_t size : {5u, 100000u})
    for (const Case &c : cases) {
      SCOPED_TRACE(size);
      uint8_t *p = static_cast<uint8_t *>(sor_alloc(size));
      ASSERT_NE(p, nullptr);
      uint8_t header[8], tail[4];
      memcpy(header, p - 8, 8);
      memcpy(tail, p + size, 4);
      c.damage(p, size);
      DebugOutputCapture output;
      EXPECT_EQ(sor_realloc(p, 64), nullptr) << c.what;
      EXPECT_EQ(output.Take(), c.message) << c.what;
      sor_free(p);
      EXPECT_EQ(output.Take(), c.message) << c.what;
      memcpy(p - 8, header, 8);
      memcpy(p + size, tail, 4);
      sor_free(p);
      EXPECT_EQ(output.Take(), "") << c.what;
    }
}

TEST(GuardedAlloc, UnreadableBlockIsReportedNotFaultedOn) {
  // The lowest 64 KiB of the address space are never mapped.
  void *wild = reinterpret_cast<void *>(uintptr_t(0x1008));
  DebugOutputCapture output;
  EXPECT_EQ(sor_realloc(wild, 16), nullptr);
  EXPECT_EQ(output.Take(), kFault);
  sor_free(wild);
  EXPECT_EQ(output.Take(), kFault);
}

TEST(GuardedAlloc, SizesThatWouldWrapAroundAreRefused) {
  void *p = sor_alloc(8);
  ASSERT_NE(p, nullptr);
  memcpy(p, "content", 8);
  DebugOutputCapture output;
  for (uint32_t size : {UINT32_MAX, UINT32_MAX - 11}) {
    EXPECT_EQ(sor_alloc(size), nullptr) << size;
    EXPECT_EQ(output.Take(), kOverflow) << size;
    EXPECT_EQ(sor_realloc(p, size), nullptr) << size;
    EXPECT_EQ(output.Take(), kOverflow) << size;
  }
  EXPECT_STREQ(static_cast<char *>(p), "content");  // the old block stays as it was
  sor_free(p);
  EXPECT_EQ(output.Take(), "");
}

// Blocks of many owners at once, each resized through several sizes (moving in the heap) and
// released: every check finds its own block sound, and damage after the moves is still seen
// where the block's current size puts its tail.
TEST(GuardedAlloc, ConcurrentOwnersKeepTheirBlocksApart) {
  DebugOutputCapture output;
  constexpr int kRounds = 2000;
  ExpectNoOwnerRefused(8, [](int t) {
    int unsound = 0;
    for (int round = 0; round < kRounds; round++) {
      uint8_t *p = static_cast<uint8_t *>(sor_alloc(uint32_t(1 + (round + t) % 40)));
      for (uint32_t size : {3u, 200u, 17u, 5000u, 1u}) {
        uint8_t *q = static_cast<uint8_t *>(sor_realloc(p, size));
        if (!q) {
          unsound++;
          break;
        }
        p = q;
        p[size - 1] = uint8_t(t);
      }
      sor_free(p);
    }
    return unsound;
  });
  EXPECT_EQ(output.Take(), "");

  uint8_t *p = static_cast<uint8_t *>(sor_alloc(9));
  ASSERT_NE(p, nullptr);
  p = static_cast<uint8_t *>(sor_realloc(p, 3000));
  ASSERT_NE(p, nullptr);
  p = static_cast<uint8_t *>(sor_realloc(p, 11));
  ASSERT_NE(p, nullptr);
  const uint8_t saved = p[11];
  p[11] ^= 0xFF;  // the first byte past the current size
  EXPECT_EQ(sor_realloc(p, 12), nullptr);
  EXPECT_EQ(output.Take(), kCorrupted);
  p[11] = saved;
  sor_free(p);
  EXPECT_EQ(output.Take(), "");
}

// Far more live blocks than the allocator's fixed tracking slots, on several threads: every one
// stays known (released without a message, damage found where its tail lies), also after the
// tracking tables grew, and released in another order than allocated.
TEST(GuardedAlloc, ManyLiveBlocksStayKnown) {
  DebugOutputCapture output;
  constexpr int kBlocks = 20000;
  ExpectNoOwnerRefused(4, [](int t) {
    int refused = 0;
    std::vector<uint8_t *> blocks;
    for (int i = 0; i < kBlocks; i++) blocks.push_back(static_cast<uint8_t *>(sor_alloc(uint32_t(8 + (i + t) % 24))));
    for (int i = 0; i < kBlocks; i += 3) {
      uint8_t *grown = static_cast<uint8_t *>(sor_realloc(blocks[i], 100));
      if (grown)
        blocks[i] = grown;
      else
        refused++;
    }
    for (int i = kBlocks - 1; i >= 0; i -= 2) sor_free(blocks[i]);
    for (int i = kBlocks - 2; i >= 0; i -= 2) sor_free(blocks[i]);
    return refused;
  });
  EXPECT_EQ(output.Take(), "");

  std::vector<uint8_t *> blocks;
  for (int i = 0; i < kBlocks; i++) blocks.push_back(static_cast<uint8_t *>(sor_alloc(16)));
  for (int i : {0, kBlocks / 2, kBlocks - 1}) {
    blocks[i][16] ^= 0xFF;
    sor_free(blocks[i]);
    EXPECT_EQ(output.Take(), kCorrupted) << i;
    blocks[i][16] ^= 0xFF;
  }
  for (uint8_t *p : blocks) sor_free(p);
  EXPECT_EQ(output.Take(), "");
}

// A block that only looks like one of ours, outside the allocator's heap: it is read through
// the kernel, and its guards decide as for any block.
TEST(GuardedAlloc, ForeignLookalikeBlockIsCheckedByItsGuards) {
  alignas(8) uint8_t frame[8 + 4 + 4] = {};
  uint8_t *user = frame + 8;
  SetWordAt(frame, 4);
  SetWordAt(frame + 4, FREED_GUARD);
  SetWordAt(user + 4, FREED_GUARD);
  DebugOutputCapture output;
  EXPECT_EQ(sor_realloc(user, 8), nullptr);
  EXPECT_EQ(output.Take(), kDeleted);
  SetWordAt(user + 4, LIVE_GUARD);
  sor_free(user);  // refused, never handed to the heap
  EXPECT_EQ(output.Take(), kCorrupted);
}

#if defined(__SANITIZE_ADDRESS__)
// The allocator knows every live block; the leak checker must still report one that nobody
// else holds, whether the block sits in a fixed tracking slot or, with the slots near it taken
// by held blocks, in an overflow table.
TEST(GuardedAlloc, BlockNoOneHoldsIsReportedAsLeaked) {
  for (int held : {0, 20000}) {
    SCOPED_TRACE(std::to_string(held) + " blocks held meanwhile");
    std::vector<void *> holding;
    for (int i = 0; i < held; i++) holding.push_back(sor_alloc(16));
    // Allocated on a thread that has ended before the check, so that no copy of the pointer is
    // left on a stack or in a register the checker scans; kept here inverted, as no pointer.
    uintptr_t hidden = 0;
    std::thread([&hidden] { hidden = ~reinterpret_cast<uintptr_t>(sor_alloc(48)); }).join();
    ASSERT_NE(hidden, ~uintptr_t(0));
    EXPECT_NE(__lsan_do_recoverable_leak_check(), 0);
    sor_free(reinterpret_cast<void *>(~hidden));
    for (void *p : holding) sor_free(p);
  }
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
}
#endif

}  // namespace
