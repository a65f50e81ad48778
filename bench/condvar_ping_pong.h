// The practical limit of a round trip between two threads: a request, its answer and the wait
// for it, with one mutex and one condition variable. Each answer is the request plus one, so
// a benchmark can check that every round trip really happened.
#pragma once

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace sorvela::bench {

inline void CondvarPingPong(benchmark::State &state) {
  std::mutex lock;
  std::condition_variable cv;
  bool pending = false, quit = false;
  int64_t request = 0, reply = 0;
  std::thread partner([&] {
    std::unique_lock<std::mutex> g(lock);
    for (;;) {
      cv.wait(g, [&] { return pending || quit; });
      if (quit) return;
      reply = request + 1;
      pending = false;
      cv.notify_all();
    }
  });
  int64_t i = 0;
  for (auto _ : state) {
    std::unique_lock<std::mutex> g(lock);
    request = i++;
    pending = true;
    cv.notify_all();
    cv.wait(g, [&] { return !pending; });
    benchmark::DoNotOptimize(reply);
  }
  if (reply != state.iterations()) state.SkipWithError("a round trip went missing");
  {
    std::lock_guard<std::mutex> g(lock);
    quit = true;
  }
  cv.notify_all();
  partner.join();
}

}  // namespace sorvela::bench
