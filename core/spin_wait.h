// A bounded, adaptive spin for a hand-over between two threads that is due within microseconds
// (a request to the main thread, and its answer). A thread that sleeps and is woken costs tens
// of microseconds where an idle processor halts until the hypervisor wakes it; a short spin
// catches the other thread's step instead.
//
// A spin pauses, for a partner that runs on another processor, and yields a few times, for a
// partner that waits for this very processor (both threads on one core); then it gives up and
// the caller sleeps. In a process confined to one processor a spin only yields: pausing there
// only keeps the partner off the processor. Each waiter keeps what worked for it. An answer at
// the first yield after a spell of pausing means the pausing only kept the partner off the
// processor, so later spins yield first (and pause first again now and then, or once an answer
// comes while pausing). A yield that kept this thread off the processor for long means others
// want it (a loaded machine): spins do not yield for a while, since a thread that sleeps is
// brought back sooner than one that yielded. A spin that runs out shortens the next one, an
// answer restores it.
#ifndef SORVELA_CORE_SPIN_WAIT_H
#define SORVELA_CORE_SPIN_WAIT_H

#include <algorithm>
#include <chrono>
#include <thread>

#include <sorvela/platform.h>

class SpinWait {
 public:
  // Spins until ready() holds (true) or the spin gives up (false).
  template <typename Ready>
  bool Until(Ready ready) {
    if (ready()) return true;
    const Clock::time_point deadline = Clock::now() + budget_;
    // Now and then pausing is tried first again, and the processors are looked at again.
    const bool lookAgain = spins_++ % kLookedAgainEvery == 0;
    if (lookAgain) oneProcessor_ = OnOneProcessor();
    if (oneProcessor_) return YieldAFewTimes(ready, deadline) ? Answered(true) : RanOut();
    const bool yieldFirst = yieldFirst_ && !lookAgain;
    if (yieldFirst && YieldAFewTimes(ready, deadline)) return Answered(true);
    for (Clock::time_point now = Clock::now(); now < deadline; now = Clock::now()) {
      for (int i = 0; i < kPausesPerCheck; ++i) YieldProcessor();
      if (ready()) return Answered(false);
    }
    if (!yieldFirst && YieldAFewTimes(ready, deadline)) return Answered(yields_ == 1 || yieldFirst_);
    return RanOut();
  }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr int kPausesPerCheck = 8;
  static constexpr std::chrono::microseconds kMostSpin{30};
  static constexpr std::chrono::microseconds kLeastSpin{8};
  static constexpr unsigned kLookedAgainEvery = 256;  // spins
  static constexpr int kMostYields = 4;
  static constexpr std::chrono::microseconds kLongYield{50};
  // Spins without yielding after a long yield: doubled by each long yield, halved by as many
  // answers in a row at quick yields. One short spell of other work costs a few sleeps; on a
  // processor that other work keeps busy, where a long yield costs that work's whole time slice
  // and some yields still come back quickly, the yields soon stop for thousands of spins.
  static constexpr unsigned kFewestWithoutYielding = 2;
  static constexpr unsigned kMostWithoutYielding = 4096;

  // A few yields, none once one of them took long; yields_ counts them.
  template <typename Ready>
  bool YieldAFewTimes(Ready &ready, Clock::time_point deadline) {
    yields_ = 0;
    if (spinsWithoutYielding_ > 0) {
      --spinsWithoutYielding_;
      return false;
    }
    while (yields_ < kMostYields) {
      const Clock::time_point before = Clock::now();
      std::this_thread::yield();
      ++yields_;
      const Clock::time_point after = Clock::now();
      const bool longYield = after - before > kLongYield;
      if (longYield) {
        spinsWithoutYielding_ = withoutYieldingNext_;
        withoutYieldingNext_ = std::min(withoutYieldingNext_ * 2, kMostWithoutYielding);
        quickAnswers_ = 0;
      }
      if (ready()) {
        if (!longYield && ++quickAnswers_ >= withoutYieldingNext_) {
          withoutYieldingNext_ = std::max(withoutYieldingNext_ / 2, kFewestWithoutYielding);
          quickAnswers_ = 0;
        }
        return true;
      }
      if (after >= deadline || spinsWithoutYielding_ > 0) break;
    }
    return false;
  }

  bool Answered(bool yieldFirst) {
    yieldFirst_ = yieldFirst;
    budget_ = kMostSpin;
    return true;
  }

  bool RanOut() {
    if (budget_ > kLeastSpin) budget_ /= 2;
    return false;
  }

  // The process may run on one processor only (a failed look counts as more than one).
  static bool OnOneProcessor() {
    DWORD_PTR process = 0, system = 0;
    return GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0 &&
           (process & (process - 1)) == 0;
  }

  Clock::duration budget_ = kMostSpin;
  bool yieldFirst_ = false;
  int yields_ = 0;
  unsigned spins_ = 0;
  unsigned spinsWithoutYielding_ = 0;
  unsigned withoutYieldingNext_ = kFewestWithoutYielding;
  unsigned quickAnswers_ = 0;  // in a row, since the last long yield or halving
  bool oneProcessor_ = false;
};

#endif
