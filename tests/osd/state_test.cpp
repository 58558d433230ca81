// The overlay state with its tools, sprites, damage and redraw, driven directly on the test thread
// against the desktop model: what reaches the screen is read back from the overlay window.
#include <gtest/gtest.h>

#include "base/fatal.h"
#include "base/log.h"
#include "osd/state.h"
#include "osd/viewer_pointer.h"
#include "osd_test_util.h"

namespace kestrano::osd {
namespace {

using namespace std::chrono_literals;
using namespace kestrano::osd::testing;
using ::testing::ExitedWithCode;

class OverlayState : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::reset();
    state_.emplace(Generation::Current, [this] { return now_; });
    state_->set_overlay(create_overlay_window({}));
    hwnd_ = lock_overlay(state_->overlay())->hwnd();
  }
  void TearDown() override {
    sim::set_call_hook({});
    state_.reset();
    EXPECT_EQ(sim::object_counts().windows, 0);
    EXPECT_EQ(sim::object_counts().classes, 0);
    EXPECT_EQ(sim::object_counts().timers, 0);
  }

  // One command as the overlay thread handles it, followed by the redraw-timer step.
  void handle(OsdMessage message) {
    state_->handle(std::move(message));
    state_->redraw_timer_step();
  }
  void event(WindowEvent e) { handle(window_event_message(e)); }
  void tick() { event(TimerEvent{}); }
  std::weak_ptr<ToolToken> use(ToolKind kind, const ToolConfig& config) {
    auto [message, token] = make_use_tool_message(config, kind);
    handle(std::move(message));
    return token;
  }
  void drag(std::initializer_list<std::pair<int, int>> points) {
    auto it = points.begin();
    event(MouseDown{false, it->first, it->second});
    for (++it; it != points.end(); ++it)
      event(MouseMove{it->first, it->second});
    event(MouseUp{false});
  }
  std::uint32_t at(int x, int y) { return presented(hwnd_, x, y); }

  Instant now_ = Instant{} + 1000h;
  std::optional<OsdState> state_;
  HWND hwnd_ = nullptr;
};

TEST_F(OverlayState, CanvasClearAndFilledImages) {
  WindowPainter& painter = lock_overlay(state_->overlay())->painter();
  Canvas& canvas = painter.canvas();
  ASSERT_EQ(canvas.width, 1920u);
  ASSERT_EQ(canvas.height, 1080u);
  auto value = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = canvas.pixel(x, y);
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
  };
  EXPECT_EQ(value(0, 0), 0u);  // a new canvas is all zero
  // A rectangle that starts left of and above the canvas clears from the canvas edge.
  painter.clear(Rect{-5, 10, -5, 4});
  EXPECT_EQ(value(0, 0), kCleared);
  EXPECT_EQ(value(9, 3), kCleared);
  EXPECT_EQ(value(10, 3), 0u);
  EXPECT_EQ(value(9, 4), 0u);
  // Beyond the canvas nothing is cleared; across the right edge it is cut.
  painter.clear(Rect{1921, 1930, 0, 10});
  painter.clear(Rect{1915, 1930, 1000, 1001});
  EXPECT_EQ(value(1914, 1000), 0u);
  EXPECT_EQ(value(1915, 1000), kCleared);
  EXPECT_EQ(value(1919, 1000), kCleared);
  painter.clear();
  EXPECT_EQ(value(1919, 1079), kCleared);

  const image::RgbaImage image = new_filled_image(2.5, 1.4, {1.0, 0.5, 0.0});
  ASSERT_EQ(image.width, 3u);
  ASSERT_EQ(image.height, 1u);
  EXPECT_EQ(image.pixels,
            (std::vector<std::uint8_t>{255, 128, 0, 255, 255, 128, 0, 255, 255, 128, 0, 255}));
  EXPECT_EQ(new_filled_image(-3, 2, {1, 1, 1}).width, 0u);
}

TEST_F(OverlayState, DamageMerging) {
  EXPECT_FALSE(state_->damage());
  state_->add_damage(Rect{5, 5, 0, 10});  // without area, but kept as the first damage
  EXPECT_EQ(state_->damage(), (Rect{5, 5, 0, 10}));
  state_->add_damage(Rect{7, 7, 0, 0});  // both without area: nothing pending any more
  EXPECT_FALSE(state_->damage());
  state_->add_damage(Rect{0, 10, 0, 10});
  state_->add_damage(Rect{20, 30, 5, 15});
  EXPECT_EQ(state_->damage(), (Rect{0, 30, 0, 15}));
}

