// One redraw tick of the marker with a 200-point stroke on a 1920 x 1080 overlay (clear the
// damage, stroke and fill the whole mark, present the canvas), beside a plain copy of the canvas,
// the least any present costs. The tick period is 66 ms.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "osd/state.h"
#include "support/ratio_main.h"
#include "win32/sim/desktop.h"

namespace {

using namespace kestrano::osd;

struct Scene {
  Scene() {
    kestrano::win32::sim::reset();
    state.set_overlay(create_overlay_window({}));
    auto [use, token] = make_use_tool_message(ToolConfig{}, ToolKind::Marker);
    state.handle(std::move(use));
    // A wavy stroke of 200 points across the screen.
    for (int i = 0; i < 200; ++i) {
      const int x = 100 + i * 8;
      const int y = 540 + static_cast<int>(std::lround(200 * std::sin(i * 0.1)));
      state.handle_event(i == 0 ? WindowEvent{MouseDown{false, x, y}}
                                : WindowEvent{MouseMove{x, y}});
    }
    state.handle_input(ToolTick{});
  }
  OsdState state;
};

void BM_MarkerRedrawTick(benchmark::State& bench) {
  Scene scene;
  for (auto _ : bench) {
    // The damage of the newest segment, as a stroke in progress gives it each tick.
    scene.state.add_damage(Rect{1665, 1727, 440, 520});
    scene.state.handle_input(ToolTick{});
  }
  scene.state.handle_input(ToolRelease{});
}
BENCHMARK(BM_MarkerRedrawTick)->Unit(benchmark::kMillisecond);

// The overlay's own share of a tick: the clear and the stroke's rasterisation, without the present
// (whose cost on Linux is the desktop model's copy into the layered window).
void BM_MarkerDrawWithoutPresent(benchmark::State& bench) {
  Scene scene;
  auto overlay = lock_overlay(scene.state.overlay());
  for (auto _ : bench) {
    overlay->painter().clear(Rect{1665, 1727, 440, 520});
    scene.state.tools().front()->draw(true, overlay->painter().canvas(), std::nullopt);
  }
}
BENCHMARK(BM_MarkerDrawWithoutPresent)->Unit(benchmark::kMillisecond);

void BM_CanvasCopyFloor(benchmark::State& bench) {
  const std::vector<std::uint8_t> canvas(1920u * 1080u * 4u, 1);
  std::vector<std::uint8_t> copy(canvas.size());
  for (auto _ : bench) {
    std::memcpy(copy.data(), canvas.data(), canvas.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CanvasCopyFloor)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  using kestrano::bench::Ratio;
  return kestrano::bench::ratio_main(
      argc, argv,
      {Ratio("redraw tick / canvas copy", {"BM_MarkerRedrawTick"}, {"BM_CanvasCopyFloor"})
           .of_cpu_time(),
       Ratio("draw without present / canvas copy", {"BM_MarkerDrawWithoutPresent"},
             {"BM_CanvasCopyFloor"})
           .of_cpu_time()});
}
