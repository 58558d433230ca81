// The overlay engine with its own thread, driven through posted commands and the model's mouse and
// keyboard input; what the customer sees is read back from the overlay window.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "base/fatal.h"
#include "base/log.h"
#include "osd/engine.h"
#include "osd/viewer_pointer.h"
#include "osd_test_util.h"
#include "win32/text.h"

namespace kestrano::osd {
namespace {

using namespace std::chrono_literals;
using namespace kestrano::osd::testing;
using ::testing::ExitedWithCode;

constexpr std::uint32_t kDesktop = 0xFF3A6EA5;
constexpr std::uint32_t kLightBlue = 0xFF97C7D7;

// Whether an overlay window of this program still exists.
bool overlay_window_exists() {
  const auto name = win32::to_wide("Kestrano_OSD_Window");
  return FindWindowExW(nullptr, nullptr, name->c_str(), nullptr) != nullptr;
}

class Engine : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef _WIN32
    sim::reset();
    sim::WindowSpec spec;
    spec.title = u"Desktop";
    spec.rect = RECT{0, 0, 1920, 1080};
    spec.color = kDesktop;
    desktop_ = sim::add_window(spec);
#endif
  }
  void TearDown() override {
    // The overlay thread finishes on its own after the last holder let go.
    EXPECT_TRUE(eventually([] { return !overlay_window_exists(); }));
#ifndef _WIN32
    EXPECT_TRUE(eventually([] { return sim::object_counts().classes == 0; }));
    EXPECT_TRUE(eventually([] { return sim::object_counts().windows == 1; }));
    EXPECT_EQ(sim::object_counts().timers, 0);
#endif
  }

  static HWND overlay_hwnd(const OsdEngine& engine) {
    auto overlay = engine.osd->overlay.lock();
    return overlay ? lock_overlay(overlay)->hwnd() : nullptr;
  }

  HWND desktop_ = nullptr;
};

TEST_F(Engine, CreatesAClickThroughOverlayOverTheVirtualScreen) {
#ifndef _WIN32
  sim::reset({sim::MonitorSpec{u"\\\\.\\DISPLAY1", RECT{0, 0, 1920, 1080}, true},
              sim::MonitorSpec{u"\\\\.\\DISPLAY2", RECT{-1280, 100, 0, 1124}, false}});
  desktop_ = sim::add_window(sim::WindowSpec{});
#endif
  const int x = GetSystemMetrics(SM_XVIRTUALSCREEN);
  const int y = GetSystemMetrics(SM_YVIRTUALSCREEN);
  const int width = GetSystemMetrics(SM_CXVIRTUALSCREEN);
  const int height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
#ifndef _WIN32
  EXPECT_EQ(x, -1280);
  EXPECT_EQ(width, 3200);
  EXPECT_EQ(height, 1124);
#endif
  OsdEngine engine = make_osd_engine();
  const HWND hwnd = overlay_hwnd(engine);
  ASSERT_NE(hwnd, nullptr);
  WCHAR name[64] = {};
  GetClassNameW(hwnd, name, 64);
  EXPECT_EQ(win32::from_wide(name, std::char_traits<WCHAR>::length(name)), "Kestrano_OSD_Window");
  GetWindowTextW(hwnd, name, 64);
  EXPECT_EQ(win32::from_wide(name, std::char_traits<WCHAR>::length(name)),
            "Kestrano Highlighter Window");
  RECT rect{};
  GetWindowRect(hwnd, &rect);
  EXPECT_EQ(rect.left, x);
  EXPECT_EQ(rect.top, y);
  EXPECT_EQ(rect.right, x + width);
  EXPECT_EQ(rect.bottom, y + height);
  EXPECT_EQ(lock_overlay(engine.osd->overlay.lock())->rect(),
            (Rect{x, x + width + 1, y, y + height + 1}));
  EXPECT_EQ(GetWindowLongW(hwnd, GWL_EXSTYLE) & 0xFFFF,
            static_cast<LONG>(WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_TRANSPARENT));
  EXPECT_NE(GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_LAYERED, 0);
  EXPECT_FALSE(IsWindowEnabled(hwnd));
#ifndef _WIN32
  EXPECT_FALSE(sim::layered_content(hwnd).has_value());  // nothing shown until the first present
#endif
}

