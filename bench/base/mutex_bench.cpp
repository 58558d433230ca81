// The deadlock-detecting mutex against std::mutex (the reference, in the same run): an uncontended
// lock and unlock, and four threads taking turns on one lock. The detector's bookkeeping should
// cost little on the uncontended path, where the program's locks spend nearly all their time.
#include <benchmark/benchmark.h>

#include <mutex>

#include "base/deadlock.h"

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

BENCHMARK_MAIN();
