/*
 * Converts the service's session feature records into the overlay's drawing tool configuration and
 * the capture filter of applications that may be shown. Apart from logging, both are plain
 * conversions. The filter falls back to blocking every application when the configured lists do
 * not compile.
 */
#include "client/features.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/debug_text.h"
#include "base/fatal.h"
#include "base/log.h"
#include "base/log_targets.h"

namespace kestrano::client {

namespace {

// Milliseconds as a duration, the largest one for values beyond it (about 292 years), so that no
// value from the service can overflow the conversion.
osd::Duration milliseconds(std::uint64_t ms) {
  using Ms = std::chrono::milliseconds;
  // The largest millisecond count Duration can hold; for a 64-bit nanosecond Duration this is
  // about 9.2e15 ms.
  const auto limit = static_cast<std::uint64_t>(
      std::chrono::duration_cast<Ms>(osd::Duration::max()).count());
  if (ms > limit)
    return osd::Duration::max();
  // Since ms does not exceed the limit here, neither the cast to the signed rep nor the scaling
  // can overflow.
  return std::chrono::duration_cast<osd::Duration>(Ms(static_cast<Ms::rep>(ms)));
}

}  // namespace

osd::ToolConfig tool_config_from_session_features(const api::SessionFeaturesMarker& marker) {
  osd::ToolConfig config;
  // A field left at 0 keeps the ToolConfig default.
  if (marker.display_ms != 0)
    config.display_duration = milliseconds(marker.display_ms);
  if (marker.fade_ms != 0)
    config.fade_duration = milliseconds(marker.fade_ms);
  if (marker.width != 0)
    config.line_width = static_cast<double>(marker.width);
  const auto& c = marker.color;
  if (c.size() == 3 || c.size() == 4) {
    // Each byte is divided by 255; for example, {255, 0, 51} gives rgb {1.0, 0.0, 0.2}, and a
    // fourth byte 102 gives opacity 0.4.
    config.rgb = {c[0] / 255.0, c[1] / 255.0, c[2] / 255.0};
    if (c.size() == 4)
      config.opacity = c[3] / 255.0;
  }
  base::log_debug(base::targets::kDrawToolsConfig,
                  "Created draw::ToolConfig from session features ", osd::debug_string(config));
  return config;
}

capture::ApplicationFilter application_filter_from_features(
    const api::SessionFeaturesApplicationFilter& filter) {
  // Each pattern of a list stays one pattern, also when it holds a comma.
  auto built =
      capture::create_application_filter(capture::join_wildcard_patterns(filter.blocklist),
                                         capture::join_wildcard_patterns(filter.allowlist));
  if (built)
    return std::move(built).value();
  base::log_error(base::targets::kClient,
                  "Invalid block/allow list configuration. Will hide all applications. ",
                  base::debug_quote(built.error()));
  // "*" as the block list with an empty allow list hides every titled window.
  auto block_all = capture::create_application_filter("*", "");
  // The fixed fallback is expected always to compile, so a failure here ends the process.
  if (!block_all)
    base::fatal("Bug: the filter that blocks every application does not compile");
  return std::move(block_all).value();
}

}  // namespace kestrano::client
