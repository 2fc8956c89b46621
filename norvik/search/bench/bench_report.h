// What the search benches print beyond Google Benchmark's table: the ratio of a measured
// path to its baseline, and a failed run (a benchmark that reported an error, or a figure
// that is not a positive number) turned into a non-zero exit status.
#pragma once

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace norvik::bench {

/// The console table, keeping each benchmark's real and CPU time per iteration by function
/// name.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_None) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const std::string name = run.run_name.function_name;
      const Times time{run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
      if (run.error_occurred) {
        std::fprintf(stderr, "%s failed: %s\n", name.c_str(), run.error_message.c_str());
        failed_ = true;
      } else if (!positive(time.real) || !positive(time.cpu)) {
        std::fprintf(stderr, "%s measured no time\n", name.c_str());
        failed_ = true;
      } else {
        times_[name] = time;
      }
    }
  }

  /// Prints "measured / baseline" of the real and of the CPU times, when both ran (a filter
  /// may leave one out; one that failed has already failed the run).
  void printRatio(const char* label, const std::string& measured, const std::string& baseline) {
    const auto m = times_.find(measured);
    const auto b = times_.find(baseline);
    if (m == times_.end() || b == times_.end()) return;
    std::printf("%-36s real %6.2f  cpu %6.2f\n", label, m->second.real / b->second.real,
                m->second.cpu / b->second.cpu);
  }

  bool failed() const { return failed_; }

 private:
  struct Times {
    double real;
    double cpu;
  };
  static bool positive(double t) { return std::isfinite(t) && t > 0; }

  std::map<std::string, Times> times_;
  bool failed_ = false;
};

/// Fails `state` unless `count` (what the last iteration found) is above zero.
inline void requireSome(benchmark::State& state, double count, const char* what) {
  if (count > 0) return;
  const std::string message = std::string(what) + ": none";
  state.SkipWithError(message.c_str());
}

}  // namespace norvik::bench