TEST_F(Engine, CommandPostedBeforeTheThreadPublishesItsIdIsDelivered) {
  auto cell = std::make_shared<std::atomic<DWORD>>(0);
  auto loop = std::make_shared<MsgLoop>(cell, std::thread());
  auto channel = std::make_shared<Rendezvous<std::weak_ptr<OverlayCell>>>();
  std::atomic<bool> posted{false};
  std::thread poster([&] {
    EXPECT_TRUE(
        post_to_msgloop(*loop, create_window_message(OverlayReply(channel), loop)).has_value());
    posted = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(posted);  // still waiting for the id
  std::thread overlay_thread(run_osd_thread, OsdState(), cell);
  poster.join();
  const auto overlay = channel->receive();
  ASSERT_TRUE(overlay.has_value());
  EXPECT_FALSE(overlay->expired());
  loop.reset();  // WM_QUIT: the thread drops its state and ends
  overlay_thread.join();
  EXPECT_TRUE(overlay->expired());
}

#ifndef _WIN32
TEST_F(Engine, TakesTheMouseWhileAToolIsUsedAndStopsOnEscapeOrRightRelease) {
  OsdEngine engine = make_osd_engine();
  const HWND hwnd = overlay_hwnd(engine);
  const POINT p{400, 300};
  EXPECT_EQ(sim::window_at(p), desktop_);
  for (int round = 0; round < 3; ++round) {
    auto token = post_use_highlighter(*engine.osd, ToolConfig{}).value();
    // Captured, then presented: the cleared canvas (alpha 1) takes the mouse everywhere. From the
    // second round on the canvas of the round before takes it as soon as the window's style
    // changes, which comes before the capture and the focus: the test waits for all three.
    ASSERT_TRUE(eventually([&] {
      return sim::window_at(p) == hwnd && sim::capture_window() == hwnd &&
             sim::focus_window() == hwnd;
    })) << round;
    EXPECT_EQ(sim::window_at(p), hwnd);
    EXPECT_EQ(sim::capture_window(), hwnd);
    EXPECT_EQ(sim::focus_window(), hwnd);
    if (round == 0) {
      sim::key_press('A');  // other keys do nothing
      sim::mouse_click(sim::Button::Middle, p);
      sim::mouse_button(sim::Button::Right, true);
      std::this_thread::sleep_for(50ms);
      EXPECT_EQ(sim::capture_window(), hwnd);
      sim::mouse_button(sim::Button::Right, false);
    } else if (round == 1) {
      sim::key_press(VK_ESCAPE);
    } else {
      ASSERT_TRUE(post_stop_tool(*engine.osd));
    }
    ASSERT_TRUE(eventually([&] { return sim::window_at(p) == desktop_; })) << round;
    EXPECT_TRUE(click_through(hwnd));
    EXPECT_EQ(sim::capture_window(), nullptr);
  }
}

TEST_F(Engine, LeftDragLeavesAStrokeThatFadesAndThenTheTimerStops) {
  sim::use_manual_clock(true);
  std::atomic<std::int64_t> offset_ms{0};
  const Instant base = std::chrono::steady_clock::now();
  OsdOptions options;
  options.clock = [&] { return base + std::chrono::milliseconds(offset_ms.load()); };
  OsdEngine engine = make_osd_engine(options);
  const HWND hwnd = overlay_hwnd(engine);

  ToolConfig config;
  config.display_duration = 1000ms;
  config.fade_duration = 1000ms;
  config.opacity = 0.5;
  config.rgb = {0.2, 0.4, 1.0};
  config.line_width = 12;  // 16 pixels
  auto token = post_use_highlighter(*engine.osd, config).value();
  ASSERT_TRUE(eventually([] { return sim::object_counts().timers == 1; }));
  sim::mouse_move({100, 500});
  sim::mouse_button(sim::Button::Left, true);
  for (int x = 150; x <= 700; x += 50)
    sim::mouse_move({x, 500});
  sim::mouse_button(sim::Button::Left, false);
  sim::mouse_move({800, 800});  // the button is up: no more points

  // Ticks come only after all queued input, so the release happened at the clock's offset 0.
  const std::uint32_t full = premultiplied(config.rgb, config.opacity);
  sim::advance_clock(66);
  ASSERT_TRUE(eventually([&] { return presented(hwnd, 400, 500) == full; }));
  EXPECT_EQ(presented(hwnd, 400, 500 - 7), full);
  EXPECT_EQ(presented(hwnd, 400, 500 + 6), full);
  EXPECT_EQ(presented(hwnd, 400, 500 - 10), kCleared);
  EXPECT_EQ(presented(hwnd, 400, 500 + 10), kCleared);
  EXPECT_EQ(presented(hwnd, 800, 800), kCleared);

  // Each step: move the tools' clock while the thread is idle, then let one tick happen.
  auto tick_at = [&](std::int64_t ms) {
    std::this_thread::sleep_for(30ms);
    offset_ms = ms;
    sim::advance_clock(100);
  };
  tick_at(1500);
  ASSERT_TRUE(
      eventually([&] { return presented(hwnd, 400, 500) == premultiplied(config.rgb, 0.25); }));
  sim::key_press(VK_ESCAPE);
  ASSERT_TRUE(eventually([&] { return click_through(hwnd); }));
  tick_at(2000);
  ASSERT_TRUE(eventually([&] { return presented(hwnd, 400, 500) == kCleared; }));
  // The faded tool is dropped and, with nothing left to repaint, the timer goes.
  EXPECT_TRUE(eventually([] { return sim::object_counts().timers == 0; }));
  EXPECT_TRUE(token.expired());
  // A new tool starts the timer again.
  ASSERT_TRUE(post_use_rectangle(*engine.osd, config));
  EXPECT_TRUE(eventually([] { return sim::object_counts().timers == 1; }));
  ASSERT_TRUE(post_stop_tool(*engine.osd));
  tick_at(5000);
  EXPECT_TRUE(eventually([] { return sim::object_counts().timers == 0; }));
}

TEST_F(Engine, TwoViewerPointersShowTwoSprites) {
  OsdEngine engine = make_osd_engine();
  const HWND hwnd = overlay_hwnd(engine);
  PaintersHeldAfterShow held;
  const auto start = std::chrono::steady_clock::now();
  std::thread a(paint_viewer_pointer, start, engine.osd, 500, 400);
  std::thread b(paint_viewer_pointer, start, engine.osd, 900, 400);
  EXPECT_TRUE(eventually([&] {
    return presented(hwnd, 500, 400) == kLightBlue && presented(hwnd, 900, 400) == kLightBlue;
  }));
  EXPECT_EQ(presented(hwnd, 700, 400), kCleared);
  held.release();
  a.join();
  b.join();
  // Both hidden: the sprites are erased and the timer goes.
  EXPECT_TRUE(eventually([&] {
    return presented(hwnd, 500, 400) == kCleared && presented(hwnd, 900, 400) == kCleared;
  }));
  EXPECT_TRUE(eventually([] { return sim::object_counts().timers == 0; }));
}

TEST_F(Engine, PointsOutsideTheOverlayShowNothing) {
  OsdEngine engine = make_osd_engine();
  const HWND hwnd = overlay_hwnd(engine);
  const auto start = std::chrono::steady_clock::now();
  std::atomic<int> posts{0};
  sim::set_call_hook([&](std::string_view function) { posts += function == "PostThreadMessageW"; });
  const std::uint64_t before = next_osd_id(base::Generation::Current);
  for (auto [x, y] :
       {std::pair{-1, 10}, std::pair{10, -1}, std::pair{1921, 5}, std::pair{5, 1081}}) {
    paint_viewer_pointer(start, engine.osd, x, y);
    EXPECT_EQ(posts.load(), 0) << x << ", " << y;  // no sprite is shown, updated or hidden
  }
  sim::set_call_hook({});
  EXPECT_EQ(next_osd_id(base::Generation::Current), before + 1);  // and no pointer id was taken
  EXPECT_FALSE(sim::layered_content(hwnd).has_value());
  EXPECT_EQ(sim::object_counts().timers, 0);
  // The left and top edges, and one pixel right of or below the virtual screen, are inside.
  PaintersHeldAfterShow held;
  std::thread edge(paint_viewer_pointer, start, engine.osd, 1920, 1080);
  EXPECT_TRUE(eventually([&] { return presented(hwnd, 1919, 1079) == kLightBlue; }));
  held.release();
  edge.join();
}

// Commands that keep the overlay's queue from running dry (a painter's frames on a starved
// machine) would keep its redraw timer's message from ever coming: a tick that is a whole period
// late is taken between two commands. The overlay thread is held while a sprite's updates queue up
// behind its show and the time passes; the sprite is presented before its hide is taken, and the
// late tick counts as the period's one (the clock stands still: no tick after the hide).
TEST_F(Engine, ALateRedrawTickComesBetweenCommandsThatKeepTheQueueFull) {
  sim::use_manual_clock(true);
  OsdEngine engine = make_osd_engine();
  const HWND hwnd = overlay_hwnd(engine);
  const DWORD overlay_thread = engine.osd->msgloop->thread_id();
  std::mutex mutex;
  std::condition_variable changed;
  bool armed = true, holding = false;
  sim::set_call_hook([&](std::string_view function) {
    // Held once the show has started the timer.
    if (function != "GetMessageW" || GetCurrentThreadId() != overlay_thread ||
        sim::object_counts().timers == 0)
      return;
    std::unique_lock lock(mutex);
    if (!armed)
      return;
    holding = true;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::minutes(1), [&] { return !armed; });
    holding = false;
  });
  ViewerPointerFrames frames;
  std::optional<ViewerPointerFrame> frame;
  for (int i = 0; i < 7; ++i)
    frame = frames.next();  // an opaque disc of radius 18 around (93, 93)
  const std::uint64_t id = next_osd_id(base::Generation::Current);
  post_show_pointer(*engine.osd, id, 600 - 93, 400 - 93, frame->image);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::minutes(1), [&] { return holding; }));
  }
  for (int i = 0; i < 20; ++i)
    post_update_pointer(*engine.osd, id, frame->image);
  post_hide_pointer(*engine.osd, id);
  sim::advance_clock(1000);
  {
    std::lock_guard lock(mutex);
    armed = false;
  }
  changed.notify_all();
  // Once the queue has run dry the sprite is still shown: it was presented between the updates,
  // and the hide's repaint waits for the next tick.
  ASSERT_TRUE(eventually([&] { return presented(hwnd, 600, 400) == kLightBlue; }));
  sim::set_call_hook({});
  sim::advance_clock(100);
  EXPECT_TRUE(eventually([&] { return presented(hwnd, 600, 400) == kCleared; }));
  EXPECT_TRUE(eventually([] { return sim::object_counts().timers == 0; }));
}

