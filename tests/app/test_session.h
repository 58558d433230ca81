// A session for the statuses that carry one: joined to a room of the in-process media server (named
// `room_name`) as `identity`. Only the room is read by the program's side.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "client/session.h"
#include "media/room_in_process.h"

namespace kestrano::app::testing {

inline std::unique_ptr<client::Session> session_in(const std::string& room_name,
                                                   const std::string& identity) {
  auto server = media::InProcessMediaServer::create("wss://in-process.invalid", room_name);
  media::InProcessRoomConnector connector(server);
  boost::asio::io_context io;
  std::shared_ptr<media::Room> room;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        auto joined = co_await connector.connect(server->url(), server->issue_token(identity), {});
        EXPECT_TRUE(joined) << (joined ? "" : joined.error().text());
        if (joined)
          room = joined->room;
      },
      boost::asio::detached);
  io.run();
  auto [failure_window_tx, failure_window_rx] =
      async::unbounded_channel<client::FailureWindowMessage>();
  sharing::ShareState share;
  share.room = room;
  return std::make_unique<client::Session>(std::move(share), osd::OsdEngine{}, "consultant",
                                           osd::ToolConfig{}, failure_window_tx, nullptr);
}

}  // namespace kestrano::app::testing