TEST_F(OverlayState, MarkerStrokeReachesTheScreenInColourOpacityAndWidth) {
  const ToolConfig config;  // 20 points: 26.67 pixels wide
  use(ToolKind::Marker, config);
  // The tool took the mouse and shows a disc cursor of the stroke's width.
  EXPECT_FALSE(click_through(hwnd_));
  EXPECT_EQ(sim::capture_window(), hwnd_);
  EXPECT_EQ(sim::focus_window(), hwnd_);
  const auto cursor = sim::current_cursor();
  EXPECT_EQ(cursor.image.width, 27);
  EXPECT_EQ(cursor.hotspot.x, 13);
  EXPECT_EQ(cursor.hotspot.y, 13);
  EXPECT_EQ(cursor.image.at(13, 13), 0xFFABDE57u);  // (171, 222, 87), opaque
  EXPECT_EQ(cursor.image.at(0, 0) >> 24, 0u);
  EXPECT_EQ(at(500, 500), kCleared);                      // activation presents a cleared canvas
  EXPECT_EQ(state_->damage(), (Rect{0, 1920, 0, 1080}));  // and has it all painted again
  tick();

  // A press adds a point and no damage; the move damages the segment grown by the full width.
  event(MouseDown{false, 100, 100});
  EXPECT_FALSE(state_->damage());
  event(MouseMove{200, 100});
  EXPECT_EQ(state_->damage(), (Rect{73, 227, 73, 127}));
  event(MouseUp{false});
  tick();
  EXPECT_FALSE(state_->damage());
  const std::uint32_t full = premultiplied(config.rgb, config.opacity);
  EXPECT_EQ(at(150, 100), full);
  EXPECT_EQ(at(150, 87), full);  // rows 87 to 112 lie wholly inside the 26.67 pixel stroke
  EXPECT_EQ(at(150, 112), full);
  EXPECT_EQ(at(150, 85), kCleared);
  EXPECT_EQ(at(150, 114), kCleared);
  EXPECT_EQ(at(200 + 12, 100), full);  // round cap
  EXPECT_EQ(at(200 + 15, 100), kCleared);
  // Moving with the button up draws nothing.
  event(MouseMove{300, 300});
  EXPECT_FALSE(state_->damage());
}

TEST_F(OverlayState, MarksFadeOverTheConfiguredTimes) {
  ToolConfig config;
  config.display_duration = 5s;
  config.fade_duration = 1s;
  config.opacity = 0.8;
  config.rgb = {1.0, 0.0, 0.0};
  auto token = use(ToolKind::Marker, config);
  drag({{100, 100}, {300, 100}});
  const Instant released = now_;
  struct Step {
    std::chrono::milliseconds after_release;
    double opacity;
  };
  for (const Step& step : {Step{100ms, 0.8}, Step{4999ms, 0.8}, Step{5500ms, 0.4},
                           Step{5750ms, 0.2}, Step{6000ms, 0.0}}) {
    now_ = released + step.after_release;
    tick();
    EXPECT_EQ(at(200, 100), step.opacity > 0 ? premultiplied(config.rgb, step.opacity) : kCleared)
        << step.after_release.count() << " ms after the release";
  }
  // Still the active tool: drawing again starts afresh at full opacity.
  EXPECT_FALSE(token.expired());
  drag({{100, 200}, {300, 200}});
  tick();
  EXPECT_EQ(at(200, 200), premultiplied(config.rgb, 0.8));
  EXPECT_EQ(at(200, 100), kCleared);
}

TEST_F(OverlayState, DrawingAgainBringsFadingMarksBack) {
  ToolConfig config;
  config.display_duration = 0s;
  config.fade_duration = 1s;
  use(ToolKind::Marker, config);
  drag({{100, 100}, {300, 100}});
  now_ += 500ms;
  tick();
  EXPECT_EQ(at(200, 100), premultiplied(config.rgb, config.opacity / 2));
  event(MouseDown{false, 100, 300});
  event(MouseMove{300, 300});
  tick();
  EXPECT_EQ(at(200, 100), premultiplied(config.rgb, config.opacity));
  EXPECT_EQ(at(200, 300), premultiplied(config.rgb, config.opacity));
  // The fade is scheduled again on release.
  event(MouseUp{false});
  now_ += 1s;
  tick();
  EXPECT_EQ(at(200, 100), kCleared);
}