#endif  // !_WIN32

TEST_F(Engine, APainterKeepsTheLoopAliveAfterTheEngineIsReleased) {
  std::optional<OsdEngine> engine = make_osd_engine();
  const HWND hwnd = overlay_hwnd(*engine);
#ifndef _WIN32
  PaintersHeldAfterShow held;
#endif
  std::thread painter(paint_viewer_pointer, std::chrono::steady_clock::now(), engine->osd, 300,
                      300);
#ifndef _WIN32
  EXPECT_TRUE(eventually([&] { return presented(hwnd, 300, 300) == kLightBlue; }));
#endif
  engine.reset();
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(IsWindow(hwnd));  // the painter's share keeps the overlay
#ifndef _WIN32
  EXPECT_NE(presented(hwnd, 300, 300), 0u);
  held.release();
#endif
  painter.join();
  // The painter's last frame was its HidePointer; then WM_QUIT ended the thread.
  EXPECT_TRUE(eventually([&] { return !IsWindow(hwnd); }));
}

#ifndef _WIN32
TEST_F(Engine, AnimationSettingRestoredWhenTheLastEngineGoes) {
  sim::set_animation(1);
  {
    OsdEngine first = make_osd_engine();
    OsdEngine copy = first;
    EXPECT_EQ(sim::animation(), 0);
    first = OsdEngine{};
    EXPECT_EQ(sim::animation(), 0);
  }
  EXPECT_EQ(sim::animation(), 1);
  // A later engine registers the class again once the earlier overlay thread has ended.
  ASSERT_TRUE(eventually([] { return sim::object_counts().classes == 0; }));
  sim::set_animation(0);
  {
    OsdEngine second = make_osd_engine();
    EXPECT_NE(overlay_hwnd(second), nullptr);
  }
  EXPECT_EQ(sim::animation(), 0);  // found off, nothing to restore
}

