#include "media/livekit/ffi_client.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <initializer_list>
#include <vector>

#include "base/ascii.h"
#include "base/deadlock.h"
#include "base/debug_text.h"
#include "base/fatal.h"
#include "base/log.h"
#include "base/log_targets.h"
#ifdef _WIN32
#include "base/utf.h"
#endif

namespace kestrano::media::livekit {
namespace {

using InitializeFn = void (*)(void (*)(const std::uint8_t*, std::size_t), bool, const char*,
                              const char*);
using RequestFn = std::uint64_t (*)(const std::uint8_t*, std::size_t, const std::uint8_t**,
                                    std::size_t*);
using DropHandleFn = bool (*)(std::uint64_t);

// The SDK identifies its caller to the server by these (the "sdk" and "version" of the signal
// request).
constexpr const char* kSdkName = "cpp";
constexpr const char* kSdkVersion = "0.12.73";

FfiClient* g_client = nullptr;
base::Mutex g_load_mutex;

base::Level level_of(proto::LogLevel level) {
  switch (level) {
    case proto::LOG_ERROR:
      return base::Level::Error;
    case proto::LOG_WARN:
      return base::Level::Warn;
    case proto::LOG_INFO:
      return base::Level::Info;
    case proto::LOG_DEBUG:
      return base::Level::Debug;
    case proto::LOG_TRACE:
      break;
  }
  return base::Level::Trace;
}

// The end of the Debug form's quoted string whose contents begin at `at` (the closing quote, or the
// end of the text); a backslash escapes the character after it.
std::size_t quoted_end(const std::string& text, std::size_t at) {
  while (at < text.size() && text[at] != '"')
    at += text[at] == '\\' ? 2 : 1;
  return std::min(at, text.size());
}

// The SDK's trace of its signalling requests quotes their "authorization: Bearer <token>" header
// and may carry an "access_token=<token>" parameter, and its record of a request that it failed to
// handle shows the whole request in its Debug form, the connect request's `token: "<token>"`
// (also `access_token: Some("<token>")` and the like) among it. The room's access token is a
// secret, so each of these values is masked before the record is written.
std::string mask_access_tokens(std::string text) {
  const std::string folded = base::ascii_lowercase(text);
  std::string out;
  std::size_t copied = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t bearer = folded.find("bearer ", pos);
    const std::size_t param = folded.find("access_token=", pos);
    const std::size_t field = folded.find("token: ", pos);
    const std::size_t at = std::min({bearer, param, field});
    if (at == std::string::npos)
      break;
    std::size_t value;
    std::size_t end;
    if (at == field) {
      // A field of the Debug form: its quoted value, plain or in Some(...).
      value = at + 7;
      if (folded.compare(value, 5, "some(") == 0)
        value += 5;
      if (value >= text.size() || text[value] != '"') {
        pos = at + 7;
        continue;
      }
      ++value;
      end = quoted_end(text, value);
    } else {
      value = at + (at == bearer ? 7 : 13);
      end = value;
      while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) &&
             text[end] != '"' && text[end] != '\\' && text[end] != '&' && text[end] != '\'')
        ++end;
    }
    out.append(text, copied, value - copied);
    if (end > value)
      out += "***";
    copied = end;
    pos = end > value ? end : value;
  }
  out.append(text, copied, std::string::npos);
  return out;
}

// The async id of an event that answers a request: the `async_id` field of the event's message.
std::optional<std::uint64_t> async_id_of(const proto::FfiEvent& event) {
  const auto* inner = oneof_message(event, "message");
  if (!inner)
    return std::nullopt;
  const auto* id_field = inner->GetDescriptor()->FindFieldByName("async_id");
  if (!id_field || id_field->cpp_type() != google::protobuf::FieldDescriptor::CPPTYPE_UINT64)
    return std::nullopt;
  return inner->GetReflection()->GetUInt64(*inner, id_field);
}

}  // namespace

