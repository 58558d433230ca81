// The share modes: what the consultant asked the client to show (nothing, one monitor, one window,
// or the last picture frozen), applied to the session's capturer and video track.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "base/log_targets.h"
#include "base/result.h"
#include "media/room.h"
#include "protocol/native_client.h"
#include "sharing/frame_tick.h"

namespace kestrano::sharing {

// The name of the published video track.
inline constexpr std::string_view kDesktopTrackName = "kestrano-desktop-client";
// The answer text when the window's capturer cannot be made.
inline constexpr std::string_view kShareModeFailed = "Could not set share mode on capturer";

namespace share_mode {
struct Nothing {
  bool operator==(const Nothing&) const = default;
};
struct Freeze {
  bool operator==(const Freeze&) const = default;
};
// A monitor, by the identity the share list sent for it (its handle).
struct Display {
  std::int64_t identity = 0;
  bool operator==(const Display&) const = default;
};
// A window, by the identity the share list sent for it (its handle).
struct Window {
  std::int64_t identity = 0;
  bool operator==(const Window&) const = default;
};
}  // namespace share_mode

using ShareMode =
    std::variant<share_mode::Nothing, share_mode::Freeze, share_mode::Display, share_mode::Window>;
// "Nothing", "Freeze", "Display(<identity>)", "Window(<identity>)".
std::string debug_form(const ShareMode& mode);
// "None", "Some(Window(WindowCapturer(...)))", "Some(Display(DisplayCapturer(...)))",
// "Some(Full(DisplayCapturer(...)))".
std::string debug_form(const std::optional<capture::SystemCapturer>& capturer);

// The options with which both clients publish the shared screen or window.
media::TrackPublishOptions screen_share_publish_options();

// How a request is answered: OkMsg, or ErrorMsg with the text.
using Answer = base::Result<void, std::string>;

// The screens and windows that the share lists sent in this session offered. A request may only
// name one of them; the list is repeated and windows come and go, so every identity offered in the
// session stays known.
class OfferedShares {
 public:
  void record(const protocol::DesktopClientShareInfo& info);
  bool offers_screen(std::int64_t identity) const { return screens_.contains(identity); }
  bool offers_window(std::int64_t identity) const { return windows_.contains(identity); }

 private:
  std::set<std::int64_t> screens_;
  std::set<std::int64_t> windows_;
};

// Applies the mode: clears the frame geometry, points the capturer at the target, publishes the
// track "kestrano-desktop-client" as a screen share when the local participant has no publication
// yet (Display, Window), or unpublishes every publication and blanks the frame (Nothing). Returns
// the answer to send to the requester:
// - a Display or Window whose identity no share list offered: an error, and nothing changes;
// - a window whose class name cannot be read: "Could not set share mode on capturer", and the
//   session shares nothing;
// - a publish failure: an error with the failure's text (the capturer is set; a later request
//   tries to publish again);
// - a Nothing whose unpublishing failed for every publication: "Could not unpublish local track"
//   (the capturer is gone and the frame blank, but the track is still published; a later Nothing
//   tries again).
boost::asio::awaitable<Answer> set_share_mode(ShareState& state, const OfferedShares& offered,
                                              ShareMode mode);

// Unpublishes every publication of the local participant (a failure is logged and the rest go on),
// then removes the crash-report tag of the track. False when there were publications and not one
// of them could be unpublished.
boost::asio::awaitable<bool> unpublish_track(
    media::Room& room, base::Generation generation = base::Generation::Current);

// Leaves the room with LiveKit's leave (media::Room::leave), waiting up to media::kLeaveWait: a
// session that ends takes its client out of the room at once. A leave that was not carried out in
// time is logged.
boost::asio::awaitable<void> leave_room(media::Room& room,
                                        base::Generation generation = base::Generation::Current);

}  // namespace kestrano::sharing