#endif  // !_WIN32

TEST_F(Engine, CreateOsdSendsTheEngineOrDropsItWhenNobodyWaits) {
  struct Sender {
    std::optional<OsdEngine>* out;
    bool receiver_alive;
    base::Result<void, OsdEngine> send(OsdEngine engine) {
      if (!receiver_alive)
        return base::unexpected(std::move(engine));
      *out = std::move(engine);
      return {};
    }
  };
  std::optional<OsdEngine> received;
  create_osd(Sender{&received, true});
  ASSERT_TRUE(received.has_value());
  EXPECT_NE(overlay_hwnd(*received), nullptr);
  received.reset();
  ASSERT_TRUE(eventually([] { return !overlay_window_exists(); }));
  create_osd(Sender{&received, false});
  EXPECT_FALSE(received.has_value());
}

// Whether the cursor handle is a live cursor of the system.
bool live_cursor(HCURSOR cursor) {
  ICONINFO info{};
  if (cursor == nullptr || !GetIconInfo(cursor, &info))
    return false;
  if (info.hbmMask != nullptr)
    DeleteObject(info.hbmMask);
  if (info.hbmColor != nullptr)
    DeleteObject(info.hbmColor);
  return true;
}

HCURSOR tool_cursor(const OsdEngine& engine) {
  return lock_overlay(engine.osd->overlay.lock())->cursor();
}

