// A table that any thread reads without a lock while one writer at a time (serialised by the
// owner's lock) changes it: the lookup side of the service and event registries.
//
// Open addressing with linear probing, keyed by a non-zero 64-bit key, each entry carrying
// kWords pointer-sized words. Every change runs inside the table's version count (odd while it
// lasts); a reader retries when the count moved under its read, so it never uses a torn entry,
// and it never writes shared memory, so readers on many cores do not slow each other down.
// Entries are stored with release and loaded with acquire: a reader that sees any store of a
// change then sees the count that the change made odd (no fences, which the thread sanitizer
// does not model).
// Removal shifts the entries behind it back (no markers), and a table more than a quarter full is
// replaced by one of twice the size, published in one store. Superseded tables stay readable
// until Release, since a reader may still be in one; they halve each time, so together they
// never hold more than the live table.
//
// A reader can wait only on a change in progress, and changes never wait for readers: a
// reader stopped in the middle holds nothing.
#ifndef SORVELA_CORE_LOOKUP_TABLE_H
#define SORVELA_CORE_LOOKUP_TABLE_H

#include <array>
#include <atomic>
#include <cstdint>
#include <new>
#include <thread>
#include <utility>

#include "support/guarded_alloc.h"

template <size_t kWords>
class LookupTable {
 public:
  using Words = std::array<uintptr_t, kWords>;

  // Any thread. True, with the entry's words, when `key` is present.
  bool Find(uint64_t key, Words *words) const {
    const int found = TryFind(key, words);
    return found >= 0 ? found != 0 : FindWhileChanged(key, words);
  }

  // Any thread: one read, kTorn when a change under way tore it (`words` untouched then), and the
  // caller retries with Find. Makes no call, so a lookup that succeeds at once saves no
  // registers for the retries, and `words` may stay in the caller's registers.
  enum class Read { kAbsent, kFound, kTorn };
  Read FindOnce(uint64_t key, Words *words) const {
    const int found = TryFind(key, words);
    return found < 0 ? Read::kTorn : found ? Read::kFound : Read::kAbsent;
  }

  // The writer. Room for one more entry; false (nothing changed) when out of memory.
  bool Reserve() {
    Table *table = current_.load(std::memory_order_relaxed);
    if (table && (table->live + 1) * 4 <= table->mask + 1) return true;
    Table *larger = NewTable(table ? (table->mask + 1) * 2 : kFirstCapacity);
    if (!larger) return false;
    if (table) {
      for (uint32_t i = 0; i <= table->mask; i++)
        if (table->slots[i].key.load(std::memory_order_relaxed) != 0) Place(larger, table->slots[i]);
      larger->superseded = table;
    }
    current_.store(larger, std::memory_order_release);
    return true;
  }

  // The writer, after Reserve, for a key not present.
  void Add(uint64_t key, const Words &words) {
    Table *table = current_.load(std::memory_order_relaxed);
    Slot entry;
    entry.key.store(key, std::memory_order_relaxed);
    for (size_t w = 0; w < kWords; w++) entry.words[w].store(words[w], std::memory_order_relaxed);
    Change change(table);
    Place(table, entry);
  }

  // The writer.
  void Remove(uint64_t key) {
    Table *table = current_.load(std::memory_order_relaxed);
    if (!table) return;
    uint32_t hole = HomeOf(key, table);
    for (uint64_t stored; (stored = table->slots[hole].key.load(std::memory_order_relaxed)) != key;) {
      if (stored == 0) return;
      hole = (hole + 1) & table->mask;
    }
    Change change(table);
    // Entries of the run behind the hole move up into it whenever their home lies at or
    // before the hole, so that no lookup meets an empty slot before its entry.
    for (uint32_t next = (hole + 1) & table->mask;; next = (next + 1) & table->mask) {
      const Slot &candidate = table->slots[next];
      const uint64_t stored = candidate.key.load(std::memory_order_relaxed);
      if (stored == 0) break;
      const uint32_t home = HomeOf(stored, table);
      if (((next - home) & table->mask) >= ((next - hole) & table->mask)) {
        Copy(candidate, table->slots[hole]);
        hole = next;
      }
    }
    table->slots[hole].key.store(0, std::memory_order_release);
    table->live--;
  }

  // When no reader can be inside any more (core stop): every table is released.
  void Release() {
    Table *table = current_.exchange(nullptr, std::memory_order_relaxed);
    while (table) {
      Table *older = table->superseded;
      sor_free(table);
      table = older;
    }
  }

