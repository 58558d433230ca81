// The deadlock-detecting mutex against std::mutex (the reference, in the same run): an uncontended
// lock and unlock, and four threads taking turns on one lock (goal: at most 2 times std::mutex).
// The detector's bookkeeping should cost little on the uncontended path, where the program's locks
// spend nearly all their time.
//
// A thread is started and ended before the benchmarks run: the program always has many, and glibc
// takes a process that has never had a second thread for single-threaded and then locks a
// std::mutex without atomic instructions, which would make the reference four times cheaper than
// it is in the program.
#include <benchmark/benchmark.h>

#include <mutex>
#include <thread>

#include "base/deadlock.h"
#include "support/ratio_main.h"

namespace {

template <class M>
void uncontended(benchmark::State& state) {
  M mutex;
  long counter = 0;
  for (auto _ : state) {
    std::lock_guard lock(mutex);
    benchmark::DoNotOptimize(++counter);
  }
}
BENCHMARK_TEMPLATE(uncontended, std::mutex);
BENCHMARK_TEMPLATE(uncontended, kestrano::base::Mutex);

template <class M>
void contended(benchmark::State& state) {
  static M mutex;
  static long counter = 0;
  for (auto _ : state) {
    std::lock_guard lock(mutex);
    benchmark::DoNotOptimize(++counter);
  }
}
BENCHMARK_TEMPLATE(contended, std::mutex)->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(contended, kestrano::base::Mutex)->Threads(4)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::thread([] {}).join();
  using kestrano::bench::Ratio;
  return kestrano::bench::ratio_main(
      argc, argv,
      {Ratio("Mutex / std::mutex, uncontended", {"uncontended<kestrano::base::Mutex>"},
             {"uncontended<std::mutex>"})
           .of_cpu_time(),
       Ratio("Mutex / std::mutex, four threads contending", {"contended<kestrano::base::Mutex>"},
             {"contended<std::mutex>"})
           .at_most(2.0)},
      4);
}
