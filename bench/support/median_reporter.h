// The console reporter of the benchmark programs, which also keeps the real time per iteration of
// every repetition, so that a program can print ratios of medians at the end (run it with
// --benchmark_repetitions=N; a median is robust against the odd repetition that other work on the
// machine slowed down, and so is a ratio of two medians taken in the same run).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrano::bench {

class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0) {
        seconds_[run.benchmark_name()].push_back(run.real_accumulated_time /
                                                 static_cast<double>(run.iterations));
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The median over the repetitions of a benchmark's real time per iteration, in seconds; nothing
  // when the benchmark did not run (filtered out, or it failed).
  std::optional<double> median(const std::string& name) const {
    const auto it = seconds_.find(name);
    if (it == seconds_.end() || it->second.empty())
      return std::nullopt;
    std::vector<double> values = it->second;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  }

  // The names of the benchmarks that ran, in name order.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : seconds_)
      out.push_back(entry.first);
    return out;
  }

 private:
  std::map<std::string, std::vector<double>> seconds_;
};

}  // namespace kestrano::bench
