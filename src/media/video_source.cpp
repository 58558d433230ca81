#include "media/video_source.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace kestrano::media {
namespace {

// Copies kept for reuse: the one being pushed, the one a sink may still hold, and one spare.
constexpr std::size_t kKeptCopies = 3;

std::int64_t unix_time_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool same_layout(const I420Buffer& a, const I420Buffer& b) {
  return a.width() == b.width() && a.height() == b.height() && a.stride_y() == b.stride_y() &&
         a.stride_u() == b.stride_u() && a.stride_v() == b.stride_v();
}

void copy_samples(const I420Buffer& from, I420Buffer& to) {
  std::memcpy(to.data_y().data(), from.data_y().data(), from.data_y().size());
  std::memcpy(to.data_u().data(), from.data_u().data(), from.data_u().size());
  std::memcpy(to.data_v().data(), from.data_v().data(), from.data_v().size());
}

}  // namespace

NativeVideoSource::NativeVideoSource(VideoResolution resolution) : resolution_(resolution) {}

void NativeVideoSource::capture_frame(const VideoFrame& frame) {
  if (!frame.buffer)
    return;
  SourceFrame delivered;
  delivered.timestamp_us = frame.timestamp_us != 0 ? frame.timestamp_us : unix_time_us();
  delivered.rotation = frame.rotation;
  std::vector<std::shared_ptr<Sink>> sinks;
  {
    std::lock_guard lock(mutex_);
    last_.reset();
    // A copy that only this list holds is free: no sink and no earlier frame refers to it. Free
    // copies of another size are released.
    std::erase_if(copies_, [&](const std::shared_ptr<I420Buffer>& copy) {
      return copy.use_count() == 1 && !same_layout(*copy, *frame.buffer);
    });
    std::shared_ptr<I420Buffer> target;
    for (const auto& copy : copies_) {
      if (copy.use_count() == 1) {
        target = copy;
        break;
      }
    }
    if (target) {
      copy_samples(*frame.buffer, *target);
    } else {
      target = I420Buffer::copy(*frame.buffer);
      // The oldest copy that some sink still holds is forgotten here and freed by that sink.
      if (copies_.size() >= kKeptCopies)
        copies_.erase(copies_.begin());
      copies_.push_back(target);
    }
    delivered.buffer = target;
    last_ = delivered;
    ++frame_count_;
    sinks.reserve(sinks_.size());
    for (const auto& entry : sinks_)
      sinks.push_back(entry.sink);
  }
  for (const auto& sink : sinks)
    (*sink)(delivered);
}

NativeVideoSource::SinkId NativeVideoSource::add_sink(Sink sink) {
  std::lock_guard lock(mutex_);
  const SinkId id = next_sink_id_++;
  sinks_.push_back({id, std::make_shared<Sink>(std::move(sink))});
  return id;
}

void NativeVideoSource::remove_sink(SinkId id) {
  std::lock_guard lock(mutex_);
  std::erase_if(sinks_, [id](const SinkEntry& entry) { return entry.id == id; });
}

std::optional<SourceFrame> NativeVideoSource::last_frame() const {
  std::lock_guard lock(mutex_);
  return last_;
}

std::uint64_t NativeVideoSource::frame_count() const {
  std::lock_guard lock(mutex_);
  return frame_count_;
}

}  // namespace kestrano::media
