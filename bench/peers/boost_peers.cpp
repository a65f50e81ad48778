// Boost.Signals2: a signal whose combiner stops at the first subscriber that answers non-zero.
#include <boost/signals2/signal.hpp>

#include "harness.h"

namespace {

// Times a signal with one, ten or a hundred connections, its combiner pulling the subscribers'
// answers one at a time.
struct FirstNonZero {
  using result_type = int;
  template <class Iterator>
  int operator()(Iterator first, Iterator last) const {
    // Dereferencing the iterator is what calls the subscriber, so an early return leaves the later
    // ones uncalled.
    for (; first != last; ++first)
      if (int answer = *first; answer != 0) return answer;
    return 0;
  }
};

using Chain = boost::signals2::signal<int(std::uintptr_t, std::intptr_t), FirstNonZero>;

void Notify(benchmark::State &state) {
  Chain chain;
  // Signals2 keeps repeated connections of one function apart, so with 10 each notification adds
  // 10 to subscriberCalls.
  for (int i = 0; i < state.range(0); ++i) chain.connect(peers::CountingSubscriber);
  peers::MeasureNotify(state, [&] { return chain(peers::kFirst, peers::kSecond); });
}

}  // namespace

int main(int argc, char **argv) {
  peers::RegisterNotify("boost", Notify);
  return peers::RunRegisteredBenchmarks(argc, argv);
}
