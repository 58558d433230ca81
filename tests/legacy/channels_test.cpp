// The ctl, draw and thumbnail channels inside the session loop, on the desktop model: the server's
// messages go through the dispatch with its replies, the updates through the scheduler's passes,
// on a fake clock with plain queues in place of the runtime's channels.
#include <gtest/gtest.h>
#include <png.h>


#include "base/log.h"
#include "image/jpeg_decode.h"
#include "capture/monitors.h"
#include "legacy/control.h"
#include "legacy/draw.h"
#include "legacy/plain_support.h"
#include "legacy/sexpr_tree.h"
#include "legacy/thumbnail.h"
#include "osd/engine.h"
#include "win32/sim/desktop.h"

namespace kestrano::legacy {
namespace {

using namespace std::chrono_literals;
using testing::ForwardingOutlet;
using testing::Node;
using testing::RecordingOutlet;
using testing::tree_of;
namespace sim = win32::sim;

constexpr std::uint32_t kAllowedColor = 0xFF20A040;
constexpr std::uint32_t kBlockedColor = 0xFFC02020;

std::int64_t id_of(const void* handle) {
  return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(handle));
}

std::optional<image::RgbaImage> read_png(const std::vector<std::uint8_t>& file) {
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

bool near_color(const std::array<int, 3>& rgb, std::uint32_t argb, int tolerance = 12) {
  const int r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
  return std::abs(rgb[0] - r) <= tolerance && std::abs(rgb[1] - g) <= tolerance &&
         std::abs(rgb[2] - b) <= tolerance;
}

class ChannelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::reset();
    make_state();
  }
  void TearDown() override {
    const bool had_overlay = engine.has_value();
    state.reset();
    engine.reset();
    // The overlay thread ends on its own once released; the next test's reset must not pull its
    // window class away under it.
    if (had_overlay) {
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (sim::object_counts().classes != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
      EXPECT_EQ(0, sim::object_counts().classes);
    }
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
  std::vector<std::string> sent() { return testing::texts(queue->take()); }
  std::vector<ShareCommand> share_commands() { return shares->take(); }

  HWND add_window(const char16_t* title, RECT rect, std::uint32_t color, DWORD process = 0,
                  const char16_t* class_name = u"TestWindowClass") {
    sim::WindowSpec spec;
    spec.title = title;
    spec.rect = rect;
    spec.color = color;
    spec.process = process;
    spec.class_name = class_name;
    return sim::add_window(spec);
  }

  // The first bwlist and the screen list after it; then the window lists follow.
  void start_lists(std::string_view bwlist = "(ctl bwlist \"\" \"\")") {
    ASSERT_EQ("(ok ctl)", server(bwlist));
    share_commands();
    ASSERT_TRUE(update("ctl").starts_with("(ctl screens"));
  }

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

// ---------------------------------------------------------------------------------------------
// ctl

TEST_F(ChannelsTest, ControlMessagesAreParsedAndAnswered) {
  struct Case {
    std::string_view message;
    std::string_view reply;
  };
  for (const Case c : {
           Case{"(ctl share)", "(err ctl \"Expected text, found end of expression\")"},
           Case{"(ctl share nothing now)", "(err ctl \"Unexpected end of data, found more data\")"},
           Case{"(ctl share desktop)",
                "(err ctl \"Unknown (ctl share) entity has been asked for sharing\")"},
           Case{"(ctl share screen 65537x)", "(err ctl \"Invalid Screen ID\")"},
           Case{"(ctl share screen +)", "(err ctl \"Invalid Screen ID\")"},
           Case{"(ctl share window 99999999999999999999)", "(err ctl \"Invalid Window ID\")"},
           Case{"(ctl bwlist a)", "(err ctl \"Expected text, found end of expression\")"},
           Case{"(ctl bwlist a b strict)",
                "(err ctl \"Unknown strictness value in whitelist/blacklist\")"},
           Case{"(ctl zoom 2)", "(err ctl \"Ignoring unknown `ctl` message: zoom\")"},
           Case{"(ctl canvas-size 1920 1080)", "(ok ctl)"},
           Case{"(ctl compression)", "(ok ctl)"},
           Case{"(ctl share freeze)", "(ok ctl)"},
           Case{"(ctl share nothing)", "(ok ctl)"},
       }) {
    EXPECT_EQ(c.reply, server(c.message)) << c.message;
  }
  // Only the two share requests reached the media-room client.
  const auto commands = share_commands();
  ASSERT_EQ(2u, commands.size());
  EXPECT_EQ(ShareMode::Kind::Freeze,
            std::get<ShareCommand::SetShareMode>(commands[0].command).mode.kind);
  EXPECT_EQ(ShareMode::Kind::Nothing,
            std::get<ShareCommand::SetShareMode>(commands[1].command).mode.kind);
  EXPECT_TRUE(log.contains("Ignored deprecated `(ctl canvas-size ...)` message"));
  EXPECT_TRUE(log.contains("Control message received: NewShareMode(Freeze)"));
}

TEST_F(ChannelsTest, ScreensAndWindowsCanOnlyBeSharedOnceAListHasOfferedThem) {
  const HWND window = add_window(u"Editor", {0, 0, 300, 200}, kAllowedColor);
  const std::string share_window = "(ctl share window " + std::to_string(id_of(window)) + ")";
  const auto monitors = capture::list_monitors().value();
  const std::string share_screen =
      "(ctl share screen +" + std::to_string(id_of(monitors[0].handle)) + ")";

  // Before any bwlist nothing can be captured under a filter.
  EXPECT_EQ("(err ctl \"" + std::string(kShareBeforeBwlist) + "\")", server(share_window));
  EXPECT_EQ("(err ctl \"" + std::string(kShareBeforeBwlist) + "\")", server(share_screen));
  EXPECT_FALSE(state->context.sharing_window);

  start_lists();  // the screen list
  EXPECT_EQ("(err ctl \"The window has not been listed\")", server(share_window));
  EXPECT_EQ("(ok ctl)", server(share_screen));
  EXPECT_EQ("(err ctl \"The screen has not been listed\")", server("(ctl share screen -1)"));
  update("ctl");  // the window list
  EXPECT_EQ("(ok ctl)", server(share_window));
  EXPECT_TRUE(state->context.sharing_window);
  EXPECT_EQ(id_of(window), state->context.shared_id);
  EXPECT_TRUE(log.contains("Control message received: NewShareMode(Window(" +
                           std::to_string(id_of(window)) + "))"));

  const auto commands = share_commands();
  ASSERT_EQ(2u, commands.size());
  EXPECT_EQ((ShareMode{ShareMode::Kind::Display, id_of(monitors[0].handle)}),
            std::get<ShareCommand::SetShareMode>(commands[0].command).mode);
  EXPECT_EQ((ShareMode{ShareMode::Kind::Window, id_of(window)}),
            std::get<ShareCommand::SetShareMode>(commands[1].command).mode);

  // Once the media-room client has gone, a share still updates the state and gets the queue's
  // error.
  shares->close();
  EXPECT_EQ("(err ctl \"sending on a closed channel\")", server("(ctl share nothing)"));
  EXPECT_FALSE(state->context.sharing_window);
}

TEST_F(ChannelsTest, BwlistSetsTheFilterAndHandsItToTheMediaRoomClient) {
  EXPECT_EQ("(ok ctl)", server("(ctl bwlist \"\" \"\")"));
  ASSERT_TRUE(state->context.filter);
  EXPECT_FALSE(state->context.filter->filter->has_lists());
  EXPECT_TRUE(state->context.filter->strict);
  EXPECT_TRUE(log.contains("Created regex filter that blocks '<none>' and allows '<none>'"));

  EXPECT_EQ("(ok ctl)", server("(ctl bwlist \"Secret*,Bank?\" \"\" non-strict)"));
  EXPECT_FALSE(state->context.filter->strict);
  EXPECT_FALSE(state->context.filter->filter->allows("Secret notes"));
  EXPECT_TRUE(state->context.filter->filter->allows("Editor"));
  EXPECT_TRUE(
      log.contains("Received allow/blocklist from legacy server: block: 'Secret*,Bank?' "
                   "allow: ''"));
  EXPECT_TRUE(
      log.contains("Control message received: BlacklistWhitelist(\"Secret*,Bank?\", \"\", "
                   "false)"));

  // A refused message keeps the old filter.
  const auto before = state->context.filter->filter;
  EXPECT_TRUE(server("(ctl bwlist \"\xff\" \"\")").starts_with("(err ctl "));
  EXPECT_EQ(before, state->context.filter->filter);

  // A pattern the engine refuses: the handler's own text.
  EXPECT_EQ("Could not create Regex for bwlist", create_bwlist_regex("\xff").error());

  const auto commands = share_commands();
  ASSERT_EQ(2u, commands.size());
  const auto& last = std::get<ShareCommand::SetFilter>(commands[1].command);
  EXPECT_EQ(before, last.filter);  // the session and the media-room client share it
  EXPECT_FALSE(last.strict);
}

// ---------------------------------------------------------------------------------------------
// Screen and window lists

TEST_F(ChannelsTest, ListsStartWithTheFirstBwlistAndScreensComeFirst) {
  add_window(u"Editor", {0, 0, 300, 200}, kAllowedColor);
  for (int i = 0; i < 3; ++i)
    for (const auto& message : pass())
      EXPECT_FALSE(message.starts_with("(ctl")) << message;

  ASSERT_EQ("(ok ctl)", server("(ctl bwlist \"\" \"\")"));
  const auto monitors = capture::list_monitors().value();
  EXPECT_EQ("(ctl screens (" + std::to_string(id_of(monitors[0].handle)) + " \"Display 1\"))",
            update("ctl"));
  EXPECT_TRUE(update("ctl").starts_with("(ctl windows ("));

  // A monitor added: the next update is a screen list, the window list only the one after.
  sim::add_monitor({u"\\\\.\\DISPLAY2", {1920, 0, 3840, 1080}, false});
  const Node screens = tree_of(update("ctl"));
  ASSERT_EQ(4u, screens.size());
  EXPECT_EQ("screens", screens[1].text);
  EXPECT_EQ("Display 2", screens[3][1].text);
  EXPECT_TRUE(update("ctl").starts_with("(ctl windows"));
  // Nothing changed: window lists go on.
  EXPECT_TRUE(update("ctl").starts_with("(ctl windows"));
}

TEST_F(ChannelsTest, WindowListsNameNewRetitledAndUnchangedWindows) {
  const DWORD first_process = sim::new_process_id();
  const DWORD second_process = sim::new_process_id();
  const HWND a = add_window(u"Alpha", {0, 0, 200, 100}, kAllowedColor, first_process);
  const HWND b =
      add_window(u"Beta \"quoted\" \\ path", {10, 10, 210, 110}, kAllowedColor, second_process);
  const HWND c = add_window(u"Gamma", {20, 20, 220, 120}, kAllowedColor, first_process);
  add_window(u"Secret bank", {30, 30, 230, 130}, kBlockedColor);
  add_window(u"", {40, 40, 240, 140}, kAllowedColor);
  add_window(u"Overlay", {0, 0, 1920, 1080}, kAllowedColor, 0, u"Kestrano_OSD_Window");
  start_lists("(ctl bwlist \"Secret*\" \"\")");

  const std::string first_text = update("ctl");
  const Node first = tree_of(first_text);
  ASSERT_EQ("windows", first[1].text);
  // All new: handle, title and PNG icon; the windows of one process stand together, processes and
  // then handles in ascending order on the first list.
  ASSERT_EQ(5u, first.size()) << first_text;
  std::vector<std::int64_t> order;
  for (std::size_t i = 2; i < first.size(); ++i) {
    ASSERT_EQ(3u, first[i].size());
    order.push_back(std::stoll(first[i][0].text));
    const auto icon = read_png(first[i][2].blob);
    ASSERT_TRUE(icon);
    EXPECT_GT(icon->width, 0u);
  }
  std::vector<std::int64_t> first_pair = {id_of(a), id_of(c)};
  std::sort(first_pair.begin(), first_pair.end());
  EXPECT_EQ((std::vector<std::int64_t>{first_pair[0], first_pair[1], id_of(b)}), order);
  EXPECT_NE(std::string::npos, first_text.find("\"Beta \\\"quoted\\\" \\\\ path\""));

  // A retitled window; the others unchanged.
  sim::set_title(a, u"Alpha 2");
  const Node second = tree_of(update("ctl"));
  ASSERT_EQ(5u, second.size());
  for (std::size_t i = 2; i < second.size(); ++i) {
    if (std::stoll(second[i][0].text) == id_of(a)) {
      ASSERT_EQ(2u, second[i].size());
      EXPECT_EQ("Alpha 2", second[i][1].text);
    } else {
      EXPECT_EQ(1u, second[i].size());
    }
  }

  // A closed window is simply absent; a new one comes first with its icon.
  sim::close_window(b);
  now += 10s;
  const HWND d = add_window(u"Delta", {0, 0, 50, 50}, kAllowedColor);
  const Node third = tree_of(update("ctl"));
  ASSERT_EQ(5u, third.size());
  EXPECT_EQ(id_of(d), std::stoll(third[2][0].text));
  EXPECT_EQ(3u, third[2].size());
  EXPECT_EQ(1u, third[3].size());
  EXPECT_EQ(1u, third[4].size());
  for (std::size_t i = 2; i < third.size(); ++i)
    EXPECT_NE(id_of(b), std::stoll(third[i][0].text));
}

TEST_F(ChannelsTest, TheSharedWindowStaysListedWhileMinimized) {
  const HWND shared = add_window(u"Shared", {0, 0, 200, 100}, kAllowedColor);
  const HWND other = add_window(u"Other", {300, 0, 500, 100}, kAllowedColor);
  start_lists();
  update("ctl");
  ASSERT_EQ("(ok ctl)", server("(ctl share window " + std::to_string(id_of(shared)) + ")"));
  sim::set_minimized(shared, true);
  sim::set_minimized(other, true);
  const Node minimized = tree_of(update("ctl"));
  ASSERT_EQ(3u, minimized.size());
  EXPECT_EQ(id_of(shared), std::stoll(minimized[2][0].text));
  EXPECT_EQ(1u, minimized[2].size());  // unchanged

  sim::set_minimized(other, false);
  const Node restored = tree_of(update("ctl"));
  ASSERT_EQ(4u, restored.size());
  EXPECT_EQ(id_of(other), std::stoll(restored[2][0].text));
  EXPECT_EQ(3u, restored[2].size());  // new again, with its icon
}

TEST_F(ChannelsTest, AFailedMonitorEnumerationIsReportedOnCtl) {
  start_lists();
  sim::fail_next("GetMonitorInfoW", ERROR_ACCESS_DENIED);
  const auto messages = pass();
  ASSERT_EQ(1u, messages.size());
  EXPECT_TRUE(messages[0].starts_with("(err ctl \"")) << messages[0];
  EXPECT_TRUE(log.contains("Could not generate an update on `ctl`: "));
}

// ---------------------------------------------------------------------------------------------
// draw

TEST_F(ChannelsTest, ToolParametersAreReadIntoTheToolConfig) {
  struct Case {
    std::string_view params;
    osd::ToolConfig config;
  };
  osd::ToolConfig red_rect;
  red_rect.rgb = {1.0, 0.0, 0.0};
  red_rect.opacity = 128 / 255.0;
  red_rect.line_width = 4;
  osd::ToolConfig quick;
  quick.fade_duration = 500ms;
  osd::ToolConfig shown;
  shown.display_duration = 1500ms;
  shown.line_width = -5;
  for (const Case& c :
       {Case{"()", osd::ToolConfig{}}, Case{"((color 255 0 0 128) (width 4))", red_rect},
        Case{"((display 0) (fade 500))", quick},
        Case{"((width 9) (display 1500) (width -5))", shown}}) {
    auto parser = sexpr::message_parser(c.params);
    ASSERT_TRUE(parser);
    auto config = parse_tool_config(*parser);
    ASSERT_TRUE(config) << c.params << ": " << config.error();
    EXPECT_EQ(c.config, *config) << c.params;
  }
}

TEST_F(ChannelsTest, DrawErrorsAreAnsweredWithTheirTexts) {
  struct Case {
    std::string_view message;
    std::string_view error;
  };
  for (const Case c : {
           Case{"(draw pen start)", "Non-existing tool is received in command"},
           Case{"(draw highlighter pause)", "Unexpected command `pause` received in draw channel"},
           Case{"(draw highlighter stop now)", "Unexpected end of data, found more data"},
           Case{"(draw highlighter start (fade -1))", "Invalid fade param format"},
           Case{"(draw highlighter start (width 2.5))", "Invalid width format"},
           Case{"(draw highlighter start (color 255 0 0))",
                "Expected text, found end of expression"},
           Case{"(draw highlighter start (color 255 0 x 9))", "Invalid ARGB param format"},
           Case{"(draw highlighter start (size 3))",
                "Unknown highlighter parameter `size` received"},
           Case{"(draw highlighter start fade)", "Expected sub-expression, found text"},
           // Bounded: a width that would size pens and cursors of gigabytes, durations that would
           // overflow the overlay's clock.
           Case{"(draw highlighter start (width 4000000000))", "Invalid width format"},
           Case{"(draw highlighter start (width -501))", "Invalid width format"},
           Case{"(draw rectangle start (fade 18446744073709551615))", "Invalid fade param format"},
           Case{"(draw rectangle start (display 86400001))", "Invalid display param format"},
       }) {
    EXPECT_EQ("(err draw \"" + std::string(c.error) + "\")", server(c.message)) << c.message;
  }
}

TEST_F(ChannelsTest, TheStopNoticeNamesTheToolStartedLast) {
  make_state(/*with_overlay=*/true);
  EXPECT_TRUE(pass().empty());  // no tool: nothing on draw

  ASSERT_EQ("(ok draw)", server("(draw rectangle start (fade 1))"));
  ASSERT_EQ("(ok draw)", server("(draw highlighter start (fade 1))"));
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(pass().empty());  // the marker runs until it is stopped
  // A stop names any tool: it stops the overlay's active one, which was started as highlighter.
  ASSERT_EQ("(ok draw)", server("(draw rectangle stop)"));
  std::string notice;
  for (int i = 0; i < 200 && notice.empty(); ++i) {
    std::this_thread::sleep_for(10ms);
    for (auto& message : pass())
      notice = message;
  }
  EXPECT_EQ("(draw highlighter stopped)", notice);
  // Only the tool started last is reported, once.
  ASSERT_EQ("(ok draw)", std::string("(ok draw)"));
  cmd::WsMsg ok{WsMessage::binary({'(', 'o', 'k', ' ', 'd', 'r', 'a', 'w', ')'}), {}};
  ASSERT_TRUE(handle_session_cmd(*state, SessionCmd(std::move(ok))));
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(pass().empty());
}

// ---------------------------------------------------------------------------------------------
// thumbnail

TEST_F(ChannelsTest, ThumbnailRequestsAreParsedWhole) {
  struct Case {
    std::string_view message;
    std::string_view error;
  };
  for (const Case c : {
           Case{"(thumbnail)", "Empty `thumbnail` request is received"},
           Case{"(thumbnail (window 132456 200))", "Expected text, found end of expression"},
           Case{"(thumbnail (window 132456 200 100 7))", "Unexpected end of data, found more data"},
           Case{"(thumbnail (desktop 1 2 3))", "Unknown command `desktop`"},
           Case{"(thumbnail (screen x 2 3))", "Invalid ID"},
           Case{"(thumbnail (screen 1 -2 3))", "Invalid width"},
           Case{"(thumbnail (screen 1 2 4294967296))", "Invalid height"},
           Case{"(thumbnail (screen 1 2 3) window)", "Expected sub-expression, found text"},
           // A box is filled by scaling up, so its size is bounded.
           Case{"(thumbnail (screen 1 4097 3))", "Invalid width"},
           Case{"(thumbnail (screen 1 3 4294967295))", "Invalid height"},
       }) {
    EXPECT_EQ("(err thumbnail \"" + std::string(c.error) + "\")", server(c.message)) << c.message;
    EXPECT_FALSE(thumbnails->pending()) << c.message;
  }
  EXPECT_EQ("(ok thumbnail)", server("(thumbnail (screen +1 2 3) (window -7 4096 1))"));
  ASSERT_TRUE(thumbnails->pending());
  EXPECT_EQ((std::vector<ThumbnailRequest>{{ThumbnailRequest::Kind::Screen, 1, 2, 3},
                                           {ThumbnailRequest::Kind::Window, -7, 4096, 1}}),
            *thumbnails->pending());
  // A later request replaces one not yet served.
  EXPECT_EQ("(ok thumbnail)", server("(thumbnail (window 5 6 7))"));
  EXPECT_EQ(1u, thumbnails->pending()->size());
}

TEST_F(ChannelsTest, ThumbnailsFitTheirBoxesAndWaitForTheFilter) {
  const auto monitor = capture::list_monitors().value()[0].handle;
  const std::string screen = std::to_string(id_of(monitor));
  ASSERT_EQ("(ok thumbnail)", server("(thumbnail (screen " + screen + " 200 100) (screen " +
                                     screen + " 100 100) (screen 12345 10 10))"));
  // No picture before the session's filter is known.
  for (int i = 0; i < 3; ++i)
    for (const auto& message : pass())
      EXPECT_FALSE(message.starts_with("(thumbnail")) << message;
  ASSERT_TRUE(thumbnails->pending());

  ASSERT_EQ("(ok ctl)", server("(ctl bwlist \"\" \"\" non-strict)"));
  const Node pictures = tree_of(update("thumbnail"));
  ASSERT_EQ(3u, pictures.size());  // the unknown monitor is left out
  EXPECT_EQ("screen", pictures[1][0].text);
  EXPECT_EQ(screen, pictures[1][1].text);
  const auto first = read_jpeg(pictures[1][2].blob);
  const auto second = read_jpeg(pictures[2][2].blob);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(std::pair(178u, 100u), std::pair(first->width, first->height));
  EXPECT_EQ(std::pair(100u, 56u), std::pair(second->width, second->height));
  EXPECT_TRUE(log.contains("Error while capturing thumbnail: "));
  EXPECT_FALSE(thumbnails->pending());
}

TEST_F(ChannelsTest, ThumbnailsShowNothingTheFilterBlocks) {
  const HWND allowed = add_window(u"Editor", {0, 0, 960, 1080}, kAllowedColor);
  const HWND blocked = add_window(u"Secret bank", {960, 0, 1920, 1080}, kBlockedColor);
  const HWND untitled = add_window(u"", {0, 0, 10, 10}, kAllowedColor);
  const auto monitor = capture::list_monitors().value()[0].handle;
  ASSERT_EQ("(ok ctl)", server("(ctl bwlist \"Secret*\" \"\")"));
  ASSERT_EQ("(ok thumbnail)",
            server("(thumbnail (window " + std::to_string(id_of(blocked)) + " 100 100) (window " +
                   std::to_string(id_of(allowed)) + " 100 100) (window " +
                   std::to_string(id_of(untitled)) + " 100 100) (screen " +
                   std::to_string(id_of(monitor)) + " 192 108))"));
  const Node pictures = tree_of(update("thumbnail"));
  ASSERT_EQ(3u, pictures.size());
  EXPECT_EQ(std::to_string(id_of(allowed)), pictures[1][1].text);
  const auto window = read_jpeg(pictures[1][2].blob);
  ASSERT_TRUE(window);
  EXPECT_TRUE(near_color(window->at(window->width / 2, window->height / 2), kAllowedColor));
  // The strict filter's screen: the blocked window's half is white.
  const auto screen = read_jpeg(pictures[2][2].blob);
  ASSERT_TRUE(screen);
  EXPECT_TRUE(near_color(screen->at(40, 54), kAllowedColor));
  EXPECT_TRUE(near_color(screen->at(150, 54), 0xFFFFFFFF));
  EXPECT_TRUE(log.contains("Could not capture the thumbnail image, ignoring it..."));
}

}  // namespace
}  // namespace kestrano::legacy
