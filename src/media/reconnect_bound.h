// How long a room may try to reconnect before the client gives it up, and the source of a select
// that tells when it has tried for that long.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "async/select.h"
#include "media/room.h"

namespace kestrano::media {

// LiveKit's own client SDKs give a reconnection up after about a minute: the Android SDK after 60 s
// in all, the JavaScript and Swift SDKs after ten attempts whose delays alone add up to about 45 s.
// The SDK that the program runs sets no bound: against a server that takes connections but never
// answers (a stopped process) it waits for its first resume for ever. A network cut of half a
// minute, which the SDK is seen to get over within about 10 s of the cut's end, heals within it.
inline constexpr std::chrono::seconds kReconnectBound{60};

// Follows a room's connection through its events and is ready once the room has been
// Reconnecting for the bound without Reconnected or Disconnected. Used by one task at a time.
class ReconnectBound : public async::SelectSource {
 public:
  ReconnectBound(boost::asio::any_io_executor executor, std::chrono::steady_clock::duration bound);

  // Reconnecting starts the bound (another one while it runs changes nothing); Reconnected and
  // Disconnected stop it; other events change nothing.
  void note(const RoomEvent& event);
  // Stops the bound: the room is gone or the expiry has been taken.
  void stop() { due_.reset(); }
  bool reconnecting() const { return due_.has_value(); }
  // "60 s", "0.25 s": the bound for log lines.
  std::string bound_text() const;

  bool ready() override;
  void arm(const std::shared_ptr<async::Notify>& waker) override;
  void disarm() override;

 private:
  std::chrono::steady_clock::duration bound_;
  std::optional<std::chrono::steady_clock::time_point> due_;
  boost::asio::steady_timer timer_;
};

}  // namespace kestrano::media
