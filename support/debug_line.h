// The host's own lines on the debug output channel. Warnings and failures are always written;
// the detail of a category only when SORVELA_DEBUG names it ("threads,waits", "all").
#pragma once

#include <atomic>
#include <string>

enum class DebugCategory : unsigned {
  kLoader,
  kServices,
  kEvents,
  kThreads,
  kMainThread,
  kWaits,
  kSingleInstance,
  kCount
};

// The name SORVELA_DEBUG uses for a category, which also starts each of its detail lines.
const char *DebugCategoryName(DebugCategory category);

// The categories a SORVELA_DEBUG value names, one bit each; names it does not know go to
// *unknown (comma-separated), when given.
unsigned DebugCategoriesNamed(const char *value, std::string *unknown = nullptr);

// Reads SORVELA_DEBUG now rather than at the first detail line, so that a name it does not know
// is reported at start; it is read only once either way.
void ReadDebugSetting();

// A warning or a failure: formats like printf (the line is cut at 255 bytes) and writes it with
// OutputDebugStringA.
void SayOnDebugChannel(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Detail of a category, as "<category>: <text>"; use SAY_DETAIL, which, once the setting is read,
// skips the formatting (and the evaluation of the arguments) of a category that is off.
void SayDetailLine(DebugCategory category, const char *format, ...) __attribute__((format(printf, 2, 3)));

namespace debug_line_internal {
// Every bit set until SORVELA_DEBUG is read, so the first check goes out of line and reads it.
extern std::atomic<unsigned> detailWanted;
}  // namespace debug_line_internal

inline bool DebugDetailOn(DebugCategory category) {
  return __builtin_expect(
      (debug_line_internal::detailWanted.load(std::memory_order_relaxed) >> static_cast<unsigned>(category)) & 1u, 0);
}

#define SAY_DETAIL(category, ...)                                      \
  do {                                                                 \
    if (DebugDetailOn(category)) SayDetailLine(category, __VA_ARGS__); \
  } while (false)
