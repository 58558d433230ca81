// Pictures of the legacy media-room client's track as the tests read them: a pixel of an I420
// frame back in RGB, and colour comparisons with a tolerance for the conversion.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "media/room_in_process.h"
#include "media/video_frame.h"

namespace kestrano::legacy::testing {

// BT.601 limited range, as the frame feed converts.
inline std::array<int, 3> rgb_at(const media::I420Buffer& frame, int x, int y) {
  const int c = frame.data_y()[static_cast<std::size_t>(y * frame.stride_y() + x)] - 16;
  const int d = frame.data_u()[static_cast<std::size_t>((y / 2) * frame.stride_u() + x / 2)] - 128;
  const int e = frame.data_v()[static_cast<std::size_t>((y / 2) * frame.stride_v() + x / 2)] - 128;
  auto clamp = [](double v) { return std::clamp(static_cast<int>(v + 0.5), 0, 255); };
  return {clamp(1.164 * c + 1.596 * e), clamp(1.164 * c - 0.392 * d - 0.813 * e),
          clamp(1.164 * c + 2.017 * d)};
}

inline bool near_rgb(const std::array<int, 3>& rgb, std::uint32_t argb, int tolerance = 16) {
  const int r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
  return std::abs(rgb[0] - r) <= tolerance && std::abs(rgb[1] - g) <= tolerance &&
         std::abs(rgb[2] - b) <= tolerance;
}

// The track of that name that is published now, if any.
inline std::optional<media::InProcessMediaServer::PublishedTrack> live_track(
    const media::InProcessMediaServer& server, std::string_view name) {
  for (auto& track : server.tracks())
    if (track.name == name && !track.unpublished)
      return track;
  return std::nullopt;
}

}  // namespace kestrano::legacy::testing
