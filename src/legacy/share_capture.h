// How the legacy client captures what is shared, and the thumbnails like it: a screen is captured
// with everything outside the allowed windows white under a strict filter and whole under a filter
// that is not strict; a window only under a filter.
#pragma once

#include <optional>
#include <string_view>

#include "capture/capture.h"
#include "legacy/share_command.h"

namespace kestrano::legacy {

inline constexpr std::string_view kNoFilterForCapture =
    "Could not decide on capturer: no blacklist / whitelist";

// The capturer of a screen under a filter of that strictness.
capture::SystemCapturer screen_capturer(HMONITOR monitor, bool strict);

// One capture with the capturer (through `buffers` when given); without a filter a window or a
// filtered screen fails.
capture::CaptureResult capture_shared(const capture::SystemCapturer& capturer,
                                      const std::optional<ShareFilter>& filter,
                                      capture::CaptureBuffers* buffers = nullptr);

}  // namespace kestrano::legacy
