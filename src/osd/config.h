// The drawing settings of a session and the liveness token of a drawing tool.
#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace kestrano::osd {

using Duration = std::chrono::nanoseconds;

// Built by the session clients from their inputs, carried to the overlay thread by every use
// command; a tool keeps the copy it was created with.
struct ToolConfig {
  // How long finished marks stay at full opacity before fading; absent: until the tool is stopped.
  std::optional<Duration> display_duration;
  // The linear fade to zero.
  Duration fade_duration = std::chrono::seconds(2);
  // Opacity of the marks, 0 .. 1.
  double opacity = 0.65;
  // Red, green, blue, each 0 .. 1.
  std::array<double, 3> rgb{0.67, 0.87, 0.34};
  // Stroke width in points (pixels = points x 96 / 72).
  double line_width = 20.0;

  friend bool operator==(const ToolConfig&, const ToolConfig&) = default;
};

// The resolution that all drawing geometry assumes.
inline constexpr double kDpi = 96.0;

// The line width in pixels at a resolution.
inline double line_width_pixels(const ToolConfig& config, double dpi = kDpi) {
  return config.line_width / 72.0 * dpi;
}

// ToolConfig { display_duration: None, fade_duration: 2s, opacity: 0.65, rgb: (0.67, 0.87, 0.34),
// line_width: 20.0 }
std::string debug_string(const ToolConfig& config);
std::ostream& operator<<(std::ostream& out, const ToolConfig& config);

// A duration as "2s", "1.5s", "500ms", "250µs", "7ns".
std::string debug_string(Duration duration);
// A number in its shortest exact decimal form with at least one decimal place: "0.65", "20.0".
std::string debug_number(double value);

// Proves that a tool is alive: the tool holds the strong reference, the requester may keep a weak
// one and learn from it when the tool has been dropped.
struct ToolToken {};

enum class ToolKind { Marker, Rectangle };

}  // namespace kestrano::osd
