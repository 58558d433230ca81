// The frame feed: each captured RGBA image is converted into the session's I420 frame, whose buffer
// follows the size of the captured images.
#pragma once

#include <string_view>

#include "image/rgba_image.h"
#include "media/video_frame.h"

namespace kestrano::media {

inline constexpr std::string_view kVideoLogTarget = "kestrano_lib::client::capturer::video";
inline constexpr std::string_view kLegacyVideoLogTarget = "kestrano_lib::client25::livekit_client";

// Writes `image` into the frame's buffer. When the image's size differs from the buffer's, the
// frame is first replaced by one holding a new buffer of the image's size (strides as in
// `I420Layout::for_size`), timestamp 0 and rotation 0, and the change is logged at info
// level under `log_target`. Ends the process when the buffer cannot be made or the planes, the
// source or the conversion fail (none of which happens with a buffer made here). The image is only
// read: the frame tick hands its memory back to the capture for the next frame.
void write_frame_to_framebuffer(VideoFrame& video_frame, const image::RgbaImage& image,
                                std::string_view log_target = kVideoLogTarget);

}  // namespace kestrano::media