TEST_F(OverlayState, StopRules) {
  // Escape, a right-button release and the consultant's stop each end the tool's use; a right
  // press does nothing.
  const WindowEvent stops[] = {Escape{}, MouseUp{
                                             true,
                                         }};
  for (int round = 0; round < 3; ++round) {
    ToolConfig config;  // no display time: marks stay until the stop, then fade over 2 s
    auto token = use(ToolKind::Marker, config);
    event(MouseDown{true, 10, 10});
    EXPECT_FALSE(click_through(hwnd_));
    event(MouseDown{false, 100, 100 + round * 100});
    event(MouseMove{300, 100 + round * 100});
    now_ += 100s;
    tick();
    EXPECT_EQ(at(200, 100 + round * 100), premultiplied(config.rgb, config.opacity));
    // Stopped while the left button is still down: everything starts fading at once.
    if (round < 2)
      event(stops[round]);
    else
      handle(StopHighlighter{});
    EXPECT_TRUE(click_through(hwnd_)) << round;
    EXPECT_EQ(sim::capture_window(), nullptr);
    // No further input reaches the stopped tool.
    event(MouseMove{300, 500});
    now_ += 1s;
    tick();
    EXPECT_EQ(at(200, 100 + round * 100), premultiplied(config.rgb, config.opacity / 2));
    EXPECT_EQ(at(300, 450), kCleared);
    now_ += 1s;
    tick();  // faded: cleared and dropped in this tick
    EXPECT_EQ(at(200, 100 + round * 100), kCleared);
    EXPECT_TRUE(token.expired());
    EXPECT_TRUE(state_->tools().empty());
    // Nothing shown and no damage left: the timer is gone and the left-button flag cleared.
    EXPECT_EQ(sim::object_counts().timers, 0);
    EXPECT_FALSE(state_->left_button());
  }
  // A stop without an active tool does nothing: no window call, no damage, no timer.
  int calls = 0;
  sim::set_call_hook([&](std::string_view) { ++calls; });
  handle(StopHighlighter{});
  event(Escape{});
  event(MouseUp{true});
  sim::set_call_hook({});
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(state_->damage());
  EXPECT_TRUE(click_through(hwnd_));
  EXPECT_EQ(sim::object_counts().timers, 0);
}

TEST_F(OverlayState, ZeroFadeVanishesAtTheFadeStart) {
  ToolConfig config;
  config.display_duration = 1s;
  config.fade_duration = 0s;
  use(ToolKind::Marker, config);
  drag({{100, 100}, {300, 100}});
  now_ += 999ms;
  tick();
  EXPECT_EQ(at(200, 100), premultiplied(config.rgb, config.opacity));
  now_ += 1ms;
  tick();
  EXPECT_EQ(at(200, 100), kCleared);
}

// Display and fade times as long as the duration type allows (the session features cap
// "displayMs" and "fadeMs" there): the fade's start and end saturate instead of overflowing, so
// the marks stay instead of vanishing at once.
TEST_F(OverlayState, TheLongestDisplayAndFadeTimesKeepTheMarks) {
  struct Case {
    std::optional<Duration> display;
    Duration fade;
  };
  const Case cases[] = {
      {Duration::max(), 1s}, {5s, Duration::max()}, {Duration::max(), Duration::max()}};
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(row);
    ToolConfig config;
    config.display_duration = c.display;
    config.fade_duration = c.fade;
    auto token = use(ToolKind::Marker, config);
    const int y = 100 + 100 * row++;
    drag({{100, y}, {300, y}});
    for (std::chrono::milliseconds later : {1ms, 10000ms, 864000000ms}) {  // up to ten days
      now_ += later;
      tick();
      EXPECT_EQ(at(200, y), premultiplied(config.rgb, config.opacity)) << later.count() << " ms";
    }
    handle(StopHighlighter{});
    tick();
  }
}

