// The hand-made alternatives: a name-to-function map for same-thread calls (bare, and made
// thread-safe with a mutex or a shared mutex, the handler copied out under the lock), its
// emplace and erase, malloc and free, and three raw hand-overs to a waiting main thread: a
// condition variable and a bare futex ping-pong, which sleep between requests, and a spinning
// one, the floor of a cross-thread round trip on this machine.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "harness.h"

namespace {

using Handler = std::function<int(std::uintptr_t, std::intptr_t)>;

// Looks names up as string views, so a call by a C string allocates nothing.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};

using ServiceMap = std::unordered_map<std::string, Handler, NameHash, std::equal_to<>>;

int CallByName(const ServiceMap &services, const char *name, std::uintptr_t wParam, std::intptr_t lParam) {
  auto found = services.find(std::string_view(name));
  return found == services.end() ? 0 : found->second(wParam, lParam);
}

// As thread-safe callers must do when handlers may use the map themselves: the handler is copied
// out under the lock and called after it, which is what the core does.
int CallByNameLocked(std::mutex &lock, const ServiceMap &services, const char *name, std::uintptr_t wParam,
                     std::intptr_t lParam) {
  Handler handler;
  {
    std::lock_guard hold(lock);
    auto found = services.find(std::string_view(name));
    if (found == services.end()) return 0;
    handler = found->second;
  }
  return handler(wParam, lParam);
}

// The same with readers sharing the lock.
int CallByNameShared(std::shared_mutex &lock, const ServiceMap &services, const char *name, std::uintptr_t wParam,
                     std::intptr_t lParam) {
  Handler handler;
  {
    std::shared_lock hold(lock);
    auto found = services.find(std::string_view(name));
    if (found == services.end()) return 0;
    handler = found->second;
  }
  return handler(wParam, lParam);
}

ServiceMap PopulatedMap() {
  ServiceMap services;
  for (int i = 0; i < peers::kOtherServices; ++i) {
    char name[48];
    std::snprintf(name, sizeof name, "Sorvela/Bench/Other%d", i);
    services.emplace(name, peers::AddArguments);
  }
  services.emplace(peers::kServiceName, peers::AddArguments);
  return services;
}

void MapCall(benchmark::State &state) {
  const ServiceMap services = PopulatedMap();
  const char *volatile name = peers::kServiceName;  // as a caller's text, not a folded constant
  peers::MeasureCall(state, [&] { return CallByName(services, name, peers::kFirst, peers::kSecond); });
}

void LockedMapCall(benchmark::State &state) {
  const ServiceMap services = PopulatedMap();
  std::mutex lock;
  const char *volatile name = peers::kServiceName;
  peers::MeasureCall(state, [&] { return CallByNameLocked(lock, services, name, peers::kFirst, peers::kSecond); });
}

// Shared by the threads of the scaling figures.
const ServiceMap sharedServices = PopulatedMap();
std::mutex sharedMutex;
std::shared_mutex sharedSharedMutex;

void MutexMapScale(benchmark::State &state) {
  const char *volatile name = peers::kServiceName;
  peers::MeasureCall(
      state, [&] { return CallByNameLocked(sharedMutex, sharedServices, name, peers::kFirst, peers::kSecond); });
}

void SharedMutexMapScale(benchmark::State &state) {
  const char *volatile name = peers::kServiceName;
  peers::MeasureCall(
      state, [&] { return CallByNameShared(sharedSharedMutex, sharedServices, name, peers::kFirst, peers::kSecond); });
}

void MapLifecycle(benchmark::State &state) {
  ServiceMap services = PopulatedMap();
  const char *volatile name = peers::kPassingName;
  peers::MeasureOperation(state, [&] {
    const char *key = name;
    services.emplace(key, peers::AddArguments);
    services.erase(services.find(std::string_view(key)));
  });
}

void MallocFree(benchmark::State &state) {
  peers::MeasureOperation(state, [] {
    void *block = std::malloc(peers::kBlockSize);
    benchmark::DoNotOptimize(block);
    std::free(block);
  });
}

// The main thread waits for one request at a time and answers it; a caller hands a request
// over and waits for the answer. Each side notifies after releasing the lock, so the woken
// thread does not run straight into a held mutex.
class CondvarLoop {
 public:
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      requestReady_.wait(lock, [&] { return requested_ || stopping_; });
      if (requested_) {
        requested_ = false;
        result_ = peers::AddArguments(wParam_, lParam_);
        answered_ = true;
        lock.unlock();
        answerReady_.notify_one();
        lock.lock();
      } else {
        stopping_ = false;
        return;
      }
    }
  }

  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    requestReady_.notify_one();
  }

  int Call(std::uintptr_t wParam, std::intptr_t lParam) {
    std::unique_lock lock(mutex_);
    wParam_ = wParam;
    lParam_ = lParam;
    requested_ = true;
    lock.unlock();
    requestReady_.notify_one();
    lock.lock();
    answerReady_.wait(lock, [&] { return answered_; });
    answered_ = false;
    return result_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable requestReady_;
  std::condition_variable answerReady_;
  bool requested_ = false;
  bool answered_ = false;
  bool stopping_ = false;
  std::uintptr_t wParam_ = 0;
  std::intptr_t lParam_ = 0;
  int result_ = 0;
};

