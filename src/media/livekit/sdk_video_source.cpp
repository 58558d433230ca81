/*
 * Wraps one native video source of the SDK. `create` asks the SDK for a new source and keeps the
 * handle it returns, `capture` turns each I420 frame into a capture request that points at the
 * frame's planes, and `close` releases the handle. One mutex guards the handle, so `capture` and
 * `close` called from different threads run one after the other. Once `close` has run the handle
 * is zero and `capture` returns without making a request.
 */
#include "media/livekit/sdk_video_source.h"

#include "base/log.h"
#include "base/log_targets.h"
#include "media/livekit/ffi_client.h"

namespace kestrano::media::livekit {
namespace {

// Rotation0 breaks out of the switch, so it and any value not listed become VIDEO_ROTATION_0.
proto::VideoRotation proto_rotation(VideoRotation rotation) {
  switch (rotation) {
    case VideoRotation::Rotation90:
      return proto::VIDEO_ROTATION_90;
    case VideoRotation::Rotation180:
      return proto::VIDEO_ROTATION_180;
    case VideoRotation::Rotation270:
      return proto::VIDEO_ROTATION_270;
    case VideoRotation::Rotation0:
      break;
  }
  return proto::VIDEO_ROTATION_0;
}

}  // namespace

base::Result<std::shared_ptr<SdkVideoSource>, std::string> SdkVideoSource::create(
    FfiClient* ffi, VideoResolution resolution, bool screencast) {
  proto::FfiRequest request;
  auto* source = request.mutable_new_video_source();
  source->set_type(proto::VIDEO_SOURCE_NATIVE);
  source->mutable_resolution()->set_width(static_cast<std::uint32_t>(resolution.width));
  source->mutable_resolution()->set_height(static_cast<std::uint32_t>(resolution.height));
  source->set_is_screencast(screencast);
  auto response = ffi->request(request);
  // A failed request and a response of another kind both count as no source; the handle id in the
  // response is what every later request names.
  if (!response || !response->has_new_video_source())
    return base::unexpected(std::string("the SDK made no video source"));
  return std::make_shared<SdkVideoSource>(ffi, response->new_video_source().source().handle().id());
}

std::uint64_t SdkVideoSource::handle() const {
  std::lock_guard lock(mutex_);
  return handle_;
}

void SdkVideoSource::capture(const SourceFrame& frame) {
  // The lock is held through the whole request, so close cannot drop the handle while a frame that
  // names it is being handed over.
  std::lock_guard lock(mutex_);
  // A zero handle means the source is closed, and a frame without a buffer has nothing to send:
  // both are dropped silently.
  if (handle_ == 0 || !frame.buffer)
    return;
  const I420Buffer& buffer = *frame.buffer;
  proto::FfiRequest request;
  auto* capture = request.mutable_capture_video_frame();
  capture->set_source_handle(handle_);
  capture->set_timestamp_us(frame.timestamp_us);
  capture->set_rotation(proto_rotation(frame.rotation));
  auto* info = capture->mutable_buffer();
  info->set_type(proto::I420);
  info->set_width(static_cast<std::uint32_t>(buffer.width()));
  info->set_height(static_cast<std::uint32_t>(buffer.height()));
  // Only addresses go across: the buffer's pointer is the Y plane's start, then the components
  // follow in Y, U, V order, each with its stride and byte size.
  info->set_data_ptr(reinterpret_cast<std::uint64_t>(buffer.data_y().data()));
  const auto add_plane = [&](std::span<const std::uint8_t> plane, int stride) {
    auto* component = info->add_components();
    component->set_data_ptr(reinterpret_cast<std::uint64_t>(plane.data()));
    component->set_stride(static_cast<std::uint32_t>(stride));
    component->set_size(static_cast<std::uint32_t>(plane.size()));
  };
  add_plane(buffer.data_y(), buffer.stride_y());
  add_plane(buffer.data_u(), buffer.stride_u());
  add_plane(buffer.data_v(), buffer.stride_v());
  if (auto response = ffi_->request(request); !response)
    base::log_warn(base::targets::kLivekit,
                   "Could not hand a frame to the SDK: ", response.error());
}

void SdkVideoSource::close() {
  std::lock_guard lock(mutex_);
  // Zeroing the handle makes every later capture return early; the destructor calls close as well.
  ffi_->drop_handle(handle_);
  handle_ = 0;
}

}  // namespace kestrano::media::livekit
