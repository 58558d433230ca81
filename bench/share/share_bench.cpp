// The share list of a desktop with 2 screens and 20 windows on the desktop model, against what it
// cannot go below: its captures (monitor list, screen captures, window list with icons) plus its
// longest single encode. The goal is gather_share_info at most 1.5 times that. Beside it, the 150
// ms frame tick's capture of the primary screen alone and while share lists are built without pause
// on another thread, which is how the tick fares when the session builds a list off its lock.
// The ratios are printed at the end; the program runs pinned to two CPUs, for the cost on 2 cores.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture.h"
#include "capture/monitors.h"
#include "image/avif.h"
#include "share/preview.h"
#include "share/share_info.h"
#include "share/share_windows.h"
#include "support/ratio_main.h"
#include "win32/sim/desktop.h"

namespace {

namespace sim = kestrano::win32::sim;
using namespace kestrano::capture;
using namespace kestrano::share;
using kestrano::image::encode_avif;
using Clock = std::chrono::steady_clock;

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

ApplicationFilter no_filter() {
  return create_application_filter("", "").value();
}

void BM_GatherShareInfo(benchmark::State& state) {
  set_up_desktop();
  const ApplicationFilter filter = no_filter();
  for (auto _ : state) {
    auto info = gather_share_info(filter, nullptr);
    benchmark::DoNotOptimize(info);
  }
  sim::reset();
}

// The list's work that needs the desktop: what gather_share_info does before its encodes.
void BM_Captures(benchmark::State& state) {
  set_up_desktop();
  const ApplicationFilter filter = no_filter();
  for (auto _ : state) {
    const std::vector<MonitorInfo> monitors = list_monitors().value();
    for (const MonitorInfo& monitor : monitors) {
      auto frame = capture_display(monitor.handle);
      benchmark::DoNotOptimize(frame);
    }
    auto windows = gather_shareable_windows(filter, nullptr);
    benchmark::DoNotOptimize(windows);
  }
  sim::reset();
}

// The pictures of the list as the encodes get them: the screens' frames and the windows' icons.
struct Pictures {
  std::vector<kestrano::image::RgbaImage> frames;
  std::vector<kestrano::image::RgbaImage> icons;
};

Pictures pictures() {
  Pictures out;
  const std::vector<MonitorInfo> monitors = list_monitors().value();
  for (const MonitorInfo& monitor : monitors)
    out.frames.push_back(capture_display(monitor.handle).value().image);
  const ShareableWindows windows = gather_shareable_windows(no_filter(), nullptr);
  for (const auto& window : windows.windows)
    out.icons.push_back(window->icon());
  return out;
}

// Each encode of the list (a preview's fitting included) one after the other; the iteration's
// time is that of the longest one.
void BM_LongestEncode(benchmark::State& state) {
  set_up_desktop();
  const Pictures p = pictures();
  for (auto _ : state) {
    Clock::duration longest{};
    auto timed = [&](auto&& encode) {
      const auto start = Clock::now();
      auto bytes = encode();
      longest = std::max(longest, Clock::now() - start);
      benchmark::DoNotOptimize(bytes);
    };
    for (const auto& frame : p.frames)
      timed([&] { return encode_avif(fit_preview(frame)); });
    for (const auto& icon : p.icons)
      timed([&] { return encode_avif(icon); });
    state.SetIterationTime(std::chrono::duration<double>(longest).count());
  }
  sim::reset();
}

// All encodes of the list one after the other, as the list was built before its encodes ran in
// parallel: the work the pool spreads.
void BM_AllEncodesSerial(benchmark::State& state) {
  set_up_desktop();
  const Pictures p = pictures();
  for (auto _ : state) {
    for (const auto& frame : p.frames)
      benchmark::DoNotOptimize(encode_avif(fit_preview(frame)));
    for (const auto& icon : p.icons)
      benchmark::DoNotOptimize(encode_avif(icon));
  }
  sim::reset();
}

// The frame tick's capture of the primary screen.
void tick_captures(benchmark::State& state, HMONITOR primary) {
  for (auto _ : state) {
    auto frame = capture_display(primary);
    benchmark::DoNotOptimize(frame);
  }
}

void BM_TickCapture(benchmark::State& state) {
  set_up_desktop();
  tick_captures(state, list_monitors().value().at(0).handle);
  sim::reset();
}

void BM_TickCaptureWhileListsAreBuilt(benchmark::State& state) {
  set_up_desktop();
  const HMONITOR primary = list_monitors().value().at(0).handle;
  std::atomic<bool> stop{false};
  std::thread lists([&] {
    const ApplicationFilter filter = no_filter();
    while (!stop.load())
      benchmark::DoNotOptimize(gather_share_info(filter, nullptr));
  });
  tick_captures(state, primary);
  stop = true;
  lists.join();
  sim::reset();
}

BENCHMARK(BM_GatherShareInfo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Captures)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongestEncode)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllEncodesSerial)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TickCapture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TickCaptureWhileListsAreBuilt)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Two CPUs: the last benchmark builds share lists on a second thread beside the tick's capture.
  using kestrano::bench::Ratio;
  return kestrano::bench::ratio_main(
      argc, argv,
      {Ratio("gather_share_info / (captures + longest encode)", {"BM_GatherShareInfo"},
             {"BM_Captures", "BM_LongestEncode"})
           .at_most(1.5),
       Ratio("(captures + all encodes one after the other) / gather_share_info",
             {"BM_Captures", "BM_AllEncodesSerial"}, {"BM_GatherShareInfo"}),
       Ratio("tick capture while lists are built / alone", {"BM_TickCaptureWhileListsAreBuilt"},
             {"BM_TickCapture"})},
      2);
}
