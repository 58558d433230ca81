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

}  // namespace
}  // namespace kestrano::media::testing
