// The native video source: the capture side pushes frames into it one at a time, and the local
// video track published from it (and anything else that watches it) receives them through its
// sinks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/deadlock.h"
#include "media/video_frame.h"

namespace kestrano::media {

struct VideoResolution {
  int width = 0;
  int height = 0;
};

// A frame as the source hands it on: pixels that no one else writes, its timestamp and rotation.
struct SourceFrame {
  std::shared_ptr<const I420Buffer> buffer;
  std::int64_t timestamp_us = 0;
  VideoRotation rotation = VideoRotation::Rotation0;
};

class NativeVideoSource {
 public:
  using Sink = std::function<void(const SourceFrame&)>;
  using SinkId = std::uint64_t;

  // `resolution` is the size the source expects first; frames of any size are accepted.
  explicit NativeVideoSource(VideoResolution resolution);
  NativeVideoSource(const NativeVideoSource&) = delete;
  NativeVideoSource& operator=(const NativeVideoSource&) = delete;

  VideoResolution resolution() const { return resolution_; }

  // Pushes one frame. Its samples are copied, so the caller may write its buffer again as soon as
  // this returns while sinks still hold the pushed picture. A timestamp of 0 is replaced by the
  // current Unix time in microseconds. The sinks are called on the calling thread, after the copy,
  // in the order they were added. A frame without a buffer is ignored.
  void capture_frame(const VideoFrame& frame);

  SinkId add_sink(Sink sink);
  void remove_sink(SinkId id);

  // The last pushed frame, if any, and the number of frames pushed so far.
  std::optional<SourceFrame> last_frame() const;
  std::uint64_t frame_count() const;

 private:
  struct SinkEntry {
    SinkId id;
    std::shared_ptr<Sink> sink;
  };

  const VideoResolution resolution_;
  mutable base::Mutex mutex_;
  std::optional<SourceFrame> last_;
  // The copies of pushed frames, reused by later pushes once nobody else holds them: while a sink
  // keeps the last frame (to send it again, say), the next is copied into another one.
  std::vector<std::shared_ptr<I420Buffer>> copies_;
  std::uint64_t frame_count_ = 0;
  std::vector<SinkEntry> sinks_;
  SinkId next_sink_id_ = 1;
};

}  // namespace kestrano::media
