// The channels on the test desktop: the messages of ctl, draw and thumbnail with their replies,
// shares, filters and thumbnails of the test's own windows (real windows under Wine).
#include "legacy/channels_fixture.h"

#include "base/debug_text.h"

namespace kestrano::legacy::channels_testing {
namespace {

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
  const HWND window = add_window("Editor", {0, 0, 300, 200}, kAllowedColor);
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

// The lists come from the server: of any length they are a filter, and a line feed in them starts
// no log record of its own.
TEST_F(ChannelsTest, BwlistsOfAnyLengthAndAnyTextAreFiltersAndLoggedEscaped) {
  std::string block;
  for (int i = 0; i < 6000; ++i)
    block += (i ? ",Title " : "Title ") + std::to_string(i);
  EXPECT_EQ("(ok ctl)", server("(ctl bwlist \"" + block + "\" \"\")"));
  ASSERT_TRUE(state->context.filter);
  const auto& filter = *state->context.filter->filter;
  EXPECT_FALSE(filter.allows("Title 0"));
  EXPECT_FALSE(filter.allows("Title 5999"));
  EXPECT_TRUE(filter.allows("Title 6000"));

  log.clear();
  EXPECT_EQ("(ok ctl)", server("(ctl bwlist \"a\n[forged]\" \"b\r\")"));
  EXPECT_FALSE(state->context.filter->filter->allows("a\n[forged]"));
  std::vector<std::string> created;
  for (const auto& record : log.records()) {
    EXPECT_EQ(record.message.find_first_of("\r\n"), std::string::npos) << record.message;
    if (record.message.starts_with("Created regex filter")) {
      EXPECT_EQ(record.target, "kestrano_lib::client25::text_utils");
      created.push_back(record.message);
    }
  }
  EXPECT_EQ(created, std::vector<std::string>{"Created regex filter that blocks "
                                              "'^(a\\n\\[forged\\])$' and allows '^(b\\r)$'"});
}

// ---------------------------------------------------------------------------------------------
// Screen and window lists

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
  // Only the tool started last is reported, once: nothing more goes out on draw while the notice
  // waits for its answer, nor after it.
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(pass().empty());
  cmd::WsMsg ok{WsMessage::binary({'(', 'o', 'k', ' ', 'd', 'r', 'a', 'w', ')'}), {}};
  ASSERT_TRUE(handle_session_cmd(*state, SessionCmd(std::move(ok))));
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(pass().empty());
}

// A server that sends drawing commands faster than the overlay thread takes them (here it waits
// for the window record, which the test holds): beyond the bound of waiting commands each is
// answered with an err, instead of filling the overlay thread's queue, whose overflow (10,000
// messages) would end the process.
TEST_F(ChannelsTest, AFloodOfDrawCommandsIsRefusedBeyondItsBound) {
  make_state(/*with_overlay=*/true);
  constexpr int kFlood = 10050;
  int accepted = 0;
  int refused = 0;
  {
    auto held = osd::lock_overlay(engine->osd->overlay.lock());
    for (int i = 0; i < kFlood; ++i) {
      const std::string reply =
          server(i % 2 == 0 ? "(draw highlighter start)" : "(draw rectangle stop)");
      if (reply == "(ok draw)")
        ++accepted;
      else if (reply ==
               "(err draw \"Too many drawing commands are waiting; this one was dropped\")")
        ++refused;
      else
        ADD_FAILURE() << reply;
    }
  }
  EXPECT_EQ(osd::kMaxToolCommandsInFlight, accepted);
  EXPECT_EQ(kFlood - osd::kMaxToolCommandsInFlight, refused);
  // Once the overlay has caught up, commands are taken again.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (engine->osd->tool_commands->load() != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ("(ok draw)", server("(draw highlighter start)"));
}

// A server's text of any length reaches the log cut, saying how much was cut; the lines that
// name it stay short.
TEST_F(ChannelsTest, AnOverlongUnknownCommandIsLoggedCut) {
  const std::string word(7'000'000, 'z');
  const std::string reply = server("(ctl " + word + " 2)");
  EXPECT_TRUE(reply.starts_with("(err ctl \"Ignoring unknown `ctl` message: zzz")) << reply.size();
  int naming = 0;
  for (const auto& record : log.records()) {
    EXPECT_LT(record.message.size(), 2 * base::kLogTextLimit) << record.message.substr(0, 200);
    if (record.message.find("zzzz") != std::string::npos) {
      ++naming;
      EXPECT_NE(record.message.find(" bytes cut)"), std::string::npos)
          << record.message.substr(0, 200);
    }
  }
  EXPECT_EQ(naming, 2) << "the received command and the failure name it";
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
  // The identities below as lists of this session offered them.
  state->context.offered_screens = {1};
  state->context.offered_windows = {-7, 5};
  EXPECT_EQ("(ok thumbnail)", server("(thumbnail (screen +1 2 3) (window -7 4096 1))"));
  ASSERT_TRUE(thumbnails->pending());
  EXPECT_EQ((std::vector<ThumbnailRequest>{{ThumbnailRequest::Kind::Screen, 1, 2, 3},
                                           {ThumbnailRequest::Kind::Window, -7, 4096, 1}}),
            *thumbnails->pending());
  // A later request replaces one not yet served.
  EXPECT_EQ("(ok thumbnail)", server("(thumbnail (window 5 6 7))"));
  EXPECT_EQ(1u, thumbnails->pending()->size());
}

// The session loop captures, scales and encodes every picture of a request in one go, serving
// nothing else meanwhile: a request is bounded in its items and in the pixels of its boxes, and
// names only what a list offered, as a share request does. Beyond that it is refused whole.
TEST_F(ChannelsTest, ThumbnailRequestsAreBoundedAndNameOnlyListedTargets) {
  state->context.offered_screens = {1};
  state->context.offered_windows = {7};
  auto items = [](int count, std::string_view item) {
    std::string message = "(thumbnail";
    for (int i = 0; i < count; ++i)
      message += " " + std::string(item);
    return message + ")";
  };
  struct Case {
    std::string message;
    std::string reply;
  };
  const std::string too_many =
      "(err thumbnail \"Too many thumbnails are requested: at most 64 in one request\")";
  const std::string too_large =
      "(err thumbnail \"The requested thumbnails are too large: at most 16777216 pixels in one "
      "request\")";
  const Case cases[] = {
      {items(64, "(screen 1 200 100)"), "(ok thumbnail)"},
      {items(65, "(screen 1 200 100)"), too_many},
      // Messages of nearly the largest size the connection takes (300,000 items): refused at the
      // item that passes a bound, the rest unread.
      {items(300000, "(window 7 4096 4096)"), too_large},
      {items(300000, "(window 7 1 1)"), too_many},
      {"(thumbnail (screen 1 4096 4096))", "(ok thumbnail)"},
      {"(thumbnail (screen 1 4096 4096) (window 7 1 1))", too_large},
      {"(thumbnail (screen 1 10 10) (screen 2 10 10))",
       "(err thumbnail \"The screen has not been listed\")"},
      {"(thumbnail (window 1 10 10))", "(err thumbnail \"The window has not been listed\")"},
      {"(thumbnail (screen 7 10 10))", "(err thumbnail \"The screen has not been listed\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.substr(0, 60));
    EXPECT_EQ(c.reply, server(c.message));
  }
  // A refused request keeps what was pending: the last accepted one.
  ASSERT_TRUE(thumbnails->pending());
  EXPECT_EQ((std::vector<ThumbnailRequest>{{ThumbnailRequest::Kind::Screen, 1, 4096, 4096}}),
            *thumbnails->pending());
}

TEST_F(ChannelsTest, ThumbnailsShowNothingTheFilterBlocks) {
  // The first screen: its left half shows an allowed window, its right half a blocked one.
  const capture::MonitorInfo monitor = capture::list_monitors().value()[0];
  const RECT& bounds = monitor.bounds;
  const LONG middle = bounds.left + (bounds.right - bounds.left) / 2;
  const HWND allowed = add_window("Editor", {bounds.left, bounds.top, middle, bounds.bottom},
                                  kAllowedColor, 0, "TestWindowClass", WS_EX_TOPMOST);
  const HWND blocked = add_window("Secret bank", {middle, bounds.top, bounds.right, bounds.bottom},
                                  kBlockedColor, 0, "TestWindowClass", WS_EX_TOPMOST);
  const HWND untitled = add_window("", {bounds.left, bounds.top, bounds.left + 10, bounds.top + 10},
                                   kAllowedColor, 0, "TestWindowClass", WS_EX_TOPMOST);
  const HWND notes =
      add_window("Notes", {bounds.left + 20, bounds.top + 20, bounds.left + 120, bounds.top + 120},
                 kAllowedColor, 0, "TestWindowClass", WS_EX_TOPMOST);
  start_lists("(ctl bwlist \"Secret*\" \"\")");
  update("ctl");  // the window list: the allowed window only
  // The blocked and the untitled window were never listed: no thumbnail of them is taken.
  for (const HWND unlisted : {blocked, untitled}) {
    EXPECT_EQ("(err thumbnail \"The window has not been listed\")",
              server("(thumbnail (window " + std::to_string(id_of(unlisted)) + " 100 100))"));
  }
  ASSERT_EQ("(ok thumbnail)",
            server("(thumbnail (window " + std::to_string(id_of(allowed)) + " 100 100) (screen " +
                   std::to_string(id_of(monitor.handle)) + " 192 108))"));
  const Node pictures = tree_of(update("thumbnail"));
  ASSERT_EQ(3u, pictures.size());
  EXPECT_EQ(std::to_string(id_of(allowed)), pictures[1][1].text);
  const auto window = read_jpeg(pictures[1][2].blob);
  ASSERT_TRUE(window);
  EXPECT_TRUE(near_color(window->at(window->width / 2, window->height / 2), kAllowedColor));
  // The strict filter's screen: the blocked window's half is white.
  const auto screen = read_jpeg(pictures[2][2].blob);
  ASSERT_TRUE(screen);
  EXPECT_TRUE(near_color(screen->at(screen->width / 5, screen->height / 2), kAllowedColor));
  EXPECT_TRUE(near_color(screen->at(screen->width * 4 / 5, screen->height / 2), 0xFFFFFFFF));

  // A listed window that has closed since gives no picture; the others are still sent.
  desktop->close_window(notes);
  desktop->settle();
  ASSERT_EQ("(ok thumbnail)",
            server("(thumbnail (window " + std::to_string(id_of(notes)) + " 100 100) (window " +
                   std::to_string(id_of(allowed)) + " 100 100))"));
  const Node later = tree_of(update("thumbnail"));
  ASSERT_EQ(2u, later.size());
  EXPECT_EQ(std::to_string(id_of(allowed)), later[1][1].text);
  EXPECT_TRUE(log.contains("Error while capturing thumbnail: ") ||
              log.contains("Could not capture the thumbnail image, ignoring it..."));
}

}  // namespace
}  // namespace kestrano::legacy::channels_testing
