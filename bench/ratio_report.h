// A console reporter that keeps each benchmark's time per iteration, so that a program can
// print the ratios of pairs measured side by side in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace sorvela::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs)
      if (!r.error_occurred) ns_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }

  void print_ratio(const char *what, const std::string &ours, const std::string &theirs, double goal) const {
    auto a = ns_.find(ours), b = ns_.find(theirs);
    if (a == ns_.end() || b == ns_.end()) return;
    std::printf("%-60s %6.2fx (goal within %.1fx)\n", what, a->second / b->second, goal);
  }

 private:
  std::map<std::string, double> ns_;
};

// One pair measured side by side: `ours` and `theirs` are benchmark names as reported.
struct Ratio {
  std::string what, ours, theirs;
  double goal;
};

// Runs the benchmarks that benchmark::Initialize selected, then prints each pair's ratio.
inline void RunAndPrintRatios(const std::vector<Ratio> &ratios) {
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nratios (ours / theirs, this run):\n");
  for (const Ratio &r : ratios) reporter.print_ratio(r.what.c_str(), r.ours, r.theirs, r.goal);
}

}  // namespace sorvela::bench
