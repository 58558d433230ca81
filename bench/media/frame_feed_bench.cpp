// The frame feed of a 1920 x 1080 frame against libyuv's bare ABGRToI420 on the same buffers. The
// feed adds the size comparison and the plane checks; the ratio of the two should stay at most
// 1.05. Both read the same image, which the frame tick keeps from one capture to the next.
#include <cstdint>
#include <random>

#include <benchmark/benchmark.h>
#include <libyuv/convert.h>

#include "media/frame_feed.h"
#include "support/ratio_main.h"

namespace {

using kestrano::image::RgbaImage;
using kestrano::media::I420Buffer;
using kestrano::media::VideoFrame;

const RgbaImage& screen_image() {
  static const RgbaImage image = [] {
    std::mt19937 rng(1);
    RgbaImage made(1920, 1080);
    for (auto& byte : made.pixels)
      byte = static_cast<std::uint8_t>(rng());
    return made;
  }();
  return image;
}

void BM_WriteFrameToFramebuffer(benchmark::State& state) {
  const RgbaImage& screen = screen_image();
  VideoFrame frame{*I420Buffer::create(1920, 1080), 0, {}};
  for (auto _ : state) {
    kestrano::media::write_frame_to_framebuffer(frame, screen);
    benchmark::ClobberMemory();
  }
}

void BM_LibyuvAbgrToI420(benchmark::State& state) {
  const RgbaImage& screen = screen_image();
  VideoFrame frame{*I420Buffer::create(1920, 1080), 0, {}};
  I420Buffer& b = *frame.buffer;
  for (auto _ : state) {
    libyuv::ABGRToI420(screen.pixels.data(), 1920 * 4, b.data_y().data(), b.stride_y(),
                       b.data_u().data(), b.stride_u(), b.data_v().data(), b.stride_v(), 1920,
                       1080);
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_WriteFrameToFramebuffer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibyuvAbgrToI420)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  using kestrano::bench::Ratio;
  return kestrano::bench::ratio_main(
      argc, argv,
      {Ratio("frame feed / ABGRToI420", {"BM_WriteFrameToFramebuffer"}, {"BM_LibyuvAbgrToI420"})
           .at_most(1.05)
           .of_cpu_time()});
}
