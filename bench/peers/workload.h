// The work every system carries in these benchmarks, so that only the carrying differs:
// a service that adds its two arguments, and subscribers that answer 0 so that the whole chain
// runs under the stop-at-first-non-zero rule.
#ifndef SORVELA_BENCH_PEERS_WORKLOAD_H
#define SORVELA_BENCH_PEERS_WORKLOAD_H

#include <cstdint>

namespace peers {

// A name as long as the host's own ("Sorvela/Thread/Fork"), past any short-string buffer.
inline constexpr const char *kServiceName = "Sorvela/Bench/AddTwo";
inline constexpr std::uintptr_t kFirst = 1;
inline constexpr std::intptr_t kSecond = 2;
inline constexpr int kExpectedSum = 3;

// Services registered beside the measured one, so that lookups search a populated registry.
inline constexpr int kOtherServices = 100;

// The name a created-and-destroyed handler bears in the lifecycle figure.
inline constexpr const char *kPassingName = "Sorvela/Bench/Passing";
// The block size of the allocation figure: a small record, as the core's are.
inline constexpr unsigned kBlockSize = 64;

inline int AddArguments(std::uintptr_t wParam, std::intptr_t lParam) {
  return static_cast<int>(wParam + static_cast<std::uintptr_t>(lParam));
}

// Subscriber calls made so far; the notification benchmarks check it to prove the whole chain ran.
inline long long subscriberCalls = 0;

inline int CountingSubscriber(std::uintptr_t, std::intptr_t) {
  ++subscriberCalls;
  return 0;
}

}  // namespace peers

#endif