TEST_F(OverlayState, RectangleTool) {
  ToolConfig config;
  config.rgb = {0, 0, 1};
  use(ToolKind::Rectangle, config);
  const auto cursor = sim::current_cursor();
  EXPECT_EQ(cursor.image.width, 13);
  EXPECT_EQ(cursor.image.height, 13);
  EXPECT_EQ(cursor.image.at(0, 0), 0xFF0000FFu);
  EXPECT_EQ(cursor.hotspot.x, 6);
  tick();  // the activation's repaint

  event(MouseDown{false, 100, 100});
  event(MouseMove{50, 80});
  const auto& tool = *state_->tools().front();
  ASSERT_EQ(tool.strokes().size(), 1u);
  EXPECT_EQ(tool.strokes()[0], (Polyline{{100, 100}, {50, 100}, {50, 80}, {100, 80}, {100, 100}}));
  // The damage covers the old (a point) and the new rectangle grown by the full width.
  EXPECT_EQ(state_->damage(), (Rect{50 - 27, 100 + 27, 80 - 27, 100 + 27}));
  event(MouseMove{300, 300});
  event(MouseUp{false});
  tick();
  const std::uint32_t full = premultiplied(config.rgb, config.opacity);
  EXPECT_EQ(at(200, 100), full);      // top edge
  EXPECT_EQ(at(300, 200), full);      // right edge
  EXPECT_EQ(at(200, 200), kCleared);  // the inside stays empty
  EXPECT_EQ(at(75, 80), kCleared);    // the earlier extent was erased
  // The next press starts a new rectangle; the first one stays.
  drag({{500, 500}, {600, 600}});
  tick();
  EXPECT_EQ(at(200, 100), full);
  EXPECT_EQ(at(550, 500), full);
}

TEST_F(OverlayState, SwitchingToolsStopsTheMarkerWhichFades) {
  ToolConfig config;
  auto marker = use(ToolKind::Marker, config);
  drag({{100, 100}, {300, 100}});
  auto rectangle = use(ToolKind::Rectangle, config);
  ASSERT_EQ(state_->tools().size(), 2u);
  EXPECT_FALSE(state_->tools()[0]->is_active());
  EXPECT_TRUE(state_->tools()[1]->is_active());
  EXPECT_FALSE(click_through(hwnd_));
  drag({{100, 500}, {200, 600}});
  EXPECT_EQ(state_->tools()[0]->strokes().size(), 2u);  // the marker got no more input
  now_ += 2s;
  tick();
  EXPECT_TRUE(marker.expired());
  EXPECT_FALSE(rectangle.expired());
  EXPECT_EQ(at(200, 100), kCleared);
  EXPECT_EQ(at(150, 500), premultiplied(config.rgb, config.opacity));
}

TEST_F(OverlayState, UsingAToolKeepsWhatIsStillShown) {
  // Marks that stay 5 s after their release, then fade over 1 s, and a pointer sprite.
  ToolConfig config;
  config.display_duration = 5s;
  config.fade_duration = 1s;
  use(ToolKind::Marker, config);
  drag({{100, 100}, {300, 100}});
  const Instant released = now_;
  ViewerPointerFrames frames;
  std::optional<ViewerPointerFrame> frame;
  for (int i = 0; i < 7; ++i)
    frame = frames.next();  // an opaque disc around (93, 93)
  handle(ShowPointer{1, 600, 600, frame->image});
  tick();
  const std::uint32_t full = premultiplied(config.rgb, config.opacity);
  const std::uint32_t light_blue = 0xFF97C7D7;
  ASSERT_EQ(at(200, 100), full);
  ASSERT_EQ(at(693, 693), light_blue);
  // The switch clears the canvas to take the mouse; the next tick paints both again.
  use(ToolKind::Rectangle, config);
  for (auto after : {66ms, 1000ms, 4000ms}) {
    now_ = released + after;
    tick();
    EXPECT_EQ(at(200, 100), full) << after.count();
    EXPECT_EQ(at(693, 693), light_blue) << after.count();
  }
  handle(HidePointer{1});
  handle(StopHighlighter{});
}

