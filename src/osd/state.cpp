/*
 * Runs the overlay thread's side of the on-screen display: handle() passes each queued command to
 * the tool, pointer and window handlers, which mostly record changed areas in damage_ rather than
 * paint. The canvas is drawn in redraw(), reached from a timer tick through handle_event and
 * handle_input; it repaints the pending damage plus every fading tool, sprites under tools, then
 * drops tools that are neither visible nor active. redraw_timer_step() keeps a Win32 timer running
 * while sprites or tools exist and drops it once both are gone and no damage is left. The tools
 * and this state share one overlay handle, locked per use.
 */
#include "osd/state.h"

#include <atomic>
#include <utility>

#include "base/fatal.h"
#include "base/log.h"

namespace kestrano::osd {

namespace {

// Separate counters per generation, so ids of one generation never advance the other's sequence.
std::atomic<std::uint64_t> g_current_ids{0};
std::atomic<std::uint64_t> g_legacy_ids{0};

// The frames are straight R, G, B, A; the canvas holds B, G, R, A premultiplied. Sprites keep their
// image in the canvas's byte order so that they show in their own colour, and premultiplied
// (value x A / 255, rounded down) once here rather than on every redraw.
image::RgbaImage to_canvas_order(image::RgbaImage image) {
  // The i + 3 bound stops at the last whole pixel, so a trailing partial pixel is left untouched.
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    // Swapping bytes 0 and 2 turns R, G, B, A into B, G, R, A before the alpha multiplication.
    std::swap(image.pixels[i], image.pixels[i + 2]);
    const unsigned alpha = image.pixels[i + 3];
    for (std::size_t c = 0; c < 3; ++c)
      image.pixels[i + c] = static_cast<std::uint8_t>(image.pixels[i + c] * alpha / 255);
  }
  return image;
}

// Lets std::visit take one lambda per alternative; the deduction guide below builds it from the
// lambdas' types.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::uint64_t next_osd_id(Generation generation) {
  auto& counter = generation == Generation::Current ? g_current_ids : g_legacy_ids;
  // fetch_add returns the value before the increment, so adding 1 makes the first id 1; the
  // increment is atomic, so callers on different threads get distinct values.
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::string timer_log_target(Generation generation) {
  return generation == Generation::Current ? "kestrano_lib::client::os::win32::timer"
                                           : "kestrano_lib::client25::os::win32::timer";
}

OsdState::OsdState(Generation generation, OsdClock clock)
    : generation_(generation), clock_(std::move(clock)) {
  // With no clock given, the steady clock is read directly.
  if (!clock_)
    clock_ = [] { return std::chrono::steady_clock::now(); };
}

OsdState::~OsdState() {
  // The overlay is dropped before the window class it was created from.
  overlay_.reset();
  window_class_.reset();
  for (auto& tool : tools_)
    tool.reset();
  tools_.clear();
  pointers_.clear();
}

void OsdState::set_overlay(CreatedOverlay created) {
  overlay_ = std::move(created.overlay);
  window_class_ = std::move(created.window_class);
}

void OsdState::handle(OsdMessage message) {
  std::visit(
      Overloaded{
          [&](UseHighlighter& m) { use_tool(ToolKind::Marker, std::move(m.token), m.config); },
          [&](UseRectangle& m) { use_tool(ToolKind::Rectangle, std::move(m.token), m.config); },
          [&](StopHighlighter&) { stop_tool(); },
          [&](ShowPointer& m) { show_pointer(std::move(m)); },
          [&](UpdatePointer& m) { update_pointer(std::move(m)); },
          [&](HidePointer& m) { hide_pointer(m); },
          [&](Input& m) { handle_input(m.input); },
          [&](WindowMessage& m) {
            std::visit(Overloaded{[&](CreateWindowRequest& create) {
                                    // A create request builds the overlay window, installs it,
                                    // then hands the shared handle back over the reply channel; a
                                    // failed send means the requester is gone and ends the
                                    // process.
                                    set_overlay(create_overlay_window(std::move(create.sink)));
                                    if (!create.reply.send(overlay_))
                                      base::fatal("Bug: OSD engine already dead");
                                  },
                                  [&](WindowEventRequest& event) { handle_event(event.event); }},
                       m.message);
          },
      },
      message);
}

void OsdState::add_damage(Rect rect) {
  // The first damage is taken as is; later ones widen it through union_box, which ignores empty
  // rectangles.
  if (!damage_) {
    damage_ = rect;
    return;
  }
  damage_ = union_box(damage_, rect);
}

void OsdState::handle_event(const WindowEvent& event) {
  std::optional<ToolInput> input;
  std::visit(Overloaded{
                 [&](const MouseDown& e) {
                   // A right press yields no input; only its release matters, as a stop.
                   if (!e.right) {
                     left_button_ = true;
                     input = ToolPoint{e.x, e.y};
                   }
                 },
                 [&](const MouseUp& e) {
                   if (e.right) {
                     input = ToolStop{};
                   } else {
                     left_button_ = false;
                     input = ToolRelease{};
                   }
                 },
                 [&](const MouseMove& e) {
                   // Moves without the left button pressed are ignored, so only drags add points.
                   if (left_button_)
                     input = ToolPoint{e.x, e.y};
                 },
                 [&](const Escape&) { input = ToolStop{}; },
                 [&](const TimerEvent&) { input = ToolTick{}; },
             },
             event);
  if (input)
    handle_input(*input);
}

void OsdState::handle_input(const ToolInput& input) {
  // Input goes to the first active tool in creation order; with none, points, releases and stops
  // are dropped.
  auto active = [this]() -> OsdTool* {
    for (auto& tool : tools_)
      if (tool->is_active())
        return tool.get();
    return nullptr;
  };
  std::visit(Overloaded{
                 [&](const ToolPoint& p) {
                   if (OsdTool* tool = active())
                     if (auto rect = tool->on_point(p.x, p.y, kDpi))
                       add_damage(*rect);
                 },
                 [&](const ToolRelease&) {
                   if (OsdTool* tool = active())
                     tool->on_release();
                 },
                 [&](const ToolStop&) {
                   if (OsdTool* tool = active())
                     tool->stop();
                 },
                 [&](const ToolTick&) { redraw(); },
             },
             input);
}

void OsdState::redraw() {
  // 1-3. The area to repaint: the pending damage and the extent of every fading tool.
  const std::optional<Rect> damage = std::exchange(damage_, std::nullopt);
  std::optional<Rect> fading_box;
  for (const auto& tool : tools_) {
    if (!tool->is_fading())
      continue;
    if (auto rect = tool->damage(kDpi))
      fading_box = union_box(fading_box, *rect);
  }
  std::optional<Rect> area;
  // Either part alone may be absent; with neither, nothing is painted this tick.
  if (damage && fading_box)
    area = union_box(damage, *fading_box);
  else
    area = damage ? damage : fading_box;

  // 4, 5. Sprites first, then the tools, each drawing its whole extent.
  if (overlay_ && area) {
    auto overlay = lock_overlay(overlay_);
    WindowPainter& painter = overlay->painter();
    // Only the area is cleared, but sprites and tools then draw their whole extent over the
    // canvas.
    painter.clear(*area);
    Canvas& canvas = painter.canvas();
    for (const auto& entry : pointers_) {
      const auto& sprite = entry.second;
      // false: to_canvas_order already premultiplied the image, so another multiplication would
      // darken it.
      sprite.draw(false, canvas, std::nullopt);  // already premultiplied
    }
    for (const auto& tool : tools_)
      tool->as_drawable().draw(true, canvas, std::nullopt);
    // A failed present ends the process with the Win32 error.
    if (auto presented = overlay->present(); !presented)
      win32::fatal_win32("Failed to redraw overlay", presented.error());
  }

  // 6. Drop the tools that are neither shown nor in use; their marks are erased next tick.
  std::optional<Rect> removed;
  std::vector<std::unique_ptr<OsdTool>> kept;
  kept.reserve(tools_.size());
  for (auto& tool : tools_) {
    // A stopped tool keeps its place while its marks are still visible; the active tool is kept
    // even with no marks.
    if (tool->is_visible() || tool->is_active()) {
      kept.push_back(std::move(tool));
      continue;
    }
    // The dropped tool's marks stay on the canvas until this area is cleared on the next redraw.
    if (auto rect = tool->damage(kDpi))
      removed = union_box(removed, *rect);
    tool.reset();
  }
  tools_ = std::move(kept);
  // add_damage is called only after tools_ is replaced, and only when some dropped tool still had
  // marks.
  if (removed)
    add_damage(*removed);
}

void OsdState::show_pointer(ShowPointer command) {
  // The image is converted once here, so each redraw draws it without changes.
  osd::PointerSprite sprite{to_canvas_order(std::move(command.image)), command.x, command.y};
  add_damage(sprite.extent());
  // A known id has its sprite replaced; only the new sprite's extent is added as damage.
  pointers_.insert_or_assign(command.id, std::move(sprite));
}

void OsdState::update_pointer(UpdatePointer command) {
  auto it = pointers_.find(command.id);
  // Updating an id that was never shown, or is already hidden, is treated as a program bug.
  if (it == pointers_.end())
    base::fatal("Bug: pointer not found");
  // Only the image changes; the sprite keeps its position.
  it->second.image = to_canvas_order(std::move(command.image));
  add_damage(it->second.extent());
}

void OsdState::hide_pointer(HidePointer command) {
  auto it = pointers_.find(command.id);
  // Hiding an unknown id is silently ignored.
  if (it == pointers_.end())
    return;
  add_damage(it->second.extent());
  pointers_.erase(it);
}

void OsdState::use_tool(ToolKind kind, std::shared_ptr<ToolToken> token, const ToolConfig& config) {
  if (!overlay_)
    base::fatal("Bug: requesting overlay window when it's not yet created");
  // At most one tool is active, so the input reaches the new one.
  stop_tool();
  {
    auto overlay = lock_overlay(overlay_);
    overlay->show();
    if (auto done = overlay->activate(); !done)
      win32::fatal_win32("Could not activate overlay window", done.error());
    // Activation cleared the whole canvas: what is still shown (the marks of a stopped tool that
    // have not faded yet, the sprites) is painted again on the next tick.
    const Canvas& canvas = overlay->painter().canvas();
    // Damage covering the whole canvas, from (0, 0) to its width and height.
    add_damage(Rect{0, static_cast<std::int32_t>(canvas.width), 0,
                    static_cast<std::int32_t>(canvas.height)});
  }
  // The cursor image is built between the two locked scopes, without holding the overlay.
  const image::RgbaImage cursor =
      kind == ToolKind::Marker ? marker_cursor_image(config) : rectangle_cursor_image(config);
  {
    auto overlay = lock_overlay(overlay_);
    if (auto done = overlay->set_cursor(cursor); !done)
      win32::fatal_win32("Could not set cursor for overlay window", done.error());
  }
  // Both tools share the overlay, the token and the clock; a new tool starts active.
  if (kind == ToolKind::Marker)
    tools_.push_back(std::make_unique<Highlighter>(config, overlay_, std::move(token), clock_));
  else
    tools_.push_back(std::make_unique<RectangleTool>(config, overlay_, std::move(token), clock_));
}

void OsdState::stop_tool() {
  for (auto& tool : tools_) {
    // Only the first active tool is stopped; use_tool keeps there from being more than one.
    if (tool->is_active()) {
      tool->stop();
      return;
    }
  }
}

void OsdState::redraw_timer_step() {
  // Sprites or tools exist: make sure a timer is running, once there is an overlay to own it.
  if (!pointers_.empty() || !tools_.empty()) {
    if (!overlay_)
      return;
    auto overlay = lock_overlay(overlay_);
    // An existing timer is kept, so repeated calls start only one.
    if (overlay->has_timer())
      return;
    const std::uint64_t id = next_osd_id(generation_);
    const HWND hwnd = overlay->hwnd();
    // The next counter value becomes the timer id; SetTimer returns 0 on failure.
    const UINT_PTR timer = SetTimer(hwnd, static_cast<UINT_PTR>(id), kRedrawMilliseconds, nullptr);
    if (timer == 0)
      win32::fatal_win32("Could not start update timer", Win32Error::last());
    base::log_debug(timer_log_target(generation_), "Win32 timer started");
    // The overlay takes ownership of the timer record, which holds the id, the window and the log
    // target.
    overlay->set_timer(
        std::make_unique<win32::Win32Timer>(timer, hwnd, timer_log_target(generation_)));
    return;
  }
  if (damage_)
    return;  // one more tick repaints the damaged area
  if (overlay_) {
    auto overlay = lock_overlay(overlay_);
    // Nothing shown and nothing left to repaint: the timer is dropped.
    overlay->drop_timer();
  }
  // With the timer dropped no tool is in use, so the button state starts clear for the next drag.
  left_button_ = false;
}

}  // namespace kestrano::osd
