// The share list of a desktop with 2 screens and 20 windows on the desktop model, per call, beside
// the AVIF encodes alone of the same pictures (2 previews and 20 icons): the ratio shows what the
// gathering (enumeration, icon drawing, screen capture and resampling) adds to the encoding.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "capture/capture.h"
#include "capture/monitors.h"
#include "image/avif.h"
#include "share/preview.h"
#include "share/share_info.h"
#include "share/share_windows.h"
#include "win32/sim/desktop.h"

namespace {

namespace sim = kestrano::win32::sim;
using namespace kestrano;

HICON make_test_icon(int index) {
  sim::Image color{32, 32, std::vector<std::uint32_t>(32 * 32)};
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x)
      color.pixels[y * 32 + x] = 0xFF000000u | std::uint32_t(x * 8) << 16 |
                                 std::uint32_t(y * 8) << 8 | std::uint32_t(index * 12);
  return sim::make_icon(color, std::vector<bool>(32 * 32, false));
}

void set_up_desktop() {
  sim::reset({{u"\\\\.\\DISPLAY1", {0, 0, 1920, 1080}, true},
              {u"\\\\.\\DISPLAY2", {1920, 0, 3840, 1080}, false}});
  for (int i = 0; i < 20; ++i) {
    sim::WindowSpec spec;
    spec.title = u"Window " + std::u16string(1, static_cast<char16_t>(u'A' + i));
    spec.rect = RECT{40 * i, 30 * i, 40 * i + 800, 30 * i + 600};
    spec.color = 0xFF000000u | std::uint32_t(i * 0x0B0D0F);
    const HWND hwnd = sim::add_window(spec);
    sim::set_class_icons(hwnd, make_test_icon(i), nullptr);
  }
}

void BM_GatherShareInfo(benchmark::State& state) {
  set_up_desktop();
  const capture::ApplicationFilter filter = capture::create_application_filter("", "").value();
  for (auto _ : state) {
    auto info = share::gather_share_info(filter, nullptr);
    benchmark::DoNotOptimize(info);
  }
  sim::reset();
}

void BM_AvifEncodesOnly(benchmark::State& state) {
  set_up_desktop();
  const capture::ApplicationFilter filter = capture::create_application_filter("", "").value();
  std::vector<image::RgbaImage> pictures;
  const std::vector<capture::MonitorInfo> monitors = capture::list_monitors().value();
  for (const capture::MonitorInfo& monitor : monitors) {
    auto frame = capture::capture_display(monitor.handle).value();
    image::RgbaImage image(frame.image.width, frame.image.height);
    image.pixels = std::move(frame.image.pixels);
    pictures.push_back(share::fit_preview(std::move(image)));
  }
  for (const auto& window : share::gather_shareable_windows(filter, nullptr).windows)
    pictures.push_back(window->icon());
  for (auto _ : state) {
    for (const auto& picture : pictures) {
      auto bytes = image::encode_avif(picture);
      benchmark::DoNotOptimize(bytes);
    }
  }
  sim::reset();
}

BENCHMARK(BM_GatherShareInfo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AvifEncodesOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
