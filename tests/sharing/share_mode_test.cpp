// Share modes on the test desktop with the in-process media room: which capturer each mode sets,
// when the track "kestrano-desktop-client" is published (with which options) and unpublished, the
// crash-report tag that follows it, the blank frame, and the refusals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "share_test_support.h"
#include "base/log.h"
#include "sharing/share_mode.h"

namespace kestrano::sharing {
namespace {

using testing::identity_of;
using testing::same_picture;
using Kind = capture::SystemCapturer::Kind;

// Adds nothing to the shared share fixture; it only names these tests.
class ShareModeTest : public testing::ShareTest {};

// The first share is of a display: it sets a full capturer on that monitor and publishes the one
// track, whose sid becomes the crash-report tag.
TEST_F(ShareModeTest, FirstShareWaitsForTheTrackAndLaterSharesReuseIt) {
  HWND window = add_window("Editor", {100, 100, 500, 400}, 0xFF336699);
  offer({window});
  const HMONITOR monitor = monitors().front();

  ASSERT_TRUE(set_mode(share_mode::Display{identity_of(monitor)}).has_value());
  ASSERT_TRUE(state_.system_capturer);
  EXPECT_EQ(state_.system_capturer->kind(), Kind::Full);
  EXPECT_EQ(state_.system_capturer->display_capturer()->id, monitor);
  auto published = tracks();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].name, "kestrano-desktop-client");
  EXPECT_EQ(published[0].source, media::TrackSource::ScreenShare);
  EXPECT_EQ(track_tag(), published[0].sid);

  // Switching to a window swaps the capturer's kind and handle. A class of "Editor" is not one of
  // the special classes.
  ASSERT_TRUE(set_mode(share_mode::Window{identity_of(window)}).has_value());
  EXPECT_EQ(state_.system_capturer->kind(), Kind::Window);
  EXPECT_EQ(state_.system_capturer->window_capturer()->hwnd, window);
  EXPECT_FALSE(state_.system_capturer->window_capturer()->special_window);
  // Freeze keeps the track and stops capturing.
  ASSERT_TRUE(set_mode(share_mode::Freeze{}).has_value());
  // Freeze leaves no capturer at all, yet the track list is read again to show the same single
  // publication still live.
  EXPECT_FALSE(state_.system_capturer);
  published = tracks();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_FALSE(published[0].unpublished);
  EXPECT_EQ(room_->local_track_publications().size(), 1u);
}

// The window is added after the mode is set, so the tick captures a dark screen that cannot equal
// the blank frame.
TEST_F(ShareModeTest, NothingUnpublishesRemovesTheTagAndBlanksTheFrame) {
  offer({});
  ASSERT_TRUE(set_mode(share_mode::Display{identity_of(monitors().front())}).has_value());
  add_window("Dark", {0, 0, 1920, 1080}, 0xFF101010);
  frame_tick(state_);
  ASSERT_FALSE(same_picture(*state_.video_frame.buffer, *blank_screen()));

  ASSERT_TRUE(set_mode(share_mode::Nothing{}).has_value());
  EXPECT_FALSE(state_.system_capturer);
  EXPECT_TRUE(room_->local_track_publications().empty());
  // tracks() keeps unpublished tracks as records: there is still one entry, now marked
  // unpublished, while the room has none.
  const auto published = tracks();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_TRUE(published[0].unpublished);
  EXPECT_EQ(track_tag(), std::nullopt);
  EXPECT_TRUE(same_picture(*state_.video_frame.buffer, *blank_screen()));

  // The blank frame goes on being pushed to the source, which no track reads any more.
  const auto pushed = state_.video_source->frame_count();
  frame_tick(state_);
  frame_tick(state_);
  EXPECT_EQ(state_.video_source->frame_count(), pushed + 2);
  EXPECT_TRUE(same_picture(*state_.video_source->last_frame()->buffer, *blank_screen()));
  EXPECT_EQ(tracks()[0].frames, published[0].frames);

  // The next share publishes a new track.
  ASSERT_TRUE(set_mode(share_mode::Display{identity_of(monitors().front())}).has_value());
  // Sharing again after Nothing publishes a second track with a new sid, and the tag moves to it.
  const auto again = tracks();
  ASSERT_EQ(again.size(), 2u);
  EXPECT_NE(again[1].sid, again[0].sid);
  EXPECT_EQ(track_tag(), again[1].sid);
}

// A stale tag is planted first. Freeze and Nothing without any earlier share publish nothing, and
// Nothing still removes the tag.
TEST_F(ShareModeTest, NothingAndFreezeBeforeAnySharePublishNothing) {
  crash::tag_track_sid(crash::kTagTrackSid, "TR_left_over");
  ASSERT_TRUE(set_mode(share_mode::Freeze{}).has_value());
  EXPECT_TRUE(tracks().empty());
  ASSERT_TRUE(set_mode(share_mode::Nothing{}).has_value());
  EXPECT_TRUE(tracks().empty());
  EXPECT_EQ(track_tag(), std::nullopt);
}