 private:
  static constexpr uint32_t kFirstCapacity = 256;

  // One read: 1 found, 0 absent, -1 torn by a change under way (nothing is stored then).
  int TryFind(uint64_t key, Words *words) const {
    const Table *table = current_.load(std::memory_order_acquire);
    if (!table) return 0;
    const uint32_t version = table->version.load(std::memory_order_acquire);
    if (version & 1) return -1;
    bool found = false;
    Words read{};
    // Bounded by the table's size, so a read torn by a change still ends.
    uint32_t i = HomeOf(key, table);
    for (uint32_t probes = 0; probes <= table->mask; probes++, i = (i + 1) & table->mask) {
      const Slot &slot = table->slots[i];
      const uint64_t stored = slot.key.load(std::memory_order_acquire);
      if (stored == key) {
        ReadWords(slot, read, std::make_index_sequence<kWords>());
        found = true;
        break;
      }
      if (stored == 0) break;
    }
    if (table->version.load(std::memory_order_relaxed) != version) return -1;
    *words = read;
    return found ? 1 : 0;
  }

  [[gnu::noinline]] bool FindWhileChanged(uint64_t key, Words *words) const {
    for (int retries = 0;;) {
      Pause(retries);
      const int found = TryFind(key, words);
      if (found >= 0) return found != 0;
    }
  }

  // Every field is atomic: a reader may load it while the writer stores it, and then retries.
  struct Slot {
    std::atomic<uint64_t> key{0};  // 0: empty
    std::atomic<uintptr_t> words[kWords ? kWords : 1] = {};
  };

  struct Table {
    std::atomic<uint32_t> version{0};  // odd while a change is under way
    uint32_t mask = 0;                 // capacity - 1; the capacity is a power of two
    unsigned shift = 64;               // 64 - log2(capacity): a home is the top bits of a product
    uint32_t live = 0;
    Table *superseded = nullptr;  // the table it replaced, kept for readers still in it
    Slot slots[1];
  };

  // A change of the published table: readers that overlap it see the version move.
  class Change {
   public:
    explicit Change(Table *table) : table_(table) {
      table_->version.store(table_->version.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
    ~Change() { table_->version.store(table_->version.load(std::memory_order_relaxed) + 1, std::memory_order_release); }
    Change(const Change &) = delete;
    Change &operator=(const Change &) = delete;

   private:
    Table *table_;
  };

  // The words of an entry into values of the reader's own, unrolled so that they stay in
  // registers until the read is known whole.
  template <size_t... w>
  static void ReadWords([[maybe_unused]] const Slot &slot, [[maybe_unused]] Words &read, std::index_sequence<w...>) {
    ((read[w] = slot.words[w].load(std::memory_order_acquire)), ...);
  }

  static uint32_t HomeOf(uint64_t key, const Table *table) {
    return uint32_t((key * 0x9E3779B97F4A7C15ull) >> table->shift);
  }

  static Table *NewTable(uint32_t capacity) {
    const uint64_t bytes = sizeof(Table) + uint64_t(capacity - 1) * sizeof(Slot);
    if (bytes > UINT32_MAX) return nullptr;
    void *memory = sor_alloc(uint32_t(bytes));
    if (!memory) return nullptr;
    Table *table = new (memory) Table;
    table->mask = capacity - 1;
    for (uint32_t size = capacity; size > 1; size /= 2) table->shift--;
    for (uint32_t i = 1; i < capacity; i++) new (&table->slots[i]) Slot;
    return table;
  }

  static void Copy(const Slot &from, Slot &to) {
    for (size_t w = 0; w < kWords; w++)
      to.words[w].store(from.words[w].load(std::memory_order_relaxed), std::memory_order_release);
    to.key.store(from.key.load(std::memory_order_relaxed), std::memory_order_release);
  }

  // Into a table no reader sees yet, or inside a change.
  static void Place(Table *table, const Slot &entry) {
    uint32_t i = HomeOf(entry.key.load(std::memory_order_relaxed), table);
    while (table->slots[i].key.load(std::memory_order_relaxed) != 0) i = (i + 1) & table->mask;
    Copy(entry, table->slots[i]);
    table->live++;
  }

  static void Pause(int &retries) {
    if (++retries % 64 == 0) std::this_thread::yield();
  }

  std::atomic<Table *> current_{nullptr};
};

#endif
