// Filtered capture of a 1920 x 1080 screen with 30 windows in the desktop model, beside the floor:
// one plain copy of a 1920 x 1080 x 4 buffer. Compare the two times per iteration (the ratio is
// what matters; the absolute numbers depend on the machine).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "capture/capture.h"
#include "capture/monitors.h"
#include "win32/sim/desktop.h"

namespace {

namespace sim = kestrano::win32::sim;
using namespace kestrano::capture;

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

void BM_CaptureDisplayFiltered(benchmark::State& state) {
  set_up_desktop();
  const HMONITOR monitor = list_monitors().value().at(0).handle;
  const ApplicationFilter filter = create_application_filter("Secret*", "").value();
  for (auto _ : state) {
    auto frame = capture_display_filtered(monitor, filter);
    if (!frame.has_value() || !frame->has_value())
      state.SkipWithError("no frame");
    benchmark::DoNotOptimize(frame);
  }
  sim::reset();
}
BENCHMARK(BM_CaptureDisplayFiltered)->Unit(benchmark::kMillisecond);

void BM_Floor_CopyFrameBuffer(benchmark::State& state) {
  const std::size_t size = std::size_t{1920} * 1080 * 4;
  std::vector<std::uint8_t> source(size, 0x5A);
  for (auto _ : state) {
    std::vector<std::uint8_t> copy(size);
    std::memcpy(copy.data(), source.data(), size);
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Floor_CopyFrameBuffer)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