void CondvarRoundTrip(benchmark::State &state) {
  CondvarLoop loop;
  peers::MeasureRoundTrips(state, loop, [&] { return loop.Call(peers::kFirst, peers::kSecond); });
}

// One word each way: the request (kIdle, kRequested or kStopping) and the answer. `Await`
// decides how a side waits for the other's word to change; `Announce` how it tells it has.
template <class Await, class Announce>
class WordLoop {
 public:
  void Run() {
    for (;;) {
      Await{}(request_, kIdle);
      if (request_.load() == kStopping) {
        request_.store(kIdle);
        return;
      }
      request_.store(kIdle);
      result_ = peers::AddArguments(wParam_, lParam_);
      answered_.store(1);
      Announce{}(answered_);
    }
  }

  void Stop() {
    request_.store(kStopping);
    Announce{}(request_);
  }

  int Call(std::uintptr_t wParam, std::intptr_t lParam) {
    wParam_ = wParam;
    lParam_ = lParam;
    request_.store(kRequested);
    Announce{}(request_);
    Await{}(answered_, 0);
    answered_.store(0);
    return result_;
  }

 private:
  static constexpr std::uint32_t kIdle = 0, kRequested = 1, kStopping = 2;
  std::atomic<std::uint32_t> request_{kIdle};
  std::atomic<std::uint32_t> answered_{0};
  std::uintptr_t wParam_ = 0;
  std::intptr_t lParam_ = 0;
  int result_ = 0;
};

// Sleeps in the kernel while the word holds `unchanged`; the other side always wakes it.
struct FutexAwait {
  void operator()(std::atomic<std::uint32_t> &word, std::uint32_t unchanged) const {
    while (word.load() == unchanged) syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, unchanged, nullptr, nullptr, 0);
  }
};
struct FutexAnnounce {
  void operator()(std::atomic<std::uint32_t> &word) const {
    syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }
};

// Never gives up the processor: the least a hand-over between two running threads costs.
struct SpinAwait {
  void operator()(std::atomic<std::uint32_t> &word, std::uint32_t unchanged) const {
    while (word.load(std::memory_order_acquire) == unchanged) __builtin_ia32_pause();
  }
};
struct NothingToAnnounce {
  void operator()(std::atomic<std::uint32_t> &) const {}
};

template <class Loop>
void WordRoundTrip(benchmark::State &state) {
  Loop loop;
  peers::MeasureRoundTrips(state, loop, [&] { return loop.Call(peers::kFirst, peers::kSecond); });
}

}  // namespace

int main(int argc, char **argv) {
  peers::RegisterCall("std-map", MapCall);
  peers::RegisterCall("std-map-locked", LockedMapCall);
  peers::RegisterScale("std-map-mutex", MutexMapScale);
  peers::RegisterScale("std-map-shared-mutex", SharedMutexMapScale);
  peers::RegisterLifecycle("std-map", MapLifecycle);
  peers::RegisterAlloc("malloc", MallocFree);
  peers::RegisterRoundTrip("condvar", CondvarRoundTrip);
  peers::RegisterRoundTrip("futex", WordRoundTrip<WordLoop<FutexAwait, FutexAnnounce>>);
  peers::RegisterRoundTrip("spin", WordRoundTrip<WordLoop<SpinAwait, NothingToAnnounce>>, false);
  return peers::RunRegisteredBenchmarks(argc, argv);
}
