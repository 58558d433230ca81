// The desktop scene of the Linux build: the desktop model seeded from JSON, and malformed scenes
// refused with a text that names the fault (the program then does not start).
#include <gtest/gtest.h>

#include <string>

#include "app/desktop_scene.h"
#include "win32/sim/desktop.h"

namespace kestrano::app {
namespace {

namespace sim = win32::sim;

std::u16string title_of(HWND hwnd) {
  WCHAR text[64] = {};
  const int n = GetWindowTextW(hwnd, text, 64);
  return std::u16string(text, static_cast<std::size_t>(n));
}

TEST(DesktopScene, SeedsMonitorsWindowsInOrderAndTheCursor) {
  auto loaded = load_desktop_scene(R"({
    "monitors": [{"rect": [0, 0, 800, 600]}, {"rect": [-640, 0, 0, 480]}],
    "windows": [{"title": "Below", "rect": [10, 10, 110, 60], "color": "#102030"},
                {"title": "Über", "class": "Editor", "rect": [50, 20, 250, 220], "color": "#FF00ff"}],
    "cursor": [-100, 40]})");
  ASSERT_TRUE(loaded) << loaded.error();
  const std::vector<HWND> windows = sim::z_order();
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(title_of(windows[0]), u"Über");
  EXPECT_EQ(title_of(windows[1]), u"Below");
  EXPECT_EQ(sim::read_screen({60, 30, 61, 31}).at(0, 0), 0xFFFF00FFu);
  EXPECT_EQ(sim::read_screen({15, 15, 16, 16}).at(0, 0), 0xFF102030u);
  POINT cursor{};
  ASSERT_TRUE(GetCursorPos(&cursor));
  EXPECT_EQ(cursor.x, -100);
  EXPECT_EQ(cursor.y, 40);
  // The virtual screen spans both monitors.
  const sim::Image screen = sim::read_screen();
  EXPECT_EQ(screen.width, 1440);
  EXPECT_EQ(screen.height, 600);
}

TEST(DesktopScene, MalformedScenesAreRefusedWithTheirFault) {
  const struct {
    const char* scene;
    const char* fault;
  } cases[] = {
      {R"({"windows": [{"rect": [0, 0, 10, 10], "color": "red"}]})", "a color is #RRGGBB, not red"},
      {R"({"windows": [{"rect": [0, 0, 10, 10], "color": "#12345G"}]})", "a color is #RRGGBB"},
      {R"({"windows": [{"rect": [0, 0, 10]}]})", "a rect is [left, top, right, bottom]"},
      {R"({"monitors": [{"rect": "all"}]})", "a rect is [left, top, right, bottom]"},
      {R"({"windows": [{"title": "no rect"}]})", "rect"},
      {R"({"windows": [)", "parse error"},
  };
  for (const auto& c : cases) {
    auto loaded = load_desktop_scene(c.scene);
    ASSERT_FALSE(loaded) << c.scene;
    EXPECT_NE(loaded.error().find(c.fault), std::string::npos) << c.scene << ": " << loaded.error();
  }
}

}  // namespace
}  // namespace kestrano::app
