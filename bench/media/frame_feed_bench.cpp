// The frame feed of a 1920 x 1080 frame against libyuv's bare ABGRToI420 on the same buffers. The
// feed adds the size comparison, the plane checks and the consumption of the image; the ratio of
// the two should stay at most 1.05.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <libyuv/convert.h>

#include "media/frame_feed.h"

namespace {

using kestrano::image::RgbaImage;
using kestrano::media::I420Buffer;
using kestrano::media::VideoFrame;

RgbaImage screen_image() {
  std::mt19937 rng(1);
  RgbaImage image(1920, 1080);
  for (auto& byte : image.pixels)
    byte = static_cast<std::uint8_t>(rng());
  return image;
}

// Both benchmarks convert a fresh copy of the same screen into the same planes; the copy is made
// with the timer paused. The feed consumes (and so frees) its image inside the timed part, as it
// does in the frame tick; the bare conversion frees its copy with the timer paused.
void BM_WriteFrameToFramebuffer(benchmark::State& state) {
  const RgbaImage screen = screen_image();
  VideoFrame frame{*I420Buffer::create(1920, 1080), 0, {}};
  for (auto _ : state) {
    state.PauseTiming();
    RgbaImage image = screen;
    state.ResumeTiming();
    kestrano::media::write_frame_to_framebuffer(frame, std::move(image));
    benchmark::ClobberMemory();
  }
}

void BM_LibyuvAbgrToI420(benchmark::State& state) {
  const RgbaImage screen = screen_image();
  VideoFrame frame{*I420Buffer::create(1920, 1080), 0, {}};
  I420Buffer& b = *frame.buffer;
  for (auto _ : state) {
    state.PauseTiming();
    auto image = std::make_unique<RgbaImage>(screen);
    state.ResumeTiming();
    libyuv::ABGRToI420(image->pixels.data(), 1920 * 4, b.data_y().data(), b.stride_y(),
                       b.data_u().data(), b.stride_u(), b.data_v().data(), b.stride_v(), 1920,
                       1080);
    benchmark::ClobberMemory();
    state.PauseTiming();
    image.reset();
    state.ResumeTiming();
  }
}

// The fastest repetition is the least disturbed by other load on the machine; compare those (run
// with --benchmark_repetitions=N --benchmark_enable_random_interleaving=true).
double fastest(const std::vector<double>& times) {
  return *std::min_element(times.begin(), times.end());
}

BENCHMARK(BM_WriteFrameToFramebuffer)
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", fastest);
BENCHMARK(BM_LibyuvAbgrToI420)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);

}  // namespace

BENCHMARK_MAIN();