TEST_F(OverlayState, TinyAndNegativeWidthsKeepWorking) {
  int y = 100;
  for (double width : {0.3, 0.0, -5.0}) {
    ToolConfig config;
    config.line_width = width;
    for (ToolKind kind : {ToolKind::Marker, ToolKind::Rectangle}) {
      use(kind, config);
      // A cursor the system can show: one pixel in the tool's colour.
      EXPECT_EQ(sim::current_cursor().image.width, 1) << width;
      EXPECT_EQ(sim::current_cursor().image.at(0, 0), 0xFFABDE57u);
      drag({{100, y}, {300, y}});
      tick();
      const std::uint32_t pixel = at(200, y);
      if (width > 0) {
        EXPECT_NE(pixel, kCleared);  // a hairline
        EXPECT_LT(pixel >> 24, 166u);
      } else {
        EXPECT_EQ(pixel, kCleared) << width;  // no width: nothing to draw
      }
      y += 100;
    }
  }
}

TEST_F(OverlayState, TicksPaintOnlyWhatIsDamagedOrFading) {
  int presents = 0;
  sim::set_call_hook(
      [&](std::string_view function) { presents += function == "UpdateLayeredWindow"; });
  tick();  // nothing pending, nothing fading: no clear, draw or present
  EXPECT_EQ(presents, 0);
  ToolConfig config;
  use(ToolKind::Marker, config);
  EXPECT_EQ(presents, 1);  // the activation
  drag({{100, 100}, {300, 100}});
  tick();
  tick();
  EXPECT_EQ(presents, 2);
  sim::set_call_hook({});
}

TEST_F(OverlayState, PointerSpritesBlendInTheirOwnColour) {
  ViewerPointerFrames frames;
  std::optional<ViewerPointerFrame> frame;
  for (int i = 0; i < 7; ++i)
    frame = frames.next();  // frame 7: an opaque disc of radius 18 around (93, 93)
  // Two sprites that overlap.
  handle(ShowPointer{1, 100, 100, frame->image});
  handle(ShowPointer{2, 110, 100, frame->image});
  EXPECT_EQ(state_->damage(), (Rect{100, 110 + 186, 100, 286}));
  EXPECT_EQ(sim::object_counts().timers, 1);
  tick();
  const std::uint32_t light_blue = 0xFF97C7D7;  // (151, 199, 215)
  EXPECT_EQ(at(100 + 93, 100 + 93), light_blue);
  EXPECT_EQ(at(110 + 93 + 15, 100 + 93), light_blue);
  EXPECT_EQ(at(100 + 93 - 15, 100 + 93), light_blue);
  EXPECT_EQ(at(100, 100), kCleared);
  // A pixel of the disc's anti-aliased edge: its colour premultiplied by its alpha over the
  // cleared pixel, and the same after repaints that clear only part of the sprite.
  std::optional<std::pair<int, int>> edge;
  for (std::uint32_t y = 0; y < frame->image.height && !edge; ++y) {
    for (std::uint32_t x = 0; x < frame->image.width && !edge; ++x) {
      const std::uint8_t alpha = frame->image.pixel(x, y)[3];
      if (alpha > 0 && alpha < 255 && x < 180 && y < 180)
        edge = std::pair{static_cast<int>(x), static_cast<int>(y)};
    }
  }
  ASSERT_TRUE(edge);
  const std::uint8_t* straight = frame->image.pixel(static_cast<std::uint32_t>(edge->first),
                                                    static_cast<std::uint32_t>(edge->second));
  const unsigned a = straight[3];
  const unsigned from_clear = (255 - a + 127) / 255;  // the cleared byte 1 under it
  auto byte = [&](int c) { return straight[c] * a / 255 + from_clear; };
  const std::uint32_t expected = (a + from_clear) << 24 | byte(0) << 16 | byte(1) << 8 | byte(2);
  const int ex = 100 + edge->first, ey = 100 + edge->second;
  EXPECT_EQ(at(ex, ey), expected);
  for (int repaint = 0; repaint < 3; ++repaint) {
    state_->add_damage(Rect{ex - 1, ex + 2, ey + 5, ey + 8});  // below the pixel, not over it
    tick();
    EXPECT_EQ(at(ex, ey), expected) << repaint;
  }
  // An update keeps the corner; a hide erases the sprite at the next tick.
  handle(UpdatePointer{1, image::RgbaImage(186, 186)});
  handle(HidePointer{2});
  handle(HidePointer{99});  // never shown: ignored
  tick();
  EXPECT_EQ(at(100 + 93, 100 + 93), kCleared);
  EXPECT_EQ(state_->pointer_count(), 1u);
  // A tool's stroke drawn over a sprite replaces its pixels.
  handle(ShowPointer{3, 400, 400, frame->image});
  use(ToolKind::Marker, ToolConfig{});
  drag({{450, 493}, {550, 493}});
  tick();
  EXPECT_EQ(at(493, 493), premultiplied(ToolConfig{}.rgb, ToolConfig{}.opacity));
  handle(HidePointer{1});
  handle(HidePointer{3});
  handle(StopHighlighter{});
}

