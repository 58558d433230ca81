// The media-room layer over LiveKit's own client SDK (its C ABI, see ffi_client.h).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "base/result.h"
#include "media/room.h"

namespace kestrano::media::livekit {

class FfiClient;

class SdkRoomConnector : public RoomConnector {
 public:
  // Loads the SDK from the folder (see ffi_client.h for the file names) unless it is loaded
  // already.
  static base::Result<std::unique_ptr<SdkRoomConnector>, std::string> create(
      const std::filesystem::path& library_dir);

  boost::asio::awaitable<base::Result<JoinedRoom, RoomError>> connect(std::string url,
                                                                      std::string token,
                                                                      RoomOptions options) override;

 private:
  explicit SdkRoomConnector(FfiClient* ffi) : ffi_(ffi) {}
  FfiClient* ffi_;
};

}  // namespace kestrano::media::livekit
