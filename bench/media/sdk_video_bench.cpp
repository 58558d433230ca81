// 1920 x 1080 frames into LiveKit's SDK: the push of an I420 frame through the native video source
// into the SDK's video source (the source's copy, the hand-over by pointer, the SDK's own copy),
// the same after the ABGR to I420 conversion (one frame tick of a share), and the bare conversion
// as the reference of the same run. Frames per second are items_per_second; CPU per frame is the
// CPU time per iteration, of the whole process (the SDK works on threads of its own); the ratios
// are taken of those CPU times, pinned to two CPUs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "media/livekit/ffi_client.h"
#include "media/livekit/sdk_video_source.h"
#include "media/video_frame.h"
#include "media/video_source.h"
#include "support/ratio_main.h"

namespace kestrano::media {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

std::vector<std::uint8_t> test_picture() {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kWidth) * kHeight * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = static_cast<std::uint8_t>((i * 131) ^ (i >> 11));
  return pixels;
}

void convert(const std::vector<std::uint8_t>& pixels, I420Buffer& buffer) {
  abgr_to_i420(pixels.data(), kWidth * 4, buffer.data_y().data(), buffer.stride_y(),
               buffer.data_u().data(), buffer.stride_u(), buffer.data_v().data(), buffer.stride_v(),
               kWidth, kHeight);
}

// A native video source whose frames go to a video source of the SDK; nullptr when the SDK does
// not load.
struct SdkPipeline {
  NativeVideoSource source{{kWidth, kHeight}};
  std::shared_ptr<livekit::SdkVideoSource> video;

  static std::unique_ptr<SdkPipeline> create(benchmark::State& state) {
    auto ffi = livekit::FfiClient::load(KESTRANO_LIVEKIT_LIBRARY_DIR);
    if (!ffi) {
      state.SkipWithError(ffi.error().c_str());
      return nullptr;
    }
    auto pipeline = std::make_unique<SdkPipeline>();
    auto video = livekit::SdkVideoSource::create(*ffi, {kWidth, kHeight}, true);
    if (!video) {
      state.SkipWithError(video.error().c_str());
      return nullptr;
    }
    pipeline->video = std::move(video).value();
    pipeline->source.add_sink(
        [video = pipeline->video](const SourceFrame& frame) { video->capture(frame); });
    return pipeline;
  }
};

void BM_AbgrToI420(benchmark::State& state) {
  const auto pixels = test_picture();
  auto buffer = *I420Buffer::create(kWidth, kHeight);
  for (auto _ : state) {
    convert(pixels, *buffer);
    benchmark::DoNotOptimize(buffer->data_y().data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AbgrToI420)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PushIntoSdk(benchmark::State& state) {
  auto pipeline = SdkPipeline::create(state);
  if (!pipeline)
    return;
  auto buffer = *I420Buffer::create(kWidth, kHeight);
  convert(test_picture(), *buffer);
  for (auto _ : state)
    pipeline->source.capture_frame({buffer, 0, VideoRotation::Rotation0});
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PushIntoSdk)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ConvertAndPushIntoSdk(benchmark::State& state) {
  auto pipeline = SdkPipeline::create(state);
  if (!pipeline)
    return;
  const auto pixels = test_picture();
  auto buffer = *I420Buffer::create(kWidth, kHeight);
  for (auto _ : state) {
    convert(pixels, *buffer);
    pipeline->source.capture_frame({buffer, 0, VideoRotation::Rotation0});
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConvertAndPushIntoSdk)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrano::media

int main(int argc, char** argv) {
  using kestrano::bench::Ratio;
  return kestrano::bench::ratio_main(
      argc, argv,
      {Ratio("push into the SDK / conversion", {"BM_PushIntoSdk"}, {"BM_AbgrToI420"}).of_cpu_time(),
       Ratio("conversion and push / conversion", {"BM_ConvertAndPushIntoSdk"}, {"BM_AbgrToI420"})
           .of_cpu_time()},
      2);
}
