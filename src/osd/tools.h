// The drawing tools: the marker (free-hand strokes) and the rectangle tool, their cursors and their
// fading. Tools live on the overlay thread and are called only there.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "image/rgba_image.h"
#include "osd/canvas.h"
#include "osd/config.h"
#include "osd/overlay.h"

namespace kestrano::osd {

using Instant = std::chrono::steady_clock::time_point;
// The monotonic clock of the overlay thread; the tools read it for their fading.
using OsdClock = std::function<Instant()>;

struct Pixel {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const Pixel&, const Pixel&) = default;
};
using Polyline = std::vector<Pixel>;

// What the redraw paints.
class Drawable {
 public:
  virtual ~Drawable() = default;
  virtual void draw(bool premultiplied, Canvas& canvas, std::optional<Rect> clip) = 0;
};

// The smallest rectangle around the pixels of `box` and `rect`; nothing when both are empty.
std::optional<Rect> union_box(std::optional<Rect> box, const Rect& rect);

// The full stroke width in whole pixels: ceil(line_width / 72 x dpi), clamped to the 32-bit range,
// NaN giving 0.
std::int32_t stroke_extent(double line_width, double dpi);

// The cursor images of the tools for a configuration (straight RGBA).
image::RgbaImage marker_cursor_image(const ToolConfig& config);
image::RgbaImage rectangle_cursor_image(const ToolConfig& config);

struct VisibleStrokes {
  const ToolConfig* config;
  const std::vector<Polyline>* polylines;
  double opacity;
};

class OsdTool : public Drawable {
 public:
  OsdTool(ToolConfig config, SharedOverlay overlay, std::shared_ptr<ToolToken> token,
          OsdClock clock);

  // Adds a point; the area whose look changed.
  virtual std::optional<Rect> on_point(std::int32_t x, std::int32_t y, double dpi = kDpi) = 0;
  // Finishes the current polyline or rectangle and schedules the fade.
  virtual void on_release() = 0;

  // What to draw now; clears the marks once they are fully faded.
  std::optional<VisibleStrokes> visible_strokes();
  // Ends the tool's use: click-through again, and the marks start fading unless a fade is set.
  void stop();
  bool is_active() const { return active_; }
  bool is_visible() const;
  bool is_fading() const;
  // The area that all marks cover.
  std::optional<Rect> damage(double dpi = kDpi) const;
  const ToolConfig& config() const { return config_; }
  double current_opacity() const;
  Drawable& as_drawable() { return *this; }

  void draw(bool premultiplied, Canvas& canvas, std::optional<Rect> clip) override;

  const std::vector<Polyline>& strokes() const { return strokes_; }

 protected:
  // Sets or clears the fade start after a release.
  void schedule_fade();

  std::vector<Polyline> strokes_;
  ToolConfig config_;
  std::optional<Instant> fade_start_;
  SharedOverlay overlay_;
  std::shared_ptr<ToolToken> token_;
  bool active_ = true;
  OsdClock clock_;
};

class Highlighter final : public OsdTool {
 public:
  using OsdTool::OsdTool;
  std::optional<Rect> on_point(std::int32_t x, std::int32_t y, double dpi = kDpi) override;
  void on_release() override;
};

class RectangleTool final : public OsdTool {
 public:
  using OsdTool::OsdTool;
  std::optional<Rect> on_point(std::int32_t x, std::int32_t y, double dpi = kDpi) override;
  void on_release() override;
};

}  // namespace kestrano::osd
