// Capture of a 1920 x 1080 screen with 30 windows in the desktop model, and the project's own pixel
// passes of a filtered capture timed on their own, beside the floor: one copy of the 8 MB frame
// plus one pass over it.
//
// The model composes its screen once (it keeps the composition while the desktop does not change)
// and copies it by rows, so the whole capture measures little of the model. The passes run on one
// reused frame buffer, so no fresh 8 MB allocation faults in on each iteration: each iteration
// copies the frame as GetDIBits delivers it (BGRA, alpha 0), turns it into opaque RGBA and paints
// the hidden area white, exactly as capture_display_filtered does. The ratios of the medians are
// printed at the end; the goal for the passes is at most 2 times the floor.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "capture/capture.h"
#include "capture/cover_regions.h"
#include "capture/monitors.h"
#include "image/image.h"
#include "support/ratio_main.h"
#include "win32/sim/desktop.h"

namespace {

namespace sim = kestrano::win32::sim;
using namespace kestrano::capture;
using kestrano::image::RgbaImage;

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;

void set_up_desktop() {
  sim::reset();
  sim::WindowSpec desktop;
  desktop.class_name = u"Progman";
  desktop.title = u"Program Manager";
  desktop.rect = {0, 0, 1920, 1080};
  desktop.color = 0xFF3A6EA5;
  sim::add_window(desktop);
  // 30 overlapping windows: every third one blocked, every fifth one untitled.
  for (int i = 0; i < 30; ++i) {
    sim::WindowSpec spec;
    spec.title =
        i % 5 == 0 ? u""
                   : (i % 3 == 0 ? u"Secret " : u"Editor ") + std::u16string(1, char16_t(u'A' + i));
    const LONG x = (i * 173) % 1500;
    const LONG y = (i * 97) % 800;
    spec.rect = {x, y, x + 300 + (i * 31) % 200, y + 200 + (i * 17) % 150};
    spec.color = 0xFF000000u | (0x102030u * static_cast<std::uint32_t>(i + 1));
    sim::add_window(spec);
  }
}

ApplicationFilter bench_filter() {
  return create_application_filter("Secret*", "").value();
}

void BM_CaptureDisplayFiltered(benchmark::State& state) {
  set_up_desktop();
  const HMONITOR monitor = list_monitors().value().at(0).handle;
  const ApplicationFilter filter = bench_filter();
  for (auto _ : state) {
    auto frame = capture_display_filtered(monitor, filter);
    if (!frame.has_value() || !frame->has_value())
      state.SkipWithError("no frame");
    benchmark::DoNotOptimize(frame);
  }
  sim::reset();
}
BENCHMARK(BM_CaptureDisplayFiltered)->Unit(benchmark::kMillisecond);

// The frame as GetDIBits hands it over: the screen's BGRA pixels with alpha 0.
std::vector<std::uint8_t> screen_bgra() {
  std::vector<std::uint8_t> bytes(std::size_t{kWidth} * kHeight * 4);
  const sim::Image screen = sim::read_screen(RECT{0, 0, kWidth, kHeight});
  for (std::size_t i = 0; i < screen.pixels.size(); ++i) {
    const std::uint32_t bgr = screen.pixels[i] & 0x00FFFFFF;
    std::memcpy(&bytes[i * 4], &bgr, 4);
  }
  return bytes;
}

void BM_ProjectPasses(benchmark::State& state) {
  set_up_desktop();
  {
    const std::vector<std::uint8_t> source = screen_bgra();
    const RECT area{0, 0, kWidth, kHeight};
    const kestrano::win32::WinRegion shown =
        allowed_windows_region(bench_filter(), kestrano::base::Generation::Current).value();
    RgbaImage frame(kWidth, kHeight);
    for (auto _ : state) {
      std::memcpy(frame.pixels.data(), source.data(), source.size());
      kestrano::image::bgra_to_rgba(frame, true);
      if (!paint_hidden_white(frame, area, shown))
        state.SkipWithError("region failed");
      benchmark::DoNotOptimize(frame.pixels.data());
      benchmark::ClobberMemory();
    }
  }  // the region is released before the desktop is reset
  sim::reset();
}
BENCHMARK(BM_ProjectPasses)->Unit(benchmark::kMillisecond);

// One copy of the frame and one pass over it (alpha set to 255, as 32-bit words).
void BM_Floor_CopyAndOnePass(benchmark::State& state) {
  const std::size_t size = std::size_t{kWidth} * kHeight * 4;
  const std::vector<std::uint8_t> source(size, 0x5A);
  std::vector<std::uint8_t> frame(size);
  for (auto _ : state) {
    std::memcpy(frame.data(), source.data(), size);
    std::uint8_t* p = frame.data();
    for (std::size_t i = 0; i < size; i += 4) {
      std::uint32_t v;
      std::memcpy(&v, p + i, 4);
      v |= 0xFF000000u;
      std::memcpy(p + i, &v, 4);
    }
    benchmark::DoNotOptimize(frame.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Floor_CopyAndOnePass)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  using kestrano::bench::Ratio;
  return kestrano::bench::ratio_main(
      argc, argv,
      {Ratio("project passes / floor", {"BM_ProjectPasses"}, {"BM_Floor_CopyAndOnePass"})
           .at_most(2.0)
           .of_cpu_time(),
       Ratio("whole filtered capture on the model / floor", {"BM_CaptureDisplayFiltered"},
             {"BM_Floor_CopyAndOnePass"})
           .of_cpu_time()});
}