TEST_F(OverlayState, TickBeforeTheWindowExistsConsumesTheDamage) {
  OsdState bare(Generation::Current, [this] { return now_; });
  bare.handle(ShowPointer{1, 0, 0, image::RgbaImage(4, 4)});
  EXPECT_TRUE(bare.damage());
  bare.handle(window_event_message(TimerEvent{}));
  EXPECT_FALSE(bare.damage());
}

TEST_F(OverlayState, TimerStartLogAndFreshIds) {
  base::ScopedLogCapture logs;
  const std::uint64_t before = next_osd_id(Generation::Current);
  use(ToolKind::Marker, ToolConfig{});
  EXPECT_TRUE(logs.contains("[kestrano_lib::client::os::win32::timer][DEBUG] Win32 timer started"));
  EXPECT_EQ(next_osd_id(Generation::Current), before + 2);  // the timer took one id
  handle(StopHighlighter{});
  now_ += 3s;
  tick();
  EXPECT_TRUE(logs.contains("[kestrano_lib::client::os::win32::timer][DEBUG] Win32 timer dropped"));
  EXPECT_EQ(sim::object_counts().timers, 0);
  const std::uint64_t legacy = next_osd_id(Generation::Legacy);
  EXPECT_EQ(next_osd_id(Generation::Legacy), legacy + 1);
}

// Without an overlay of the test process: each child makes its own (the model's classes belong to
// the process that registered them, and a child is another process).
class OverlayStateDeath : public OverlayState {
 protected:
  void SetUp() override {
    sim::reset();
    state_.emplace(Generation::Current, [this] { return now_; });
  }
};

TEST_F(OverlayStateDeath, BrokenInvariantsAndFailedWindowCalls) {
  EXPECT_EXIT(handle(UpdatePointer{42, image::RgbaImage(1, 1)}),
              ExitedWithCode(base::kFatalExitCode), "Bug: pointer not found");
  EXPECT_EXIT(
      {
        OsdState bare;
        bare.handle(make_use_tool_message(ToolConfig{}, ToolKind::Marker).first);
      },
      ExitedWithCode(base::kFatalExitCode),
      "Bug: requesting overlay window when it's not yet created");
  struct Case {
    const char* function;
    int skip;
    const char* text;
  };
  // The failing call and how many calls of it go through first.
  const Case cases[] = {
      {"SetWindowLongW", 0, "Could not activate overlay window: Win32Error \\{ code: 5 \\}"},
      {"CreateIconIndirect", 0,
       "Could not set cursor for overlay window: Win32Error \\{ code: 5 \\}"},
      {"SetTimer", 0, "Could not start update timer: Win32Error \\{ code: 5 \\}"},
      {"ReleaseCapture", 0, "Could not deactivate overlay window: Win32Error \\{ code: 5 \\}"},
      {"UpdateLayeredWindow", 1, "Failed to redraw overlay: Win32Error \\{ code: 5 \\}"},
  };
  // Everything runs in the child: the model ties windows to the thread that made them.
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          sim::reset();
          OsdState state(Generation::Current, [this] { return now_; });
          state.set_overlay(create_overlay_window({}));
          sim::fail_next(c.function, 5, 1, c.skip);
          auto run = [&](OsdMessage message) {
            state.handle(std::move(message));
            state.redraw_timer_step();
          };
          auto event = [&](WindowEvent e) { run(window_event_message(e)); };
          run(make_use_tool_message(ToolConfig{}, ToolKind::Marker).first);
          event(MouseDown{false, 10, 10});
          event(MouseMove{20, 20});
          event(TimerEvent{});
          run(StopHighlighter{});
        },
        ExitedWithCode(base::kFatalExitCode), c.text)
        << c.function;
  }
}

}  // namespace
}  // namespace kestrano::osd
