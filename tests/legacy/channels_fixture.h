// The ctl, draw and thumbnail channels inside the session loop, on the test desktop (the desktop
// model on Linux, real windows on Windows and under Wine): the server's messages go through the
// dispatch with its replies, the updates through the scheduler's passes, on a fake clock with plain
// queues in place of the runtime's channels.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "capture/monitors.h"
#include "image/jpeg_decode.h"
#include "legacy/control.h"
#include "legacy/draw.h"
#include "legacy/plain_support.h"
#include "legacy/sexpr_tree.h"
#include "legacy/thumbnail.h"
#include "osd/engine.h"
#include "win32/test_desktop.h"
#ifndef _WIN32
#include "win32/sim/desktop.h"
#endif

namespace kestrano::legacy::channels_testing {

using namespace std::chrono_literals;
using testing::ForwardingOutlet;
using testing::Node;
using testing::RecordingOutlet;
using testing::tree_of;
namespace wt = win32::testing;

constexpr std::uint32_t kAllowedColor = 0xFF20A040;
constexpr std::uint32_t kBlockedColor = 0xFFC02020;

inline std::int64_t id_of(const void* handle) {
  return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(handle));
}

inline std::optional<image::RgbaImage> read_png(const std::vector<std::uint8_t>& file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size()))
    return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  image::RgbaImage out(image.width, image.height);
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr))
    return std::nullopt;
  return out;
}

using kestrano::testing::read_jpeg;

inline bool near_color(const std::array<int, 3>& rgb, std::uint32_t argb, int tolerance = 12) {
  const int r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
  return std::abs(rgb[0] - r) <= tolerance && std::abs(rgb[1] - g) <= tolerance &&
         std::abs(rgb[2] - b) <= tolerance;
}

class ChannelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop = wt::make_test_desktop();
    make_state();
  }
  void TearDown() override {
    [[maybe_unused]] const bool had_overlay = engine.has_value();
    state.reset();
    engine.reset();
#ifndef _WIN32
    // The overlay thread ends on its own once released; the model's reset must not pull its
    // window class away under it.
    if (had_overlay) {
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (win32::sim::object_counts().classes != 0 &&
             std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
      EXPECT_EQ(0, win32::sim::object_counts().classes);
    }
#endif
    desktop.reset();
  }

  void make_state(bool with_overlay = false) {
    SessionContext context;
    context.share_tx = shares;
    context.clock = [this] { return now; };
    if (with_overlay) {
      engine = osd::make_osd_engine({base::Generation::Legacy, {}});
      context.osd_engine = *engine;
    } else {
      context.osd_engine = osd::OsdEngine{nullptr, std::make_shared<osd::Win32Osd>()};
    }
    auto control_channel = std::make_unique<ControlChannel>();
    control = control_channel.get();
    auto thumbnail_channel = std::make_unique<ThumbnailChannel>();
    thumbnails = thumbnail_channel.get();
    state = std::make_unique<SessionLoopState>(
        queue, std::move(context),
        std::make_unique<ForwardingOutlet<LivekitConfig>>(
            std::make_shared<RecordingOutlet<LivekitConfig>>()),
        ChannelHandlers{std::move(control_channel), std::make_unique<DrawChannel>(),
                        std::move(thumbnail_channel)});
  }

  // One server message; returns the client's reply.
  std::string server(std::string_view text) {
    cmd::WsMsg msg{WsMessage::binary({text.begin(), text.end()}), {}};
    EXPECT_TRUE(handle_session_cmd(*state, SessionCmd(std::move(msg))));
    auto replies = sent();
    EXPECT_EQ(1u, replies.size()) << text;
    return replies.empty() ? std::string() : replies.front();
  }
  // One scheduler pass a second later than the last; returns what it sent.
  std::vector<std::string> pass() {
    now += 1s;
    EXPECT_TRUE(handle_session_cmd(*state, SessionCmd(cmd::SendUpdates{})));
    return sent();
  }
  // The next update on a channel, answered by the server with ok.
  std::string update(std::string_view channel) {
    for (int i = 0; i < 5; ++i) {
      for (std::string& message : pass()) {
        if (message.starts_with("(" + std::string(channel))) {
          const std::string ok = "(ok " + std::string(channel) + ")";
          cmd::WsMsg msg{WsMessage::binary({ok.begin(), ok.end()}), {}};
          EXPECT_TRUE(handle_session_cmd(*state, SessionCmd(std::move(msg))));
          return message;
        }
      }
    }
    ADD_FAILURE() << "no update on " << channel;
    return {};
  }
  std::vector<std::string> sent() {
    return testing::texts(queue->take());
  }
  std::vector<ShareCommand> share_commands() {
    return shares->take();
  }

  // A window on top of the others; `process` is the test desktop's process number.
  HWND add_window(const char* title, RECT rect, std::uint32_t color, int process = 0,
                  const char* class_name = "TestWindowClass", DWORD ex_style = 0) {
    wt::TestWindowSpec spec;
    spec.title = title;
    spec.rect = rect;
    spec.color = color;
    spec.process = process;
    spec.class_name = class_name;
    spec.ex_style = ex_style;
    HWND hwnd = desktop->add_window(spec);
    desktop->settle();
    return hwnd;
  }

  // The first bwlist and the screen list after it; then the window lists follow.
  void start_lists(std::string_view bwlist = "(ctl bwlist \"\" \"\")") {
    ASSERT_EQ("(ok ctl)", server(bwlist));
    share_commands();
    ASSERT_TRUE(update("ctl").starts_with("(ctl screens"));
  }

  std::unique_ptr<wt::TestDesktop> desktop;
  SteadyTime now = SteadyTime(100s);
  std::shared_ptr<RecordingOutlet<WsMessage>> queue =
      std::make_shared<RecordingOutlet<WsMessage>>();
  std::shared_ptr<RecordingOutlet<ShareCommand>> shares =
      std::make_shared<RecordingOutlet<ShareCommand>>();
  std::optional<osd::OsdEngine> engine;
  std::unique_ptr<SessionLoopState> state;
  ControlChannel* control = nullptr;
  ThumbnailChannel* thumbnails = nullptr;
  base::ScopedLogCapture log;
};

}  // namespace kestrano::legacy::channels_testing
