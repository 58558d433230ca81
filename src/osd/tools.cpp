/*
 * Keeps the marks of the drawing tools and turns them into damage rectangles, cursor images and
 * painted strokes. Each tool stores polylines in strokes_; on_point extends the last one and
 * returns the area it changed, on_release opens a new polyline and schedules the fade. The opacity
 * is computed from the injected clock on each call: full until the fade start, then falling
 * linearly to zero over the fade duration, at which point visible_strokes clears the marks.
 * Coordinates are 32-bit, so box arithmetic runs in 64 bits and is clamped back.
 */
#include "osd/tools.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "raster/paths/builder.h"
#include "raster/paths/circle.h"
#include "raster/rasterize/scan.h"
#include "raster/sink.h"
#include "raster/stroke/stroke.h"

namespace kestrano::osd {

namespace {

// Clamps a 64-bit value into the 32-bit range, so boxes near the edge of the range saturate
// instead of wrapping.
std::int32_t saturate(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// The box of the segment (a, b) grown by w on every side.
Rect segment_box(Pixel a, Pixel b, std::int32_t w) {
  // E.g. a = (10, 5), b = (2, 20), w = 3 gives {-1, 13, 2, 23}.
  return Rect{saturate(std::int64_t{std::min(a.x, b.x)} - w),
              saturate(std::int64_t{std::max(a.x, b.x)} + w),
              saturate(std::int64_t{std::min(a.y, b.y)} - w),
              saturate(std::int64_t{std::max(a.y, b.y)} + w)};
}

// The instant `duration` after `from`, or the last instant there is: a display or fade time from
// the session's settings may be as long as the duration type allows, and such a mark stays.
Instant saturated_after(Instant from, Duration duration) {
  // The duration is converted to the clock's own tick first, so the overflow test compares like
  // units.
  const auto step = std::chrono::duration_cast<Instant::duration>(duration);
  // A step that would pass the largest instant gives Instant::max() instead of overflowing; zero
  // or negative steps skip the test.
  if (step > Instant::duration::zero() && from > Instant::max() - step)
    return Instant::max();
  return from + step;
}

double half_width(const ToolConfig& config) {
  // Half the configured width in pixels: the stroke and the marker circle use it as a radius.
  return line_width_pixels(config) * 0.5;
}

// A cursor that the system can show: an image without any visible pixel (very small or
// non-positive widths) becomes a single opaque pixel in the tool's colour.
image::RgbaImage visible_cursor(image::RgbaImage image, const ToolConfig& config) {
  // Index 3 and every fourth byte after it are the alpha bytes; one non-zero alpha is enough to
  // keep the image.
  for (std::size_t i = 3; i < image.pixels.size(); i += 4)
    if (image.pixels[i] != 0)
      return image;
  return new_filled_image(1, 1, config.rgb);
}

}  // namespace

std::optional<Rect> union_box(std::optional<Rect> box, const Rect& rect) {
  // An empty starting box counts as none, so it cannot drag the result out to its corners.
  if (box && box->empty())
    box.reset();
  if (rect.empty())
    return box;
  if (!box)
    return rect;
  // Both boxes present: the smallest rectangle holding both.
  return Rect{std::min(box->x0, rect.x0), std::max(box->x1, rect.x1), std::min(box->y0, rect.y0),
              std::max(box->y1, rect.y1)};
}

std::int32_t stroke_extent(double line_width, double dpi) {
  // The width is in points (1/72 inch); e.g. 5 points at 96 dpi gives 6.67, rounded up to 7
  // pixels.
  const double w = std::ceil(line_width / 72.0 * dpi);
  if (std::isnan(w))
    return 0;
  // Out-of-range values clamp rather than overflow in the conversion.
  if (w >= 2147483647.0)
    return std::numeric_limits<std::int32_t>::max();
  if (w <= -2147483648.0)
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(w);
}

image::RgbaImage marker_cursor_image(const ToolConfig& config) {
  const double r = half_width(config);
  // The side is the rounded diameter, and the circle is centred at (r, r) inside it.
  const std::uint32_t side = round_to_u32(2 * r);
  image::RgbaImage image(side, side);
  // When circle() gives no outline the image stays transparent and visible_cursor replaces it.
  if (auto outline = raster::circle(raster::Point::from_f64(r, r), r)) {
    const raster::Rgba color = raster::color_to_rgba(config.rgb, 1.0);
    raster::rasterize(
        raster::build_edges(*outline),
        raster::ColorSink{raster::ImageView{image.pixels.data(), side, side}, std::nullopt,
                          raster::Rgba{color.r, color.g, color.b, 255}});
  }
  return visible_cursor(std::move(image), config);
}

image::RgbaImage rectangle_cursor_image(const ToolConfig& config) {
  const double r = half_width(config);
  // A filled image sized from the half width in the tool's colour, with the same fallback as the
  // marker.
  return visible_cursor(new_filled_image(r, r, config.rgb), config);
}

// ---------------------------------------------------------------------------------------------
// The tool record

OsdTool::OsdTool(ToolConfig config, SharedOverlay overlay, std::shared_ptr<ToolToken> token,
                 OsdClock clock)
    : config_(config),
      overlay_(std::move(overlay)),
      token_(std::move(token)),
      clock_(std::move(clock)) {
  strokes_.reserve(32);
}

void OsdTool::schedule_fade() {
  // Without a display duration the fade start is cleared, so marks stay at full opacity until
  // stop() starts the fade.
  if (config_.display_duration)
    fade_start_ = saturated_after(clock_(), *config_.display_duration);
  else
    fade_start_.reset();
}

double OsdTool::current_opacity() const {
  if (!fade_start_)
    return config_.opacity;
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  const Instant now = clock_();
  // Before the fade start the time left exceeds the fade duration, and the factor is capped at 1
  // below.
  const Instant end = saturated_after(*fade_start_, config_.fade_duration);
  const auto remaining_ms = now < end ? duration_cast<milliseconds>(end - now).count() : 0;
  const auto fade_ms = duration_cast<milliseconds>(config_.fade_duration).count();
  if (fade_ms <= 0)  // no fade: full opacity before the fade start, nothing from it on
    return remaining_ms > 0 ? config_.opacity : 0.0;
  // E.g. opacity 0.8, a 1000 ms fade and 250 ms left give 0.8 x 0.25 = 0.2.
  const double factor =
      std::min(static_cast<double>(remaining_ms) / static_cast<double>(fade_ms), 1.0);
  return config_.opacity * factor;
}

bool OsdTool::is_visible() const {
  // Both conditions are needed: a tool with no marks is not visible even at full opacity.
  return current_opacity() > 0 && !strokes_.empty();
}

bool OsdTool::is_fading() const {
  // True once the opacity has dropped below the configured value, i.e. after the fade start has
  // passed.
  return current_opacity() < config_.opacity;
}

std::optional<VisibleStrokes> OsdTool::visible_strokes() {
  const double opacity = current_opacity();
  if (opacity <= 0) {
    // Fully faded marks are cleared for good, and the fade start reset, so the tool counts as not
    // visible after this.
    fade_start_.reset();
    strokes_.clear();
    return std::nullopt;
  }
  return VisibleStrokes{&config_, &strokes_, opacity};
}

void OsdTool::stop() {
  active_ = false;
  {
    auto overlay = lock_overlay(overlay_);
    // Deactivating the overlay makes it click-through again; failure ends the process.
    if (auto done = overlay->deactivate(); !done)
      win32::fatal_win32("Could not deactivate overlay window", done.error());
  }
  // A fade already scheduled by a release keeps its time; otherwise the fade starts now.
  if (!fade_start_)
    fade_start_ = clock_();
}

std::optional<Rect> OsdTool::damage(double dpi) const {
  // The boxes are grown by the full stroke width, more than the half width that is drawn.
  const std::int32_t w = stroke_extent(config_.line_width, dpi);
  std::optional<Rect> box;
  // Polylines of fewer than two points add nothing, so the empty polyline after a release is free.
  for (const Polyline& line : strokes_)
    for (std::size_t i = 1; i < line.size(); ++i)
      box = union_box(box, segment_box(line[i - 1], line[i], w));
  return box;
}

void OsdTool::draw(bool premultiplied, Canvas& canvas, std::optional<Rect> clip) {
  const auto visible = visible_strokes();
  if (!visible || visible->polylines->empty())
    return;
  // The first polyline creates the builder at its start; later ones begin a new subpath with
  // move_to.
  std::optional<raster::PathBuilder> builder;
  for (const Polyline& line : *visible->polylines) {
    // Empty polylines, such as the one opened by each release, are skipped.
    if (line.empty())
      continue;
    const raster::Point first{raster::Fixed::from_int(line[0].x),
                              raster::Fixed::from_int(line[0].y)};
    if (builder)
      builder->move_to(first);
    else
      builder.emplace(first);
    // The loop starts at the first point again, adding a zero-length segment from the start point.
    for (const Pixel& p : line)
      builder->line_to(raster::Fixed::from_int(p.x), raster::Fixed::from_int(p.y));
  }
  if (!builder)
    return;
  // Zero, negative or undefined widths give no outline to fill.
  const double half = half_width(*visible->config);
  // Written as !(half > 0) so that NaN is rejected along with zero and negatives.
  if (!(half > 0))
    return;
  const raster::Path outline =
      raster::stroke(std::move(*builder).into_path(), raster::StrokeOptions{half, 1.0});
  const raster::Rgba color = raster::color_to_rgba(visible->config->rgb, visible->opacity);
  // The canvas holds premultiplied pixels, so redraw asks for the premultiplied sink.
  if (premultiplied)
    raster::rasterize_premultiplied(raster::build_edges(outline),
                                    raster::PremultipliedColorSink{canvas.view(), clip, color});
  else
    raster::rasterize(raster::build_edges(outline), raster::ColorSink{canvas.view(), clip, color});
}

// ---------------------------------------------------------------------------------------------
// The marker

std::optional<Rect> Highlighter::on_point(std::int32_t x, std::int32_t y, double dpi) {
  // Any new point cancels a scheduled fade, so drawing again keeps all marks at full opacity.
  fade_start_.reset();
  if (strokes_.empty()) {
    strokes_.emplace_back();
    strokes_.back().reserve(64);
  }
  Polyline& line = strokes_.back();
  line.push_back({x, y});
  // A single point has no segment yet, so nothing changed on screen.
  if (line.size() == 1)
    return std::nullopt;
  return segment_box(line[line.size() - 2], line.back(), stroke_extent(config_.line_width, dpi));
}

void Highlighter::on_release() {
  // The next press then starts a separate polyline instead of joining the last one.
  strokes_.emplace_back();
  strokes_.back().reserve(64);
  schedule_fade();
}

// ---------------------------------------------------------------------------------------------
// The rectangle tool

std::optional<Rect> RectangleTool::on_point(std::int32_t x, std::int32_t y, double dpi) {
  fade_start_.reset();
  if (strokes_.empty())
    strokes_.emplace_back();
  Polyline& shape = strokes_.back();
  // A new shape starts as five copies of the press point, so the anchor and corner read below
  // exist.
  if (shape.empty())
    shape.assign(5, Pixel{x, y});
  const Pixel anchor = shape[0];
  const Pixel old_corner = shape[2];
  const std::int32_t w = stroke_extent(config_.line_width, dpi);
  const Rect old_extent = segment_box(anchor, old_corner, w);
  // The closed outline runs anchor, corner along x, far corner, corner along y, back to anchor;
  // e.g. anchor (10, 10) and point (40, 30) give (10, 10), (40, 10), (40, 30), (10, 30), (10, 10).
  shape = {anchor, {x, anchor.y}, {x, y}, {anchor.x, y}, anchor};
  const Rect new_extent = segment_box(anchor, Pixel{x, y}, w);
  // The old extent is included so that shrinking the rectangle also repaints the area it left.
  return union_box(old_extent, new_extent);
}

void RectangleTool::on_release() {
  // The finished rectangle stays; the next press fills the new empty polyline with a new anchor.
  strokes_.emplace_back();
  schedule_fade();
}

}  // namespace kestrano::osd