TEST_F(ShareModeTest, SpecialWindowFollowsTheClassName) {
  struct Case {
    const char* class_name;
    bool special;
  };
  // The class must match exactly: "PARTSWindowPartX" only starts with a special name and is not
  // special.
  for (const Case& c : {Case{"PARTSWindowPart", true}, Case{"PARTSDialogWindowPart", true},
                        Case{"PARTSWindowPartX", false}, Case{"Notepad", false}}) {
    // Each case adds a fresh window and offers it alone before sharing it.
    win32::testing::TestWindowSpec spec;
    spec.class_name = c.class_name;
    spec.title = "Part window";
    HWND window = desktop_->add_window(spec);
    offer({window});
    ASSERT_TRUE(set_mode(share_mode::Window{identity_of(window)}).has_value());
    ASSERT_TRUE(state_.system_capturer);
    EXPECT_EQ(state_.system_capturer->window_capturer()->special_window, c.special)
        << "class " << c.class_name;
  }
}

// The window closes while a display is shared. The failed switch is not a refusal that keeps the
// mode: it falls all the way back to Nothing, with no capturer, no publication, no tag and a blank
// frame.
TEST_F(ShareModeTest, WindowThatHasClosedFallsBackToNothing) {
  HWND window = add_window("Short-lived", {0, 0, 200, 200}, 0xFF00FF00);
  offer({window});
  ASSERT_TRUE(set_mode(share_mode::Display{identity_of(monitors().front())}).has_value());
  desktop_->close_window(window);

  const Answer answer = set_mode(share_mode::Window{identity_of(window)});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "Could not set share mode on capturer");
  EXPECT_FALSE(state_.system_capturer);
  EXPECT_TRUE(room_->local_track_publications().empty());
  EXPECT_EQ(track_tag(), std::nullopt);
  EXPECT_TRUE(same_picture(*state_.video_frame.buffer, *blank_screen()));
}

// Three refusals: a window that is on the desktop but not in the list, a display id that no list
// offered, and a monitor's identity given as a window.
TEST_F(ShareModeTest, IdentitiesNoShareListOfferedAreRefusedAndTheModeKept) {
  HWND offered_window = add_window("Offered", {0, 0, 300, 300}, 0xFF0000FF);
  HWND hidden = add_window("Not in the list", {400, 0, 700, 300}, 0xFFFF0000);
  offer({offered_window});
  ASSERT_TRUE(set_mode(share_mode::Window{identity_of(offered_window)}).has_value());
  frame_tick(state_);
  ASSERT_TRUE(state_.frame_geometry);
  const FrameGeometry geometry = *state_.frame_geometry;

  for (const ShareMode& mode :
       {ShareMode{share_mode::Window{identity_of(hidden)}}, ShareMode{share_mode::Display{12345}},
        ShareMode{share_mode::Window{identity_of(monitors().front())}}}) {
    // Each refusal must name the missing offer and leave everything from the offered window's
    // share in place: capturer, geometry and publication.
    const Answer answer = set_mode(mode);
    ASSERT_FALSE(answer.has_value()) << debug_form(mode);
    EXPECT_NE(answer.error().find("was not offered"), std::string::npos) << answer.error();
    ASSERT_TRUE(state_.system_capturer);
    EXPECT_EQ(state_.system_capturer->window_capturer()->hwnd, offered_window);
    EXPECT_EQ(state_.frame_geometry, geometry);
    EXPECT_EQ(room_->local_track_publications().size(), 1u);
  }
}

// fail_next makes only the next publish fail, so the second set_mode below reaches the server
// normally.
TEST_F(ShareModeTest, PublishFailureIsAnErrorAndTheNextShareTriesAgain) {
  offer({});
  const auto display = share_mode::Display{identity_of(monitors().front())};
  server_->fail_next(media::InProcessMediaServer::Operation::Publish,
                     media::RoomError::request("no capacity"));
  // The failure leaves no track and no tag, but the capturer is set all the same; only publishing
  // is retried on the next share.
  const Answer failed = set_mode(display);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Could not publish local track");
  EXPECT_TRUE(tracks().empty());
  EXPECT_EQ(track_tag(), std::nullopt);
  // The capturer is set all the same; the frames go to the source.
  EXPECT_TRUE(state_.system_capturer);

  ASSERT_TRUE(set_mode(display).has_value());
  ASSERT_EQ(tracks().size(), 1u);
  EXPECT_EQ(track_tag(), tracks()[0].sid);
}

// An unpublish failure is reported, yet the tag is removed and the frame blanked regardless; the
// track stays until a later Nothing unpublishes it.
TEST_F(ShareModeTest, NothingWhoseUnpublishFailedIsAnErrorAndStillRemovesTheTag) {
  offer({});
  ASSERT_TRUE(set_mode(share_mode::Display{identity_of(monitors().front())}).has_value());
  server_->fail_next(media::InProcessMediaServer::Operation::Unpublish,
                     media::RoomError::request("gone"));
  // The track is still there: the consultant is told so.
  const Answer failed = set_mode(share_mode::Nothing{});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Could not unpublish local track");
  EXPECT_EQ(room_->local_track_publications().size(), 1u);
  EXPECT_EQ(track_tag(), std::nullopt);
  EXPECT_TRUE(same_picture(*state_.video_frame.buffer, *blank_screen()));
  // The next Nothing unpublishes it.
  ASSERT_TRUE(set_mode(share_mode::Nothing{}).has_value());
  EXPECT_TRUE(room_->local_track_publications().empty());
}

