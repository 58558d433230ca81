// The main function of the benchmark programs that compare the project's code with a reference of
// the same run, so that a change shows in the ratio and not the machine:
// - the benchmarks run in rounds, every benchmark once per round, in reverse order every other
//   round, and each ratio is taken per round from runs next to each other in time, on the same
//   CPUs, so that a load that comes and goes falls on both sides of a ratio alike. The number of
//   rounds is --benchmark_repetitions (default 9).
// - each round runs pinned to CPUs of its own (as many as the program's threads need), the next
//   round on the next ones: the CPUs of a virtual machine are not alike, and not alike over time
//   (the same parse took 3.5 ms on seven CPUs of one machine and 6.3 ms on the eighth, and half an
//   hour later 6.3 ms on five of them). --pin=<cpu>[,<cpu>...] keeps every round on those CPUs,
//   --pin=none leaves the process free.
// At the end each ratio is printed as the median over the rounds with the lowest and highest
// round, and as the ratio of the fastest rounds (each benchmark's least disturbed run), beside the
// median time of every benchmark.
#pragma once

#include <benchmark/benchmark.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <sched.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrano::bench {

// numerator / denominator, each the sum of the named benchmarks' times per iteration in one round.
// A name is a benchmark's full name as printed, or the part before its first "/" when only one
// benchmark of the run has that part.
struct Ratio {
  Ratio(std::string label, std::vector<std::string> numerator, std::vector<std::string> denominator)
      : label(std::move(label)),
        numerator(std::move(numerator)),
        denominator(std::move(denominator)) {}
  // The goal: at most `goal`.
  Ratio& at_most(double goal) {
    this->goal = goal;
    return *this;
  }
  // The benchmarks' CPU time instead of their real time: for benchmarks that run on the calling
  // thread alone (or measure the process's CPU time), whose CPU time leaves out what other
  // processes took from the CPU meanwhile.
  Ratio& of_cpu_time() {
    cpu_time = true;
    return *this;
  }

  std::string label;
  std::vector<std::string> numerator;
  std::vector<std::string> denominator;
  std::optional<double> goal;
  bool cpu_time = false;
};

namespace ratio_detail {

struct Times {
  double real = 0;
  double cpu = 0;
};

// The times per iteration of every run, by benchmark name and round; the context is printed once.
class RoundReporter : public benchmark::ConsoleReporter {
 public:
  bool ReportContext(const Context& context) override {
    if (context_printed_)
      return true;
    context_printed_ = true;
    return ConsoleReporter::ReportContext(context);
  }

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations <= 0)
        continue;
      const std::string name = run.benchmark_name();
      if (std::find(order_.begin(), order_.end(), name) == order_.end())
        order_.push_back(name);
      const auto n = static_cast<double>(run.iterations);
      times_[name].resize(static_cast<std::size_t>(round + 1));
      times_[name][static_cast<std::size_t>(round)] =
          Times{run.real_accumulated_time / n, run.cpu_accumulated_time / n};
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The benchmarks in the order of their first run.
  const std::vector<std::string>& order() const { return order_; }

  // The full name that `name` stands for, or nothing (none or several).
  std::optional<std::string> resolve(const std::string& name) const {
    if (times_.contains(name))
      return name;
    std::optional<std::string> found;
    for (const auto& [full, times] : times_) {
      if (full.rfind(name + "/", 0) == 0) {
        if (found)
          return std::nullopt;
        found = full;
      }
    }
    return found;
  }

  // The time of a benchmark in one round, if it ran then.
  std::optional<double> time(const std::string& full, int in_round, bool cpu) const {
    const auto& times = times_.at(full);
    if (static_cast<std::size_t>(in_round) >= times.size())
      return std::nullopt;
    const Times& t = times[static_cast<std::size_t>(in_round)];
    const double value = cpu ? t.cpu : t.real;
    if (value <= 0)
      return std::nullopt;
    return value;
  }

  int round = 0;

 private:
  bool context_printed_ = false;
  std::vector<std::string> order_;
  std::map<std::string, std::vector<Times>> times_;
};

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A regular expression that matches exactly `name`.
inline std::string exactly(const std::string& name) {
  std::string out = "^";
  for (char c : name) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos)
      out += '\\';
    out += c;
  }
  return out + "$";
}

// The CPUs the process may run on.
inline std::vector<int> allowed_cpus() {
  std::vector<int> cpus;
#ifdef _WIN32
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
    for (int cpu = 0; cpu < 64; ++cpu)
      if ((process >> cpu) & 1)
        cpus.push_back(cpu);
#else
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &allowed))
        cpus.push_back(cpu);
#endif
  return cpus;
}

// Pins every thread of the process, and those it starts later, to `cpus`.
inline bool pin_to(const std::vector<int>& cpus) {
  if (cpus.empty())
    return false;
#ifdef _WIN32
  DWORD_PTR mask = 0;
  for (int cpu : cpus)
    mask |= DWORD_PTR{1} << cpu;
  return SetProcessAffinityMask(GetCurrentProcess(), mask) != 0;
#else
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu : cpus)
    CPU_SET(cpu, &set);
  bool all = sched_setaffinity(0, sizeof set, &set) == 0;
  // Threads that the program already runs (a media stack's, say) follow as well.
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks)) {
      const int tid = std::atoi(entry->d_name);
      if (tid > 0)
        all = sched_setaffinity(tid, sizeof set, &set) == 0 && all;
    }
    closedir(tasks);
  }
  return all;
