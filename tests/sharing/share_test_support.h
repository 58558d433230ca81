// The setting of the share tests: the test desktop (the desktop model with one 1920 x 1080 monitor
// on Linux, real windows on Windows), an in-process media room joined by the client, the session's
// share state, and crash reporting active (bound to an endpoint that nothing is ever sent to) so
// that the track tag can be read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "capture/cursor_image.h"
#include "crash/client.h"
#include "crash/options.h"
#include "crash/scope.h"
#include "crash/tags.h"
#include "image/image.h"
#include "image/rgba_image.h"
#include "media/room_in_process.h"
#include "media/room_test_support.h"
#include "sharing/frame_tick.h"
#include "sharing/share_mode.h"
#include "win32/test_desktop.h"

namespace kestrano::sharing::testing {

template <class Handle>
std::int64_t identity_of(Handle handle) {
  return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(handle));
}

// The screen as the capture sees it, as RGBA bytes.
inline image::RgbaImage screen_rgba(const win32::testing::TestDesktop& desktop, RECT area) {
  const win32::testing::Pixels screen = desktop.read_screen(area);
  image::RgbaImage image(static_cast<std::uint32_t>(screen.width),
                         static_cast<std::uint32_t>(screen.height));
  for (int y = 0; y < screen.height; ++y) {
    for (int x = 0; x < screen.width; ++x) {
      const std::uint32_t argb = screen.at(x, y);
      std::uint8_t* p = image.pixel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
      p[0] = static_cast<std::uint8_t>(argb >> 16);
      p[1] = static_cast<std::uint8_t>(argb >> 8);
      p[2] = static_cast<std::uint8_t>(argb);
      p[3] = 0xFF;
    }
  }
  return image;
}

// The I420 picture of an RGBA image, converted apart from the frame feed.
inline std::shared_ptr<media::I420Buffer> to_i420(const image::RgbaImage& image) {
  auto buffer =
      media::I420Buffer::create(static_cast<int>(image.width), static_cast<int>(image.height))
          .value();
  EXPECT_EQ(
      media::abgr_to_i420(image.pixels.data(), static_cast<int>(image.stride()),
                          buffer->data_y().data(), buffer->stride_y(), buffer->data_u().data(),
                          buffer->stride_u(), buffer->data_v().data(), buffer->stride_v(),
                          static_cast<int>(image.width), static_cast<int>(image.height)),
      0);
  return buffer;
}

inline ::testing::AssertionResult same_picture(const media::I420Buffer& actual,
                                               const media::I420Buffer& expected) {
  if (actual.width() != expected.width() || actual.height() != expected.height())
    return ::testing::AssertionFailure()
           << "size " << actual.width() << "x" << actual.height() << " instead of "
           << expected.width() << "x" << expected.height();
  for (int y = 0; y < actual.height(); ++y) {
    for (int x = 0; x < actual.width(); ++x) {
      const auto a = actual.data_y()[static_cast<std::size_t>(y * actual.stride_y() + x)];
      const auto e = expected.data_y()[static_cast<std::size_t>(y * expected.stride_y() + x)];
      if (a != e)
        return ::testing::AssertionFailure()
               << "luma at " << x << "," << y << " is " << int(a) << " instead of " << int(e);
    }
  }
  const bool chroma_same =
      std::equal(actual.data_u().begin(), actual.data_u().end(), expected.data_u().begin()) &&
      std::equal(actual.data_v().begin(), actual.data_v().end(), expected.data_v().begin());
  if (!chroma_same)
    return ::testing::AssertionFailure() << "chroma differs";
  return ::testing::AssertionSuccess();
}

// The blank picture of a size: opaque white.
inline std::shared_ptr<media::I420Buffer> blank_picture(std::uint32_t width, std::uint32_t height) {
  return to_i420(image::RgbaImage(width, height, 0xFF));
}

class ShareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_ = win32::testing::make_test_desktop();
    server_ = media::InProcessMediaServer::create();
    media::InProcessRoomConnector connector(server_);
    auto joined = media::testing::run(
        pool_, connector.connect(server_->url(), server_->issue_token("customer"), {}));
    ASSERT_TRUE(joined.has_value()) << joined.error().text();
    room_ = joined->room;
    state_ = new_share_state(capture::ApplicationFilter{}, room_);

    auto options = crash::make_client_options(
        "https://public@127.0.0.1:9/1", [](const char*) { return std::optional<std::string>(); });
    ASSERT_TRUE(options.has_value());
    crash::Hub::main().bind_client(std::make_shared<crash::Client>(std::move(options).value()));
    ASSERT_TRUE(crash::is_active());
    // The tag is the process's: a track of an earlier test in the same process is gone.
    crash::untag_track_sid();
  }

  void TearDown() override {
    crash::Hub::main().bind_client(nullptr);
    state_ = {};
    room_.reset();
    desktop_.reset();
  }

  Answer set_mode(ShareMode mode) {
    desktop_->settle();
    return media::testing::run(pool_, set_share_mode(state_, offered_, mode));
  }

  // Offers every screen and the given windows, as a share list would.
  void offer(std::vector<HWND> windows) {
    protocol::DesktopClientShareInfo info;
    for (HMONITOR monitor : monitors())
      info.Screens.push_back({identity_of(monitor), {}, {}, {}});
    for (HWND window : windows)
      info.Windows.push_back({identity_of(window), {}, {}, {}});
    offered_.record(info);
  }

  static std::vector<HMONITOR> monitors() {
    std::vector<HMONITOR> found;
    EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
          reinterpret_cast<std::vector<HMONITOR>*>(data)->push_back(monitor);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
  }

  HWND add_window(const char* title, RECT rect, std::uint32_t color) {
    win32::testing::TestWindowSpec spec;
    spec.title = title;
    spec.rect = rect;
    spec.color = color;
    return desktop_->add_window(spec);
  }

  // The blank picture of the first monitor's size.
  static std::shared_ptr<media::I420Buffer> blank_screen() {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    EXPECT_TRUE(GetMonitorInfoW(monitors().front(), &info));
    return blank_picture(static_cast<std::uint32_t>(info.rcMonitor.right - info.rcMonitor.left),
                         static_cast<std::uint32_t>(info.rcMonitor.bottom - info.rcMonitor.top));
  }

  std::vector<media::InProcessMediaServer::PublishedTrack> tracks() const {
    return server_->tracks();
  }

  static std::optional<std::string> track_tag() {
    const auto tags = crash::Hub::main().scope()->tags();
    const auto found = tags.find(crash::kTagTrackSid);
    if (found == tags.end())
      return std::nullopt;
    return found->second;
  }

  std::unique_ptr<win32::testing::TestDesktop> desktop_;
  boost::asio::thread_pool pool_{1};
  std::shared_ptr<media::InProcessMediaServer> server_;
  std::shared_ptr<media::Room> room_;
  ShareState state_;
  OfferedShares offered_;
};

class FrameTickTest : public ShareTest {
 protected:
  // The picture the track should show: the capture's area as the screen shows it, with the cursor
  // blended in at the mouse position.
  static std::shared_ptr<media::I420Buffer> expected_picture(image::RgbaImage screen, RECT area,
                                                             POINT mouse) {
    image::overlay(screen, *capture::CURSOR_IMAGE, mouse.x - area.left, mouse.y - area.top);
    return to_i420(screen);
  }

  std::shared_ptr<const media::I420Buffer> last_on_track() const {
    const auto published = tracks();
    if (published.empty() || !published.back().last_frame)
      return nullptr;
    return published.back().last_frame->buffer;
  }

  static void move_mouse(POINT at) { EXPECT_TRUE(SetCursorPos(at.x, at.y)); }

  // One tick once what the test changed shows on the screen.
  void tick() {
    desktop_->settle();
    frame_tick(state_);
  }
};

}  // namespace kestrano::sharing::testing
