// The overlay thread's state: the drawing tools, the viewer-pointer sprites and the pending damage,
// with the lazy redraw on the timer's tick.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/log_targets.h"
#include "osd/pointer_sprite.h"
#include "win32/window.h"
#include "osd/message.h"
#include "osd/overlay.h"
#include "osd/tools.h"

namespace kestrano::osd {

using base::Generation;

// The next value of the process-wide counter of a client generation that supplies both the redraw
// timer ids and the viewer-pointer ids. The first value is 1.
std::uint64_t next_osd_id(Generation generation);

// 64-bit FNV-1a over the id's eight little-endian bytes.
struct PointerIdHash {
  std::size_t operator()(std::uint64_t id) const {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (int i = 0; i < 8; ++i) {
      hash ^= (id >> (8 * i)) & 0xff;
      hash *= 0x100000001b3ull;
    }
    return static_cast<std::size_t>(hash);
  }
};

class OsdState {
 public:
  explicit OsdState(Generation generation = Generation::Current, OsdClock clock = {});
  OsdState(OsdState&&) = default;
  // Drops, in this order: the overlay window record, the window class, the tools, the sprites.
  ~OsdState();

  // Handles one command of the thread's queue (the thread then runs redraw_timer_step).
  void handle(OsdMessage message);

  void add_damage(Rect rect);
  void handle_input(const ToolInput& input);
  // The window event turned into tool input, handled at once.
  void handle_event(const WindowEvent& event);
  void show_pointer(ShowPointer command);
  void update_pointer(UpdatePointer command);
  void hide_pointer(HidePointer command);
  void use_tool(ToolKind kind, std::shared_ptr<ToolToken> token, const ToolConfig& config);
  // Stops the first active tool, if any.
  void stop_tool();
  // Starts the redraw timer while anything is shown, drops it once nothing is shown and no damage
  // is left to repaint.
  void redraw_timer_step();

  const std::optional<Rect>& damage() const { return damage_; }
  const std::vector<std::unique_ptr<OsdTool>>& tools() const { return tools_; }
  bool left_button() const { return left_button_; }
  const SharedOverlay& overlay() const { return overlay_; }
  std::size_t pointer_count() const { return pointers_.size(); }
  Generation generation() const { return generation_; }
  // Installs an overlay made elsewhere (the window's creation does this on the overlay thread).
  void set_overlay(CreatedOverlay created);

 private:
  void redraw();

  Generation generation_;
  OsdClock clock_;
  std::vector<std::unique_ptr<OsdTool>> tools_;
  SharedOverlay overlay_;
  std::shared_ptr<win32::WindowClass> window_class_;
  bool left_button_ = false;
  std::unordered_map<std::uint64_t, osd::PointerSprite, PointerIdHash> pointers_;
  std::optional<Rect> damage_;
};

// The log target of the redraw timer.
std::string timer_log_target(Generation generation);

}  // namespace kestrano::osd
