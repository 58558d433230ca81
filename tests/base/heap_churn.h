// A thread that takes and fills small blocks of memory all the time, for tests of threads that end:
// storage an ending thread frees is soon someone else's, so that using it afterwards shows (as
// someone else's bytes, a fault, or a corrupted heap).
#pragma once

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace kestrano::base::testing {

class HeapChurn {
 public:
  HeapChurn()
      : thread_([this] {
          std::vector<std::unique_ptr<char[]>> blocks(64);
          for (std::size_t i = 0; !done_.load(); ++i) {
            const std::size_t size = 8 + i % 300;
            auto& block = blocks[i % blocks.size()];
            block = std::make_unique<char[]>(size);
            std::memset(block.get(), 0x5a, size);
          }
        }) {}
  ~HeapChurn() {
    done_ = true;
    thread_.join();
  }
  HeapChurn(const HeapChurn&) = delete;
  HeapChurn& operator=(const HeapChurn&) = delete;

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace kestrano::base::testing
