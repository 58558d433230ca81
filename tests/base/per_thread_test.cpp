#include "base/per_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "base/heap_churn.h"

namespace kestrano::base {
namespace {

std::atomic<int> g_destroyed{0};
std::atomic<int> g_intact{0};

// Filled by its thread; its destructor checks that it still holds what the thread left in it.
struct Filled {
  std::vector<std::uint32_t> values;
  ~Filled() {
    bool intact = values.size() == 64;
    for (std::size_t i = 0; intact && i < values.size(); ++i)
      intact = values[i] == 0xc0ffee00u + i;
    g_intact += intact;
    ++g_destroyed;
  }
};

// Threads end beside a heap churn, so that an object destroyed on freed storage (a thread_local
// object's under MinGW) finds someone else's bytes.
TEST(PerThread, EachThreadsObjectIsDestroyedIntactWhenTheThreadEnds) {
  static PerThread<Filled> objects;
  std::atomic<int> same{0};
  {
    testing::HeapChurn churn;
    for (int round = 0; round < 20; ++round) {
      std::vector<std::thread> threads;
      for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
          Filled& mine = objects.get();
          for (std::uint32_t i = 0; i < 64; ++i)
            mine.values.push_back(0xc0ffee00u + i);
          same += &objects.get() == &mine;
        });
      for (auto& thread : threads)
        thread.join();
    }
  }
  EXPECT_EQ(same.load(), 160);
  EXPECT_EQ(g_destroyed.load(), 160);
  EXPECT_EQ(g_intact.load(), 160);
}

}  // namespace
}  // namespace kestrano::base
