// The SDK's video source behind one published track. Frames pushed into the native video source
// are handed to it by pointer to their planes; the SDK copies them into its own buffer during the
// call, so no copy is made on this side. Once closed, late frames are dropped and its handle is
// released.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/deadlock.h"
#include "base/result.h"
#include "media/video_source.h"

namespace kestrano::media::livekit {

class FfiClient;

class SdkVideoSource {
 public:
  // A native video source of the SDK expecting frames of `resolution` first.
  static base::Result<std::shared_ptr<SdkVideoSource>, std::string> create(
      FfiClient* ffi, VideoResolution resolution, bool screencast);
  SdkVideoSource(FfiClient* ffi, std::uint64_t handle) : ffi_(ffi), handle_(handle) {}
  ~SdkVideoSource() { close(); }
  SdkVideoSource(const SdkVideoSource&) = delete;
  SdkVideoSource& operator=(const SdkVideoSource&) = delete;

  std::uint64_t handle() const;
  // Hands the frame to the SDK; a frame the SDK refuses is logged and dropped.
  void capture(const SourceFrame& frame);
  void close();

 private:
  FfiClient* ffi_;
  mutable base::Mutex mutex_;
  std::uint64_t handle_;
};

}  // namespace kestrano::media::livekit