// The SDK's records go under "libwebrtc" (the WebRTC library's own messages) or "livekit" (the
// SDK's crates: livekit, livekit_api, livekit_ffi, ...); a record from a module below them keeps
// its module in the message.
void log_sdk_record(const proto::LogRecord& record) {
  const std::string& target = record.target();
  const std::string_view ours =
      target.rfind("libwebrtc", 0) == 0 ? base::targets::kLibwebrtc : base::targets::kLivekit;
  const base::Level level = level_of(record.level());
  if (!base::log_enabled(level, ours))
    return;
  // The SDK's records quote other participants' and the server's texts: escaped as every outside
  // text in a log line is.
  const std::string message = base::escape_controls(mask_access_tokens(record.message()));
  if (target == ours)
    base::log(level, ours, message);
  else
    base::log(level, ours, base::cat(target, ": ", message));
}

const google::protobuf::Message* oneof_message(const google::protobuf::Message& message,
                                               const char* oneof) {
  const auto* descriptor = message.GetDescriptor()->FindOneofByName(oneof);
  if (!descriptor)
    return nullptr;
  const auto* reflection = message.GetReflection();
  const auto* field = reflection->GetOneofFieldDescriptor(message, descriptor);
  if (!field || field->cpp_type() != google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE)
    return nullptr;
  return &reflection->GetMessage(message, field);
}

// The SDK's library, loaded by its full path and never unloaded: the SDK's threads run its code
// for the rest of the process.
struct FfiClient::Library {
  InitializeFn initialize = nullptr;
  RequestFn request = nullptr;
  DropHandleFn drop_handle = nullptr;
};