TEST_F(ShareModeTest, EveryModeChangeClearsTheGeometry) {
  HWND window = add_window("Viewer", {0, 0, 640, 480}, 0xFF808080);
  offer({window});
  for (const ShareMode& mode :
       {ShareMode{share_mode::Window{identity_of(window)}}, ShareMode{share_mode::Freeze{}},
        ShareMode{share_mode::Display{identity_of(monitors().front())}},
        ShareMode{share_mode::Nothing{}}}) {
    // The geometry is filled in before each change so that its absence afterwards proves set_mode
    // cleared it, for all four modes.
    state_.frame_geometry = FrameGeometry{};
    ASSERT_TRUE(set_mode(mode).has_value()) << debug_form(mode);
    EXPECT_FALSE(state_.frame_geometry) << debug_form(mode);
  }
}

// One consultant watches a screen captured every 150 ms: one H.264 encoding, no faster than the
// capture, that keeps its resolution when the machine is busy.
TEST_F(ShareModeTest, TheShareIsOneH264EncodingAtTheCaptureRate) {
  // The publish options are those that the first Display share sent with the track.
  offer({});
  ASSERT_TRUE(set_mode(share_mode::Display{identity_of(monitors().front())}).has_value());
  const auto published = tracks();
  ASSERT_EQ(published.size(), 1u);
  const media::TrackPublishOptions& options = published[0].options;
  EXPECT_EQ(options.source, media::TrackSource::ScreenShare);
  EXPECT_EQ(options.video_codec, media::VideoCodec::H264);
  EXPECT_EQ(options.simulcast, false);
  ASSERT_TRUE(options.video_encoding);
  // A frame every 150 ms is about 6.7 per second; 7 is the smallest whole rate not below the
  // capture rate.
  EXPECT_EQ(options.video_encoding->max_framerate, 7);
  // The bitrate is capped at 3 Mbit/s, with one layer (no simulcast).
  EXPECT_EQ(options.video_encoding->max_bitrate, 3'000'000u);
  EXPECT_EQ(options.degradation_preference, media::DegradationPreference::MaintainResolution);
}

// A null value removes the variable. On Windows, _putenv_s with an empty string removes it too, so
// there the "" case and the unset case both leave it absent.
void set_share_codec(const char* value) {
#ifdef _WIN32
  _putenv_s("KESTRANO_SHARE_CODEC", value ? value : "");
#else
  if (value)
    ::setenv("KESTRANO_SHARE_CODEC", value, 1);
  else
    ::unsetenv("KESTRANO_SHARE_CODEC");
#endif
}

TEST(SharePublishOptions, KestranoShareCodecNamesAnotherCodecForAServerWithoutH264) {
  // The original value is copied into a std::string at once, because the pointer from getenv may
  // not survive the later changes to the environment; it is restored at the end.
  const char* before = std::getenv("KESTRANO_SHARE_CODEC");
  const std::optional<std::string> saved =
      before ? std::optional<std::string>(before) : std::nullopt;
  const struct {
    const char* value;
    media::VideoCodec codec;
    // Codec names match in any case, but not with surrounding spaces. An unknown or padded name
    // falls back to H264 with a warning, while an unset or empty variable gives H264 silently.
    bool warned;
  } cases[] = {
      {nullptr, media::VideoCodec::H264, false}, {"", media::VideoCodec::H264, false},
      {"VP8", media::VideoCodec::VP8, false},    {"vp9", media::VideoCodec::VP9, false},
      {"Av1", media::VideoCodec::AV1, false},    {"h264", media::VideoCodec::H264, false},
      {"VP8 ", media::VideoCodec::H264, true},   {"theora", media::VideoCodec::H264, true},
  };
  for (const auto& c : cases) {
    set_share_codec(c.value);
    // A new capture in each iteration, so the warning check sees only this call's log.
    base::ScopedLogCapture log;
    const auto options = screen_share_publish_options();
    EXPECT_EQ(options.video_codec, c.codec) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(log.contains("KESTRANO_SHARE_CODEC names no known codec"), c.warned)
        << (c.value ? c.value : "(unset)") << ": " << log.text();
    // The rest does not depend on the codec.
    EXPECT_EQ(options.simulcast, false);
    EXPECT_TRUE(options.video_encoding);
  }
  // Puts the variable back as it was, or removes it if it was unset, so that later tests see the
  // same environment.
  set_share_codec(saved ? saved->c_str() : nullptr);
}

}  // namespace
}  // namespace kestrano::sharing
