/*
 * Picks and runs the capturer for a share or a thumbnail. A screen gets a display capturer under a
 * strict filter and a full one otherwise, and capture_shared applies the session's filter to every
 * kind but the full one.
 */
#include "legacy/share_capture.h"

#include <string>

namespace kestrano::legacy {

capture::SystemCapturer screen_capturer(HMONITOR monitor, bool strict) {
  const capture::DisplayCapturer display{monitor};
  return strict ? capture::SystemCapturer::display(display)
                : capture::SystemCapturer::full(display);
}

capture::CaptureResult capture_shared(const capture::SystemCapturer& capturer,
                                      const std::optional<ShareFilter>& filter,
                                      capture::CaptureBuffers* buffers) {
  // A whole screen: no list applies to it.
  if (capturer.kind() == capture::SystemCapturer::Kind::Full)
    return capturer.capture(capture::ApplicationFilter{}, base::Generation::Legacy, buffers);
  // Before the first bwlist, a window or a strictly filtered screen fails with
  // kNoFilterForCapture.
  if (!filter)
    return base::unexpected(capture::CaptureError(std::string(kNoFilterForCapture)));
  return capturer.capture(*filter->filter, base::Generation::Legacy, buffers);
}

}  // namespace kestrano::legacy