// The window procedure driven with messages posted and sent to the overlay window, as the system
// delivers input; what the overlay presents is read from its own canvas.
TEST_F(Engine, WindowMessagesDriveTheToolsActivationAndCursor) {
  OsdEngine engine = make_osd_engine();
  const HWND hwnd = overlay_hwnd(engine);
  ToolConfig config;
  config.fade_duration = 60s;  // the marks stay readable after the stop
  const std::uint32_t full = premultiplied(config.rgb, config.opacity);
  auto canvas_at = [&](int x, int y) { return canvas_pixel(engine.osd->overlay, x, y); };

  ASSERT_TRUE(post_use_highlighter(*engine.osd, config));
  // The cursor is the last step of using a tool.
  ASSERT_TRUE(eventually([&] { return tool_cursor(engine) != nullptr; }));
  EXPECT_FALSE(click_through(hwnd));
  EXPECT_EQ(GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_TRANSPARENT, 0);
  EXPECT_EQ(canvas_at(500, 500), kCleared);  // activation clears the whole canvas
  const HCURSOR marker_cursor = tool_cursor(engine);
  EXPECT_TRUE(live_cursor(marker_cursor));  // kept while it is shown

  // Keys other than Escape, the middle button and a move without the left button do nothing.
  SendMessageW(hwnd, WM_KEYDOWN, 'A', 0);
  SendMessageW(hwnd, WM_MBUTTONDOWN, 0, MAKELPARAM(400, 400));
  PostMessageW(hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(400, 450));
  // A left drag from (100, 500) to (300, 500), partly sent, partly posted.
  SendMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(100, 500));
  PostMessageW(hwnd, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(200, 500));
  SendMessageW(hwnd, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(300, 500));
  PostMessageW(hwnd, WM_LBUTTONUP, 0, MAKELPARAM(300, 500));
  // The redraw timer's tick paints the stroke.
  ASSERT_TRUE(eventually([&] { return canvas_at(200, 500) == full; }));
  EXPECT_EQ(canvas_at(200, 530), kCleared);
  EXPECT_EQ(canvas_at(400, 425), kCleared);

  // A right press does nothing; its release stops the tool: click-through again.
  SendMessageW(hwnd, WM_RBUTTONDOWN, 0, MAKELPARAM(10, 10));
  EXPECT_FALSE(click_through(hwnd));
  PostMessageW(hwnd, WM_RBUTTONUP, 0, MAKELPARAM(10, 10));
  ASSERT_TRUE(eventually([&] { return click_through(hwnd); }));

  // The rectangle: a new cursor, the marker's destroyed only once the new one is shown; the
  // stopped marker's marks are painted again after the activation cleared them.
  ASSERT_TRUE(post_use_rectangle(*engine.osd, config));
  ASSERT_TRUE(eventually([&] { return tool_cursor(engine) != marker_cursor; }));
  EXPECT_FALSE(click_through(hwnd));
  const HCURSOR rectangle_cursor = tool_cursor(engine);
  EXPECT_TRUE(live_cursor(rectangle_cursor));
  EXPECT_FALSE(live_cursor(marker_cursor));
  EXPECT_TRUE(eventually([&] { return canvas_at(200, 500) != kCleared; }));
  PostMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(600, 600));
  PostMessageW(hwnd, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(700, 700));
  PostMessageW(hwnd, WM_LBUTTONUP, 0, MAKELPARAM(700, 700));
  ASSERT_TRUE(eventually([&] { return canvas_at(650, 600) == full; }));
  EXPECT_EQ(canvas_at(650, 650), kCleared);  // the inside of the outline
  // Escape stops it.
  PostMessageW(hwnd, WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_TRUE(eventually([&] { return click_through(hwnd); }));
}

