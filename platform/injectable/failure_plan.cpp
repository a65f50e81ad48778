// Which call of which injectable call fails, read once from SORVELA_FAIL_PLATFORM.
#include "platform/injectable/injectable_calls.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace injectable {
namespace {

#define SORVELA_INJECTABLE_NAME(name) #name,
const char *const kNames[] = {SORVELA_INJECTABLE_CALLS(SORVELA_INJECTABLE_NAME)};
#undef SORVELA_INJECTABLE_NAME
constexpr int kCount = int(sizeof kNames / sizeof kNames[0]);

struct Plan {
  std::atomic<long> countdown[kCount] = {};  // calls left until the failing one; 0: none fails
  std::atomic<long> made[kCount] = {};       // calls counted so far, for the announcement

  Plan() { Read(std::getenv("SORVELA_FAIL_PLATFORM")); }

  // "NAME:N[,NAME:N...]"; a part naming no call of the table is said once, not ignored silently.
  void Read(const char *text) {
    while (text && *text) {
      const char *end = std::strchr(text, ',');
      const size_t length = end ? size_t(end - text) : std::strlen(text);
      const char *colon = static_cast<const char *>(std::memchr(text, ':', length));
      const size_t nameLength = colon ? size_t(colon - text) : length;
      int call = 0;
      while (call < kCount && (std::strlen(kNames[call]) != nameLength || std::strncmp(kNames[call], text, nameLength)))
        ++call;
      const long n = colon ? std::strtol(colon + 1, nullptr, 10) : 0;
      if (call < kCount && n > 0) {
        countdown[call].store(n);
      } else {
        char line[160];
        snprintf(line, sizeof line, "SORVELA_FAIL_PLATFORM: \"%.*s\" names no injectable call and count\n",
                 int(length > 100 ? 100 : length), text);
        OutputDebugStringA(line);
      }
      text = end ? end + 1 : nullptr;
    }
  }
};

Plan &ThePlan() {
  static Plan plan;  // first use, on whichever thread: the initialisation is thread-safe
  return plan;
}

}  // namespace

bool Fails(Call call) {
  Plan &plan = ThePlan();
  const int i = int(call);
  const long made = plan.made[i].fetch_add(1) + 1;
  long left = plan.countdown[i].load();
  while (left > 0 && !plan.countdown[i].compare_exchange_weak(left, left - 1)) {}
  if (left != 1) return false;
  char line[96];
  snprintf(line, sizeof line, "injected failure: %s call %ld\n", kNames[i], made);
  OutputDebugStringA(line);
  return true;
}

void FailNthCall(Call call, long n) { ThePlan().countdown[int(call)].store(n > 0 ? n : 0); }

}  // namespace injectable