#endif
}

// The CPUs of round `round`: `count` of the allowed ones, the next ones in each round.
inline std::vector<int> cpus_of_round(const std::vector<int>& allowed, int count, int round) {
  std::vector<int> cpus;
  const int n = static_cast<int>(allowed.size());
  if (n == 0)
    return cpus;
  count = std::min(count, n);
  for (int i = 0; i < count; ++i)
    cpus.push_back(allowed[static_cast<std::size_t>((round * count + i) % n)]);
  return cpus;
}

inline std::string cpu_list(const std::vector<int>& cpus) {
  std::string text;
  for (int cpu : cpus)
    text += (text.empty() ? "" : ",") + std::to_string(cpu);
  return text;
}

}  // namespace ratio_detail

// Runs the program's benchmarks as described at the top and prints the ratios. Returns the exit
// code of the program: 1 for arguments it does not know.
// `cpus`: how many CPUs each round is pinned to (the program's threads that work at the same time).
inline int ratio_main(int argc, char** argv, const std::vector<Ratio>& ratios,
                      int cpus_per_round = 1) {
  using namespace ratio_detail;
  int rounds = 9;
  std::optional<std::vector<int>> cpus;
  bool pinned = true;
  std::string filter = ".";
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.rfind("--benchmark_repetitions=", 0) == 0) {
      rounds = std::max(1, std::atoi(argv[i] + arg.find('=') + 1));
      continue;
    }
    if (arg == "--pin=none") {
      pinned = false;
      continue;
    }
    if (arg.rfind("--pin=", 0) == 0) {
      std::vector<int> list;
      for (const char* p = argv[i] + 6; *p;) {
        char* end = nullptr;
        list.push_back(static_cast<int>(std::strtol(p, &end, 10)));
        if (end == p)
          break;
        p = *end == ',' ? end + 1 : end;
      }
      cpus = list;
      continue;
    }
    if (arg.rfind("--benchmark_filter=", 0) == 0)
      filter = std::string(arg.substr(arg.find('=') + 1));
    args.push_back(argv[i]);
  }
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data()))
    return 1;

  const std::vector<int> allowed = allowed_cpus();
  auto pin_round = [&](int r) {
    if (!pinned)
      return;
    const std::vector<int> on = cpus ? *cpus : cpus_of_round(allowed, cpus_per_round, r);
    std::printf(pin_to(on) ? "round %d on CPU %s\n" : "round %d: could not pin to CPU %s\n", r + 1,
                cpu_list(on).c_str());
  };
  RoundReporter reporter;
  pin_round(0);
  benchmark::RunSpecifiedBenchmarks(&reporter, filter);
  const std::vector<std::string> order = reporter.order();
  for (int r = 1; r < rounds; ++r) {
    reporter.round = r;
    pin_round(r);
    std::vector<std::string> this_round = order;
    if (r % 2 == 1)
      std::reverse(this_round.begin(), this_round.end());
    for (const std::string& name : this_round)
      benchmark::RunSpecifiedBenchmarks(&reporter, exactly(name));
  }

  std::printf("\nmedians over %d rounds (real time per iteration):\n", rounds);
  for (const std::string& name : order) {
    std::vector<double> real;
    for (int r = 0; r < rounds; ++r)
      if (auto t = reporter.time(name, r, false))
        real.push_back(*t);
    if (real.empty())
      continue;
    const double t = median(real);
    if (t < 1e-6)
      std::printf("  %-60s %10.2f ns\n", name.c_str(), t * 1e9);
    else if (t < 1e-3)
      std::printf("  %-60s %10.2f us\n", name.c_str(), t * 1e6);
    else
      std::printf("  %-60s %10.2f ms\n", name.c_str(), t * 1e3);
  }
  for (const Ratio& ratio : ratios) {
    auto sum = [&](const std::vector<std::string>& names, int r) -> std::optional<double> {
      double total = 0;
      for (const std::string& name : names) {
        const auto full = reporter.resolve(name);
        if (!full)
          return std::nullopt;
        const auto t = reporter.time(*full, r, ratio.cpu_time);
        if (!t)
          return std::nullopt;
        total += *t;
      }
      return total;
    };
    std::vector<double> per_round;
    std::optional<double> fastest_top, fastest_bottom;
    for (int r = 0; r < rounds; ++r) {
      const auto top = sum(ratio.numerator, r);
      const auto bottom = sum(ratio.denominator, r);
      if (top && bottom)
        per_round.push_back(*top / *bottom);
      if (top)
        fastest_top = std::min(*top, fastest_top.value_or(*top));
      if (bottom)
        fastest_bottom = std::min(*bottom, fastest_bottom.value_or(*bottom));
    }
    if (per_round.empty())
      continue;
    const auto [low, high] = std::minmax_element(per_round.begin(), per_round.end());
    std::printf("ratio %s: %.3f (rounds %.3f to %.3f; fastest rounds %.3f; %s time, %zu rounds)",
                ratio.label.c_str(), median(per_round), *low, *high, *fastest_top / *fastest_bottom,
                ratio.cpu_time ? "CPU" : "real", per_round.size());
    if (ratio.goal)
      std::printf("; goal at most %.2f: %s", *ratio.goal,
                  *high <= *ratio.goal               ? "met in every round"
                  : median(per_round) <= *ratio.goal ? "met by the median"
                                                     : "NOT MET");
    std::printf("\n");
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace kestrano::bench