TEST_F(Engine, ANewEngineCanBeCreatedRightAfterTheLastOneIsReleased) {
  // A painter of the first engine keeps its overlay thread, window and class for its animation.
  std::optional<OsdEngine> first = make_osd_engine();
  const HWND first_hwnd = overlay_hwnd(*first);
  std::thread painter(paint_viewer_pointer, std::chrono::steady_clock::now(), first->osd, 300, 300);
  first.reset();
  {
    OsdEngine second = make_osd_engine();
    const HWND hwnd = overlay_hwnd(second);
    ASSERT_NE(hwnd, nullptr);
    EXPECT_NE(hwnd, first_hwnd);
    EXPECT_TRUE(IsWindow(first_hwnd));
    ASSERT_TRUE(post_use_highlighter(*second.osd, ToolConfig{}));
    EXPECT_TRUE(eventually([&] { return IsWindowEnabled(hwnd) != FALSE; }));
    ASSERT_TRUE(post_stop_tool(*second.osd));
  }
  painter.join();
  // Released and created again at once, with nothing else holding the earlier one.
  for (int round = 0; round < 20; ++round) {
    OsdEngine next = make_osd_engine();
    ASSERT_NE(overlay_hwnd(next), nullptr) << round;
  }
}

// Whether the overlay's window class is registered in this process.
bool overlay_class_registered() {
#ifdef _WIN32
  const auto name = win32::to_wide("Kestrano_OSD_Window");
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  return GetClassInfoExW(GetModuleHandleW(nullptr), name->c_str(), &wc) != FALSE;
#else
  return sim::object_counts().classes != 0;
#endif
}

// The release of the last holder, by the session or by a painter that outlived it, returns only
// once the overlay thread has released the window and the class: what follows (the next engine,
// the desktop's end, the program's exit) never meets a thread still ending.
TEST_F(Engine, TheLastReleaseReturnsOnceTheOverlayThreadHasEnded) {
  for (const bool painter_last : {false, true}) {
    std::optional<OsdEngine> engine = make_osd_engine();
    const HWND hwnd = overlay_hwnd(*engine);
    // A tool in use: the overlay has a timer, a cursor and the mouse.
    ASSERT_TRUE(post_use_highlighter(*engine->osd, ToolConfig{}));
    ASSERT_TRUE(eventually([&] { return tool_cursor(*engine) != nullptr; }));
    std::optional<std::thread> painter;
    if (painter_last)
      painter.emplace(paint_viewer_pointer, std::chrono::steady_clock::now(), engine->osd, 300,
                      300);
    engine.reset();
    if (painter) {
      EXPECT_TRUE(IsWindow(hwnd)) << "the painter's share keeps the overlay";
      painter->join();
    }
    EXPECT_FALSE(IsWindow(hwnd)) << painter_last;
    EXPECT_FALSE(overlay_class_registered()) << painter_last;
#ifndef _WIN32
    EXPECT_EQ(sim::object_counts().timers, 0) << painter_last;
    EXPECT_EQ(sim::object_counts().windows, 1) << painter_last;
#endif
  }
}

