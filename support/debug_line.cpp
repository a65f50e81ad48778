#include "support/debug_line.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sorvela/platform.h>

namespace debug_line_internal {
std::atomic<unsigned> detailWanted{~0u};
}  // namespace debug_line_internal

namespace {

constexpr const char *kNames[] = {"loader", "services", "events", "threads", "main-thread", "waits", "single-instance"};
static_assert(sizeof kNames / sizeof kNames[0] == static_cast<unsigned>(DebugCategory::kCount));
constexpr unsigned kAll = (1u << static_cast<unsigned>(DebugCategory::kCount)) - 1;

void Write(const char *prefix, const char *format, va_list args) {
  char line[256];
  const int used = prefix ? snprintf(line, sizeof line, "%s: ", prefix) : 0;
  vsnprintf(line + used, sizeof line - used, format, args);
  OutputDebugStringA(line);
}

unsigned NamedBit(const char *name, size_t length) {
  if (length == 3 && std::strncmp(name, "all", 3) == 0) return kAll;
  for (unsigned i = 0; i < static_cast<unsigned>(DebugCategory::kCount); i++) {
    if (std::strlen(kNames[i]) == length && std::strncmp(name, kNames[i], length) == 0) return 1u << i;
  }
  return 0;
}

// Read once, on the first detail line any thread asks for.
unsigned DetailWanted() {
  static const unsigned wanted = [] {
    const char *value = std::getenv("SORVELA_DEBUG");
    std::string unknown;
    const unsigned named = value ? DebugCategoriesNamed(value, &unknown) : 0;
    if (!unknown.empty()) {
      std::string known = "all";
      for (const char *name : kNames) known += std::string(", ") + name;
      SayOnDebugChannel("SORVELA_DEBUG names no category \"%.80s\"; the categories are %s\n", unknown.c_str(),
                        known.c_str());
    }
    debug_line_internal::detailWanted.store(named, std::memory_order_relaxed);
    return named;
  }();
  return wanted;
}

}  // namespace

void ReadDebugSetting() { DetailWanted(); }

const char *DebugCategoryName(DebugCategory category) { return kNames[static_cast<unsigned>(category)]; }

unsigned DebugCategoriesNamed(const char *value, std::string *unknown) {
  unsigned named = 0;
  const char *at = value;
  for (;;) {
    while (*at == ' ' || *at == ',') at++;
    if (*at == '\0') return named;
    const char *end = at;
    while (*end != '\0' && *end != ',' && *end != ' ') end++;
    const unsigned bit = NamedBit(at, static_cast<size_t>(end - at));
    if (bit == 0 && unknown) {
      if (!unknown->empty()) *unknown += ',';
      unknown->append(at, end);
    }
    named |= bit;
    at = end;
  }
}

void SayOnDebugChannel(const char *format, ...) {
  va_list args;
  va_start(args, format);
  Write(nullptr, format, args);
  va_end(args);
}

void SayDetailLine(DebugCategory category, const char *format, ...) {
  if (!((DetailWanted() >> static_cast<unsigned>(category)) & 1u)) return;
  va_list args;
  va_start(args, format);
  Write(DebugCategoryName(category), format, args);
  va_end(args);
}
