// The channels' lists on the desktop model alone: they need its test API (screens added, failing
// calls) or the model's desktop with no windows but the test's own.
#include "legacy/channels_fixture.h"
#include "win32/sim/desktop.h"

namespace kestrano::legacy::channels_testing {
namespace {

namespace sim = win32::sim;

TEST_F(ChannelsTest, ListsStartWithTheFirstBwlistAndScreensComeFirst) {
  add_window("Editor", {0, 0, 300, 200}, kAllowedColor);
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
  const int first_process = 1;
  const int second_process = 2;
  const HWND a = add_window("Alpha", {0, 0, 200, 100}, kAllowedColor, first_process);
  const HWND b =
      add_window("Beta \"quoted\" \\ path", {10, 10, 210, 110}, kAllowedColor, second_process);
  const HWND c = add_window("Gamma", {20, 20, 220, 120}, kAllowedColor, first_process);
  add_window("Secret bank", {30, 30, 230, 130}, kBlockedColor);
  add_window("Secret\nplans", {30, 30, 230, 130}, kBlockedColor);  // a line feed is no way past
  add_window("", {40, 40, 240, 140}, kAllowedColor);
  add_window("Overlay", {0, 0, 1920, 1080}, kAllowedColor, 0, "Kestrano_OSD_Window");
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
  desktop->set_title(a, "Alpha 2");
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
  desktop->close_window(b);
  now += 10s;
  const HWND d = add_window("Delta", {0, 0, 50, 50}, kAllowedColor);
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
  const HWND shared = add_window("Shared", {0, 0, 200, 100}, kAllowedColor);
  const HWND other = add_window("Other", {300, 0, 500, 100}, kAllowedColor);
  start_lists();
  update("ctl");
  ASSERT_EQ("(ok ctl)", server("(ctl share window " + std::to_string(id_of(shared)) + ")"));
  desktop->set_minimized(shared, true);
  desktop->set_minimized(other, true);
  const Node minimized = tree_of(update("ctl"));
  ASSERT_EQ(3u, minimized.size());
  EXPECT_EQ(id_of(shared), std::stoll(minimized[2][0].text));
  EXPECT_EQ(1u, minimized[2].size());  // unchanged

  desktop->set_minimized(other, false);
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
// thumbnail

TEST_F(ChannelsTest, ThumbnailsFitTheirBoxes) {
  const auto monitor = capture::list_monitors().value()[0].handle;
  const std::string screen = std::to_string(id_of(monitor));
  start_lists("(ctl bwlist \"\" \"\" non-strict)");
  ASSERT_EQ("(ok thumbnail)",
            server("(thumbnail (screen " + screen + " 200 100) (screen " + screen + " 100 100))"));
  const Node pictures = tree_of(update("thumbnail"));
  ASSERT_EQ(3u, pictures.size());
  EXPECT_EQ("screen", pictures[1][0].text);
  EXPECT_EQ(screen, pictures[1][1].text);
  const auto first = read_jpeg(pictures[1][2].blob);
  const auto second = read_jpeg(pictures[2][2].blob);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(std::pair(178u, 100u), std::pair(first->width, first->height));
  EXPECT_EQ(std::pair(100u, 56u), std::pair(second->width, second->height));
  EXPECT_FALSE(thumbnails->pending());
}

}  // namespace
}  // namespace kestrano::legacy::channels_testing
