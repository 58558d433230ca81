// LiveKit's client SDK through its C ABI: the library is loaded once per process (dlopen, or
// LoadLibraryExW by its wide path on Windows), its
// requests and responses are protobuf messages (livekit_ffi.proto, generated from the schemas the
// SDK ships), and its events arrive on the SDK's own threads. Events that answer a request carry
// the request's async id and complete the waiting coroutine; room events go to the room that
// registered their handle; log records go to the logging facade under the SDK's own targets.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "async/channel.h"
#include "base/deadlock.h"
#include "base/result.h"
#ifdef _WIN32
// Boost.Asio includes <windows.h>, whose macros DELETE (an access right) and GetMessage (renamed
// to GetMessageA/W) clash with an enum value of the SDK's messages and with a method of
// protobuf's reflection; nothing that includes this header means the Windows names.
#include <windows.h>
#undef DELETE
#undef GetMessage
#endif
#include "livekit_ffi.pb.h"

namespace kestrano::media::livekit {

namespace proto = ::livekit::proto;

// The file names of the SDK's library and (outside Windows, where the library is a Node addon) of
// our stub of the Node API that it imports.
#ifdef _WIN32
inline constexpr const char* kSdkLibraryName = "livekit_ffi.dll";
#else
inline constexpr const char* kSdkLibraryName = "liblivekit_ffi.so";
inline constexpr const char* kNapiStubLibraryName = "libkestrano_napi_stub.so";
#endif

// Writes one of the SDK's log records to the logging facade: under "libwebrtc" or "livekit", with
// the room's access token masked wherever the SDK's texts show it and escaped as outside text.
void log_sdk_record(const proto::LogRecord& record);

// The message that is set in the oneof `oneof` of `message`, or nullptr when none (or a scalar) is.
const google::protobuf::Message* oneof_message(const google::protobuf::Message& message,
                                               const char* oneof);

class FfiClient {
 public:
  using RoomEventHandler = std::function<void(const proto::RoomEvent&)>;

  // Loads the SDK from `library_dir` (both libraries above) and initialises it, the first time;
  // later calls return the same client, whatever folder they name.
  static base::Result<FfiClient*, std::string> load(const std::filesystem::path& library_dir);

  // A request whose response the SDK gives at once.
  base::Result<proto::FfiResponse, std::string> request(const proto::FfiRequest& request);

  // A request answered later by an event with the async id: `fill` puts the id into the
  // request; the event (or nothing, when the SDK shuts down) is awaited.
  boost::asio::awaitable<base::Result<proto::FfiEvent, std::string>> request_async(
      proto::FfiRequest request,
      const std::function<void(proto::FfiRequest&, std::uint64_t)>& fill);

  void drop_handle(std::uint64_t handle);

  // Room events for the room handle go to the handler, on the SDK's threads, in order.
  void register_room(std::uint64_t room_handle, RoomEventHandler handler);
  void unregister_room(std::uint64_t room_handle);

  FfiClient(const FfiClient&) = delete;
  FfiClient& operator=(const FfiClient&) = delete;

 private:
  struct Library;
  explicit FfiClient(std::unique_ptr<Library> library);
  static void on_event(const std::uint8_t* data, std::size_t size);
  void dispatch(const std::uint8_t* data, std::size_t size);

  std::unique_ptr<Library> library_;
  base::Mutex mutex_;
  std::uint64_t next_async_id_ = 1;
  std::map<std::uint64_t, async::OneshotSender<proto::FfiEvent>> pending_;
  std::map<std::uint64_t, std::shared_ptr<RoomEventHandler>> rooms_;
};

}  // namespace kestrano::media::livekit
