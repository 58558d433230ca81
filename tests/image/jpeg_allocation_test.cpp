// The JPEG encoder when an allocation fails while the output grows. This program replaces malloc
// (forwarding to the sanitizer's, or glibc's without one) so that a case can make one allocation
// of a given size fail, as a large picture on a machine short of memory would meet it; libjpeg
// allocates its output buffers and the encoder its own through it. A program of its own, so that
// no other test runs with the replaced allocator, and Linux only: a MinGW program's C runtime
// takes its allocations past any malloc of the program.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

#include "image/random_image.h"
#include "image/thumbnail_image.h"

namespace {

// The size of the one allocation that fails next (0: none), and how many failed.
std::atomic<std::size_t> g_fail_size{0};
std::atomic<int> g_failed{0};

}  // namespace

extern "C" {
void* __libc_malloc(std::size_t size);
// AddressSanitizer's allocator, when the program runs under it.
[[gnu::weak]] void* __interceptor_malloc(std::size_t size);

// Not instrumented: the loader calls it before the sanitizer's runtime has set itself up.
[[gnu::no_sanitize("address", "undefined")]] void* malloc(std::size_t size) {
  std::size_t fail = size;
  if (size != 0 && g_fail_size.load(std::memory_order_relaxed) == size &&
      g_fail_size.compare_exchange_strong(fail, 0)) {
    g_failed.fetch_add(1);
    errno = ENOMEM;
    return nullptr;
  }
  return __interceptor_malloc ? __interceptor_malloc(size) : __libc_malloc(size);
}
}

namespace kestrano::image {
namespace {

// The output starts at 4 KiB and doubles when full; a noisy picture of 128 x 128 at quality 90
// needs more than 16 KiB, so that each of these allocations is made once. Whichever fails, the
// encoder reports libjpeg's error, frees what it holds exactly once (a double free ends the
// process; a leak fails the program's end under the sanitizer), and the next picture is encoded
// as usual.
TEST(EncodeJpegAllocation, AFailedGrowthOfTheOutputIsAnErrorAndLeavesNothingBehind) {
  const RgbaImage noisy = random_image(128, 128, 7);
  const auto expected = encode_jpeg(noisy, 90);
  ASSERT_TRUE(expected) << expected.error();
  ASSERT_GT(expected->size(), 16u * 1024);

  for (const std::size_t size : {4096u, 8192u, 16384u}) {
    SCOPED_TRACE(size);
    g_failed.store(0);
    g_fail_size.store(size);
    const auto failed = encode_jpeg(noisy, 90);
    g_fail_size.store(0);
    ASSERT_EQ(g_failed.load(), 1) << "no allocation of that size was made";
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("Insufficient memory"), std::string::npos) << failed.error();

    const auto again = encode_jpeg(noisy, 90);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *expected);
  }
}

}  // namespace
}  // namespace kestrano::image