TEST_F(Engine, OnlyCommandsThatTheEnginePostedAreTaken) {
  OsdEngine engine = make_osd_engine();
  const HWND hwnd = overlay_hwnd(engine);
  const DWORD thread = engine.osd->msgloop->thread_id();
  base::ScopedLogCapture logs;
  // WM_USER from elsewhere, as another process can post it: to the window, and to the thread with
  // an address that is no command or a readable object of another kind.
  std::string not_a_command(256, 'x');
  const auto address = reinterpret_cast<LPARAM>(not_a_command.data());
  ASSERT_TRUE(PostMessageW(hwnd, WM_USER, 0, address));
  ASSERT_TRUE(PostThreadMessageW(thread, WM_USER, 0, address));
  ASSERT_TRUE(PostThreadMessageW(thread, WM_USER, 0, 0x12345678));
  ASSERT_TRUE(PostThreadMessageW(thread, WM_USER, 0, 0));
  // The engine's own command behind them is still taken: the tool takes the mouse.
  auto token = post_use_highlighter(*engine.osd, ToolConfig{}).value();
  ASSERT_TRUE(eventually([&] { return IsWindowEnabled(hwnd) != FALSE; }));
  EXPECT_EQ(not_a_command, std::string(256, 'x'));
  const auto records = logs.records();
  EXPECT_EQ(std::count_if(records.begin(), records.end(),
                          [](const base::LogRecord& r) {
                            return r.level == base::Level::Warn &&
                                   r.target == "kestrano_lib::client::osd" &&
                                   r.message ==
                                       "Ignored a thread message that the engine did not post";
                          }),
            3);
  ASSERT_TRUE(post_stop_tool(*engine.osd));
  EXPECT_TRUE(eventually([&] { return IsWindowEnabled(hwnd) == FALSE; }));
}

// Drawing commands that come faster than the overlay thread takes them (here it waits for the
// window record, which the test holds): at most kMaxToolCommandsInFlight wait, the rest are
// refused, and the thread's queue, whose overflow would end the process, never fills. Once the
// thread has caught up, commands are taken again.
TEST_F(Engine, DrawingCommandsBeyondTheirBoundAreRefusedInsteadOfFillingTheQueue) {
  OsdEngine engine = make_osd_engine();
  const HWND hwnd = overlay_hwnd(engine);
  constexpr int kFlood = 12000;
  int accepted = 0;
  {
    auto held = lock_overlay(engine.osd->overlay.lock());
    for (int i = 0; i < kFlood; ++i) {
      bool posted = false;
      switch (i % 3) {
        case 0:
          posted = post_use_highlighter(*engine.osd, ToolConfig{}).has_value();
          break;
        case 1:
          posted = post_use_rectangle(*engine.osd, ToolConfig{}).has_value();
          break;
        default:
          posted = post_stop_tool(*engine.osd).has_value();
          break;
      }
      accepted += posted;
    }
  }
  EXPECT_EQ(accepted, kMaxToolCommandsInFlight);
  EXPECT_TRUE(eventually([&] { return engine.osd->tool_commands->load() == 0; }));
  auto token = post_use_highlighter(*engine.osd, ToolConfig{});
  ASSERT_TRUE(token);
  EXPECT_TRUE(eventually([&] { return IsWindowEnabled(hwnd) != FALSE; }));
  EXPECT_FALSE(token->expired());
  ASSERT_TRUE(post_stop_tool(*engine.osd));
  EXPECT_TRUE(eventually([&] { return IsWindowEnabled(hwnd) == FALSE; }));
}

#ifndef _WIN32
TEST_F(Engine, CreationFailuresEndTheProcess) {
  struct Case {
    const char* function;
    const char* text;
  };
  const Case cases[] = {
      {"SystemParametersInfoW", "Failed to create conn: Win32Error \\{ code: 5 \\}"},
      {"RegisterClassExW", "Can't register window class: Win32Error \\{ code: 5 \\}"},
      {"CreateWindowExW", "Failed to create overlay window: Win32Error \\{ code: 5 \\}"},
      {"CreateCompatibleDC", "Failed to create overlay window: Win32Error \\{ code: 5 \\}"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          sim::fail_next(c.function, 5);
          make_osd_engine();
        },
        ExitedWithCode(base::kFatalExitCode), c.text)
        << c.function;
  }
}

#endif  // !_WIN32

}  // namespace
}  // namespace kestrano::osd
