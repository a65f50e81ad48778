// What the calling thread has cost so far: how often it gave up the processor to wait, and how
// much processor time it used.
#ifndef SORVELA_BENCH_PEERS_THREAD_USAGE_H
#define SORVELA_BENCH_PEERS_THREAD_USAGE_H

#include <sys/resource.h>

namespace peers {

struct ThreadUsage {
  long waits;  // voluntary context switches: each one is a wait that something later ended
  long preemptions;
  double cpuSeconds;
};

inline ThreadUsage CurrentThreadUsage() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  auto seconds = [](const timeval &tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; };
  return {usage.ru_nvcsw, usage.ru_nivcsw, seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

}  // namespace peers

#endif