namespace {

#ifdef _WIN32
std::string path_text(const std::filesystem::path& path) {
  return base::utf16_to_utf8(path.wstring());
}

// Loads the DLL by its wide path (outside paths may hold any character) and finds `names`.
base::Result<std::vector<void*>, std::string> load_functions(
    const std::filesystem::path& library_dir, std::initializer_list<const char*> names) {
  // The search in the DLL's own folder takes a full path only.
  std::error_code error;
  const std::filesystem::path sdk_path =
      std::filesystem::absolute(library_dir / kSdkLibraryName, error);
  if (error)
    return base::unexpected(base::cat("could not find ", path_text(library_dir / kSdkLibraryName),
                                      ": ", error.message()));
  // Only the DLL's own folder and the system folders supply the DLLs it imports.
  const HMODULE sdk =
      LoadLibraryExW(sdk_path.wstring().c_str(), nullptr,
                     LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (!sdk)
    return base::unexpected(
        base::cat("could not load ", path_text(sdk_path), ": Windows error ", GetLastError()));
  std::vector<void*> functions;
  for (const char* name : names) {
    functions.push_back(reinterpret_cast<void*>(GetProcAddress(sdk, name)));
    if (!functions.back())
      return base::unexpected(
          base::cat(path_text(sdk_path), " lacks the functions of the SDK's C ABI"));
  }
  return functions;
}
#else
// The SDK's library is a Node addon linked against the Node API; the stub defines those names
// (the C ABI never calls them) and must be global before the SDK is bound.
base::Result<std::vector<void*>, std::string> load_functions(
    const std::filesystem::path& library_dir, std::initializer_list<const char*> names) {
  const std::string stub_path = (library_dir / kNapiStubLibraryName).string();
  if (!dlopen(stub_path.c_str(), RTLD_NOW | RTLD_GLOBAL))
    return base::unexpected(base::cat("could not load ", stub_path, ": ", dlerror()));
  const std::string sdk_path = (library_dir / kSdkLibraryName).string();
  void* sdk = dlopen(sdk_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!sdk)
    return base::unexpected(base::cat("could not load ", sdk_path, ": ", dlerror()));
  std::vector<void*> functions;
  for (const char* name : names) {
    functions.push_back(dlsym(sdk, name));
    if (!functions.back())
      return base::unexpected(base::cat(sdk_path, " lacks the functions of the SDK's C ABI"));
  }
  return functions;
}
#endif

}  // namespace

FfiClient::FfiClient(std::unique_ptr<Library> library) : library_(std::move(library)) {}

base::Result<FfiClient*, std::string> FfiClient::load(const std::filesystem::path& library_dir) {
  std::lock_guard lock(g_load_mutex);
  if (g_client)
    return g_client;
  auto functions = load_functions(
      library_dir, {"livekit_ffi_initialize", "livekit_ffi_request", "livekit_ffi_drop_handle"});
  if (!functions)
    return base::unexpected(std::move(functions.error()));
  auto library = std::make_unique<Library>();
  library->initialize = reinterpret_cast<InitializeFn>((*functions)[0]);
  library->request = reinterpret_cast<RequestFn>((*functions)[1]);
  library->drop_handle = reinterpret_cast<DropHandleFn>((*functions)[2]);
  // The client lives as long as the process: the SDK's threads may call back at any time.
  g_client = new FfiClient(std::move(library));
  g_client->library_->initialize(&FfiClient::on_event, true, kSdkName, kSdkVersion);
  return g_client;
}

void FfiClient::on_event(const std::uint8_t* data, std::size_t size) {
  if (g_client)
    g_client->dispatch(data, size);
}

void FfiClient::dispatch(const std::uint8_t* data, std::size_t size) {
  proto::FfiEvent event;
  if (!event.ParsePartialFromArray(data, static_cast<int>(size))) {
    base::log_error(base::targets::kLivekit, "Could not decode an event of the SDK (", size,
                    " bytes)");
    return;
  }
  if (event.has_logs()) {
    for (const auto& record : event.logs().records())
      log_sdk_record(record);
    return;
  }
  if (event.has_panic()) {
    base::log_error(base::targets::kLivekit, "The SDK panicked: ",
                    base::escape_controls(event.panic().message()));
    return;
  }
  if (event.has_room_event()) {
    std::shared_ptr<RoomEventHandler> handler;
    {
      std::lock_guard lock(mutex_);
      const auto found = rooms_.find(event.room_event().room_handle());
      if (found != rooms_.end())
        handler = found->second;
    }
    if (handler)
      (*handler)(event.room_event());
    return;
  }
  if (const auto id = async_id_of(event)) {
    std::optional<async::OneshotSender<proto::FfiEvent>> waiter;
    {
      std::lock_guard lock(mutex_);
      const auto found = pending_.find(*id);
      if (found != pending_.end()) {
        waiter.emplace(std::move(found->second));
        pending_.erase(found);
      }
    }
    if (waiter)
      (void)std::move(*waiter).send(std::move(event));
  }
}

base::Result<proto::FfiResponse, std::string> FfiClient::request(const proto::FfiRequest& request) {
  const std::string bytes = request.SerializePartialAsString();
  const std::uint8_t* response_data = nullptr;
  std::size_t response_size = 0;
  const std::uint64_t handle =
      library_->request(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                        &response_data, &response_size);
  proto::FfiResponse response;
  const bool parsed = response_data && response.ParsePartialFromArray(
                                           response_data, static_cast<int>(response_size));
  // A request that the SDK refuses gives no handle (0) and no response; the SDK logs why.
  if (handle != 0)
    library_->drop_handle(handle);
  if (handle == 0)
    return base::unexpected(std::string("the SDK refused the request"));
  if (!parsed)
    return base::unexpected(std::string("the SDK's response could not be decoded"));
  return response;
}

boost::asio::awaitable<base::Result<proto::FfiEvent, std::string>> FfiClient::request_async(
    proto::FfiRequest request, const std::function<void(proto::FfiRequest&, std::uint64_t)>& fill) {
  auto [sender, receiver] = async::oneshot_channel<proto::FfiEvent>();
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    id = next_async_id_++;
    pending_.emplace(id, std::move(sender));
  }
  fill(request, id);
  auto response = this->request(request);
  if (!response) {
    std::lock_guard lock(mutex_);
    pending_.erase(id);
    co_return base::unexpected(std::move(response).error());
  }
  auto event = co_await receiver.recv();
  if (!event)
    co_return base::unexpected(std::string("the SDK dropped the request"));
  co_return std::move(*event);
}

void FfiClient::drop_handle(std::uint64_t handle) {
  if (handle != 0)
    library_->drop_handle(handle);
}

void FfiClient::register_room(std::uint64_t room_handle, RoomEventHandler handler) {
  std::lock_guard lock(mutex_);
  rooms_[room_handle] = std::make_shared<RoomEventHandler>(std::move(handler));
}

void FfiClient::unregister_room(std::uint64_t room_handle) {
  std::lock_guard lock(mutex_);
  rooms_.erase(room_handle);
}

}  // namespace kestrano::media::livekit
