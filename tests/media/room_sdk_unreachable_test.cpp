// LiveKit's own client SDK, loaded as the program loads it (on Windows the SDK's DLL by its wide
// path, here one outside ASCII), joining a room at a port of 127.0.0.1 where nothing listens: the
// join ends with the engine's error. This needs no media server, so it runs everywhere, Wine
// included.
#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <filesystem>
#include <string>

#include "base/log.h"
#include "media/livekit/ffi_client.h"
#include "media/livekit/sdk_room.h"
#include "media/room_test_support.h"

namespace kestrano::media::testing {
namespace {

// A port of 127.0.0.1 on which nothing listens: bound by the system, then released.
unsigned short closed_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  return acceptor.local_endpoint().port();
}

// A copy of the SDK's folder under a name outside ASCII, as a user's profile folder may be.
std::filesystem::path sdk_copy() {
  const std::filesystem::path copy =
      std::filesystem::temp_directory_path() / std::filesystem::path(u8"kestrano-sdk-\u00e9\u4e2d");
  std::filesystem::remove_all(copy);
  std::filesystem::copy(KESTRANO_LIVEKIT_LIBRARY_DIR, copy,
                        std::filesystem::copy_options::recursive);
  return copy;
}

TEST(SdkRoom, JoinAtAPortWhereNothingListensGivesTheEnginesError) {
  const std::filesystem::path folder = sdk_copy();
  auto connector = livekit::SdkRoomConnector::create(folder);
  ASSERT_TRUE(connector) << connector.error();
  boost::asio::thread_pool pool(2);
  const std::string url = "wss://127.0.0.1:" + std::to_string(closed_port());
  const auto started = std::chrono::steady_clock::now();
  auto joined = run(pool, (*connector)->connect(url, "token-of-nobody", RoomOptions{}));
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error().kind(), RoomError::Kind::Engine);
  EXPECT_EQ(joined.error().text().rfind("engine: ", 0), 0u) << joined.error().text();
  EXPECT_EQ(joined.error().text().find("token-of-nobody"), std::string::npos);
  // A refused connection ends the join at once, not after the SDK's time-outs.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  pool.join();
}

// The SDK's records as it writes them (the first as it reports a request that it could not
// handle, with the request's Debug form) reach the log without the room's access token in any of
// its forms, and escaped.
TEST(SdkLog, RecordsShowNoAccessTokenAndAreEscaped) {
  struct Case {
    std::string message;
    std::string logged;
  } cases[] = {
      {"failed to handle request FfiRequest { message: Some(Connect(ConnectRequest { url: "
       "\"wss://h\", token: \"eyJhbGciOi.eyJzdWIi.c2ln\", options: RoomOptions { auto_subscribe: "
       "Some(true) }, request_async_id: Some(7) })) }: InvalidRequest(\"x\")",
       "livekit_ffi::cabi: failed to handle request FfiRequest { message: Some(Connect("
       "ConnectRequest { url: \"wss://h\", token: \"***\", options: RoomOptions { auto_subscribe: "
       "Some(true) }, request_async_id: Some(7) })) }: InvalidRequest(\"x\")"},
      {"TokenRefreshed { token: \"a\\\"b\" }, Refresh { refresh_token: Some(\"c\"), TOKEN: \"d\" }",
       "livekit_ffi::cabi: TokenRefreshed { token: \"***\" }, Refresh { refresh_token: "
       "Some(\"***\"), TOKEN: \"***\" }"},
      {"authorization: Bearer eyJ.x.y GET /rtc?access_token=eyJ&auto_subscribe=1",
       "livekit_ffi::cabi: authorization: Bearer *** GET /rtc?access_token=***&auto_subscribe=1"},
      {"invalid token: expired; token: \"", "livekit_ffi::cabi: invalid token: expired; token: \""},
      {"line\n[2026-01-01][00:00:00][kestrano_lib][INFO] forged",
       "livekit_ffi::cabi: line\\n[2026-01-01][00:00:00][kestrano_lib][INFO] forged"},
  };
  base::ScopedLogCapture logs;
  for (const Case& c : cases) {
    livekit::proto::LogRecord record;
    record.set_level(livekit::proto::LOG_ERROR);
    record.set_target("livekit_ffi::cabi");
    record.set_message(c.message);
    logs.clear();
    livekit::log_sdk_record(record);
    const auto records = logs.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].target, "livekit");
    EXPECT_EQ(records[0].message, c.logged);
  }
}

}  // namespace
}  // namespace kestrano::media::testing
