#include "sharing/share_mode.h"

#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/debug_text.h"
#include "base/log.h"
#include "base/log_targets.h"
#include "capture/window_list.h"
#include "crash/tags.h"

namespace kestrano::sharing {
namespace {

// The answer to a publish failure: the consultant would otherwise wait for a picture that never
// comes.
constexpr std::string_view kPublishFailed = "Could not publish local track";
// The answer to a Nothing after which the track is still published.
constexpr std::string_view kUnpublishFailed = "Could not unpublish local track";

template <class Handle>
Handle handle_of(std::int64_t identity) {
  return reinterpret_cast<Handle>(static_cast<std::intptr_t>(identity));
}

std::string_view track_target(base::Generation generation) {
  return generation == base::Generation::Current ? base::targets::kClient
                                                 : base::targets::kClient25LivekitClient;
}

// Publishes the track unless the local participant has a publication already.
boost::asio::awaitable<Answer> publish_if_unpublished(ShareState& state) {
  if (!state.room->local_track_publications().empty())
    co_return Answer{};
  auto published = co_await state.room->publish_track(
      media::LocalVideoTrack::create(std::string(kDesktopTrackName), state.video_source),
      screen_share_publish_options());
  if (!published.has_value()) {
    base::log_error(base::targets::kClient, "Fatal Error: Could not publish local track ",
                    published.error().text());
    co_return base::unexpected(std::string(kPublishFailed));
  }
  base::log_info(base::targets::kClient, "Publish track successful ", published->sid);
  crash::tag_track_sid(crash::kTagTrackSid, published->sid);
  co_return Answer{};
}

}  // namespace

media::TrackPublishOptions screen_share_publish_options() {
  media::TrackPublishOptions options;
  options.source = media::TrackSource::ScreenShare;
  // Of a full-HD screen, H.264 keeps about 54 MB for each publication until the room is left (VP8
  // 89, AV1 113, VP9 200) and encodes a frame with a third to a quarter of VP8's CPU
  // (sharing_share_cost_bench). A server that takes no H.264 needs KESTRANO_SHARE_CODEC: the SDK
  // offers only the codec asked for, with no fallback.
  options.video_codec = media::VideoCodec::H264;
  if (const char* name = std::getenv("KESTRANO_SHARE_CODEC"); name && *name) {
    static constexpr std::pair<std::string_view, media::VideoCodec> kCodecs[] = {
        {"VP8", media::VideoCodec::VP8},
        {"VP9", media::VideoCodec::VP9},
        {"AV1", media::VideoCodec::AV1},
        {"H264", media::VideoCodec::H264}};
    bool named = false;
    for (const auto& [known, codec] : kCodecs)
      if (base::ascii_iequals(name, known)) {
        options.video_codec = codec;
        named = true;
      }
    // A name that is none of them (a typing error in a deployment) keeps H.264, said in the log:
    // the share then fails or works for a reason that the log shows.
    if (!named)
      base::log_warn(base::targets::kClient, "KESTRANO_SHARE_CODEC names no known codec: ",
                     base::escape_controls(name), ", sharing with H.264");
  }
  // One consultant watches: one encoding, not three.
  options.simulcast = false;
  // The capture delivers a frame every 150 ms: the encoder's rate fits it. A full-HD page of text
  // scrolling four times a second takes about 0.5 Mbit/s; the cap bounds a busier screen.
  options.video_encoding = media::VideoEncoding{3'000'000, 7};
  // Text stays readable: a busy machine drops frames rather than pixels.
  options.degradation_preference = media::DegradationPreference::MaintainResolution;
  return options;
}

std::string debug_form(const ShareMode& mode) {
  struct Form {
    std::string operator()(const share_mode::Nothing&) const { return "Nothing"; }
    std::string operator()(const share_mode::Freeze&) const { return "Freeze"; }
    std::string operator()(const share_mode::Display& d) const {
      return "Display(" + std::to_string(d.identity) + ")";
    }
    std::string operator()(const share_mode::Window& w) const {
      return "Window(" + std::to_string(w.identity) + ")";
    }
  };
  return std::visit(Form{}, mode);
}

std::string debug_form(const std::optional<capture::SystemCapturer>& capturer) {
  if (!capturer)
    return "None";
  switch (capturer->kind()) {
    case capture::SystemCapturer::Kind::Window:
      return "Some(Window(" + capturer->window_capturer()->debug_text() + "))";
    case capture::SystemCapturer::Kind::Display:
      return "Some(Display(" + capturer->display_capturer()->debug_text() + "))";
    case capture::SystemCapturer::Kind::Full:
      return "Some(Full(" + capturer->display_capturer()->debug_text() + "))";
  }
  return "None";
}

void OfferedShares::record(const protocol::DesktopClientShareInfo& info) {
  for (const auto& screen : info.Screens)
    screens_.insert(screen.Identity);
  for (const auto& window : info.Windows)
    windows_.insert(window.Identity);
}

boost::asio::awaitable<Answer> set_share_mode(ShareState& state, const OfferedShares& offered,
                                              ShareMode mode) {
  // Only what a share list offered may be shared: any other handle could name a window that the
  // filters left out, or the overlay itself. The session goes on as it was.
  if (const auto* display = std::get_if<share_mode::Display>(&mode);
      display && !offered.offers_screen(display->identity)) {
    base::log_warn(base::targets::kClient, "Refused share mode ", debug_form(mode),
                   ": the screen was not offered");
    co_return base::unexpected("Screen " + std::to_string(display->identity) +
                               " was not offered for sharing");
  }
  if (const auto* window = std::get_if<share_mode::Window>(&mode);
      window && !offered.offers_window(window->identity)) {
    base::log_warn(base::targets::kClient, "Refused share mode ", debug_form(mode),
                   ": the window was not offered");
    co_return base::unexpected("Window " + std::to_string(window->identity) +
                               " was not offered for sharing");
  }

  state.frame_geometry.reset();
  bool capturer_failed = false;
  if (const auto* display = std::get_if<share_mode::Display>(&mode)) {
    state.system_capturer = capture::SystemCapturer::full(
        capture::DisplayCapturer{handle_of<HMONITOR>(display->identity)});
  } else if (const auto* window = std::get_if<share_mode::Window>(&mode)) {
    const HWND hwnd = handle_of<HWND>(window->identity);
    auto class_name = capture::get_window_class_name(hwnd);
    if (class_name.has_value()) {
      state.system_capturer = capture::SystemCapturer::window(
          capture::WindowCapturer{hwnd, capture::is_special_window_class(*class_name)});
    } else {
      base::log_error(base::targets::kClient, kShareModeFailed, ": ", class_name.error().display());
      capturer_failed = true;
      state.system_capturer.reset();
    }
  } else {
    state.system_capturer.reset();
  }
  if (!capturer_failed)
    base::log_debug(capture::capturer_log_target(base::Generation::Current), "Set share mode to ",
                    debug_form(mode), " with system_capturer ", debug_form(state.system_capturer));

  Answer answer;
  if (capturer_failed) {
    // Shares nothing, as a Nothing request would.
    co_await unpublish_track(*state.room);
    clear_frame_buffer(state.video_frame);
    answer = base::unexpected(std::string(kShareModeFailed));
  } else if (std::holds_alternative<share_mode::Display>(mode) ||
             std::holds_alternative<share_mode::Window>(mode)) {
    answer = co_await publish_if_unpublished(state);
  } else if (std::holds_alternative<share_mode::Nothing>(mode)) {
    const bool unpublished = co_await unpublish_track(*state.room);
    clear_frame_buffer(state.video_frame);
    if (!unpublished)
      answer = base::unexpected(std::string(kUnpublishFailed));
  }
  co_return answer;
}

boost::asio::awaitable<bool> unpublish_track(media::Room& room, base::Generation generation) {
  const std::string_view target = track_target(generation);
  const std::vector<media::TrackPublication> publications = room.local_track_publications();
  std::size_t unpublished = 0;
  for (const auto& publication : publications) {
    const std::string form = media::debug_form(publication);
    base::log_debug(target, "Will unpublish track `", publication.sid, "` with state ", form);
    auto result = co_await room.unpublish_track(publication.sid);
    if (result.has_value()) {
      ++unpublished;
      base::log_info(target, "Unpublished track `", publication.sid, "` successfully ", form);
    } else {
      base::log_warn(target, "Unpublish track `", publication.sid,
                     "` failed, but we ignore this error ", result.error().text());
    }
  }
  crash::untag_track_sid();
  co_return publications.empty() || unpublished > 0;
}

boost::asio::awaitable<void> leave_room(media::Room& room, base::Generation generation) {
  // Awaited apart from the test: g++ 12 compiles a co_await inside an if's condition here into a
  // trap.
  const bool left = co_await room.leave(media::kLeaveWait);
  if (!left)
    base::log_warn(track_target(generation), "Left the room ", base::escape_controls(room.name()),
                   " without its server's answer to the leave within ", media::kLeaveWait.count(),
                   " s");
}

}  // namespace kestrano::sharing
