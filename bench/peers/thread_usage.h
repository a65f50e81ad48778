// What the calling thread has cost so far: how often it gave up the processor to wait, and how
// much processor time it used.
#ifndef SORVELA_BENCH_PEERS_THREAD_USAGE_H
#define SORVELA_BENCH_PEERS_THREAD_USAGE_H

#include <sys/resource.h>
#include <time.h>

namespace peers {

struct ThreadUsage {
  long waits;  // voluntary context switches: each one is a wait that something later ended
  long preemptions;
  double cpuSeconds;
};

// Processor time from the thread's clock, which counts up to now; getrusage's lags by up to a
// scheduler tick for a thread that runs without giving up the processor (one that spins).
inline ThreadUsage CurrentThreadUsage() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  timespec cpu{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
  return {usage.ru_nvcsw, usage.ru_nivcsw, static_cast<double>(cpu.tv_sec) + cpu.tv_nsec / 1e9};
}

}  // namespace peers

#endif
