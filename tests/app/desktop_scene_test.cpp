// The desktop scene of the Linux build: the desktop model seeded from JSON, and malformed scenes
// refused with a text that names the fault (the program then does not start).
#include <gtest/gtest.h>

#include <string>

#include "app/desktop_scene.h"
#include "win32/sim/desktop.h"

namespace kestrano::app {
namespace {

namespace sim = win32::sim;

// Copies at most 63 characters plus the terminator into the buffer. The string is built from the
// count that GetWindowTextW returns, not from the terminator. Building a std::u16string from a
// WCHAR buffer needs WCHAR to be a 16-bit char type in this build.
std::u16string title_of(HWND hwnd) {
  WCHAR text[64] = {};
  const int n = GetWindowTextW(hwnd, text, 64);
  return std::u16string(text, static_cast<std::size_t>(n));
}

// The scene lists windows bottom to top, and z_order returns the topmost first, so the later
// "Über" is windows[0]. The point (60, 30) lies in both rects, so it shows Über's "#FF00ff" as
// 0xFFFF00FF: the hex digits are read in either case and alpha comes out as FF. The point (15, 15)
// lies only in "Below".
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
  // The monitors [0,0,800,600] and [-640,0,0,480] give x from -640 to 800, a width of 1440, and y
  // from 0 to 600. The cursor (-100, 40) lies on the second monitor.
  EXPECT_EQ(screen.width, 1440);
  EXPECT_EQ(screen.height, 600);
}

// Each scene is loaded on its own. The fault only has to appear within the error text, so the
// "rect" case checks no more than that word. The owner case shows that an owner must be named
// earlier in the list, even if the name appears later.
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
      {R"({"windows": [{"rect": [0, 0, 10, 10], "owner": "later"}, {"rect": [0, 0, 10, 10], "name": "later"}]})",
       "the owner later is no window named before"},
      {R"({"windows": [{"rect": [0, 0, 10, 10], "name": "a"}, {"rect": [0, 0, 10, 10], "name": "a"}]})",
       "two windows are named a"},
      {R"({"windows": [{"rect": [0, 0, 10, 10], "name": "two words"}]})",
       "a window name is one word"},
      {R"({"windows": [{"rect": [0, 0, 10, 10], "style": ["child"]}]})",
       "unknown style word child"},
      {R"({"windows": [{"rect": [0, 0, 10, 10], "style": "popup"}]})",
       "a style is a list of words"},
  };
  for (const auto& c : cases) {
    auto loaded = load_desktop_scene(c.scene);
    // ASSERT_FALSE ends the whole test at the first scene that loads, so later cases are not
    // tried.
    ASSERT_FALSE(loaded) << c.scene;
    EXPECT_NE(loaded.error().find(c.fault), std::string::npos) << c.scene << ": " << loaded.error();
  }
}

// The thread id is the return value of GetWindowThreadProcessId, and the process id comes back
// through its out-parameter. Passing no `thread` drops the thread id.
DWORD process_of(HWND hwnd, DWORD* thread = nullptr) {
  DWORD process = 0;
  const DWORD t = GetWindowThreadProcessId(hwnd, &process);
  if (thread)
    *thread = t;
  return process;
}

// Ids are compared only with one another, because the test does not check that the scene's numbers
// come back as given. "other" names no process and gets one different from process 1's.
TEST(DesktopScene, WindowsHaveOwnersProcessesThreadsStylesAndVisibility) {
  auto loaded = load_desktop_scene(R"({"windows": [
    {"name": "main", "title": "Main", "rect": [0, 0, 400, 300], "process": 1, "thread": 1},
    {"name": "dialog", "title": "Dialog", "rect": [50, 50, 150, 150], "owner": "main",
     "process": 1, "thread": 1, "visible": false},
    {"name": "palette", "rect": [300, 0, 500, 100], "process": 1, "thread": 1,
     "style": ["popup", "toolwindow", "topmost"]},
    {"name": "helper", "rect": [0, 200, 100, 300], "process": 1, "thread": 2},
    {"name": "other", "rect": [0, 0, 10, 10]}]})");
  ASSERT_TRUE(loaded) << loaded.error();
  const std::vector<HWND> z = sim::z_order();
  ASSERT_EQ(z.size(), 5u);
  // The topmost palette first, then the others in reverse order of the scene.
  const HWND palette = z[0], other = z[1], helper = z[2], dialog = z[3], main = z[4];
  EXPECT_EQ(GetWindow(dialog, GW_OWNER), main);
  EXPECT_EQ(GetWindow(helper, GW_OWNER), nullptr);
  DWORD main_thread = 0, dialog_thread = 0, palette_thread = 0, helper_thread = 0;
  const DWORD process = process_of(main, &main_thread);
  EXPECT_EQ(process_of(dialog, &dialog_thread), process);
  EXPECT_EQ(process_of(palette, &palette_thread), process);
  EXPECT_EQ(process_of(helper, &helper_thread), process);
  EXPECT_NE(process_of(other), process);
  EXPECT_EQ(dialog_thread, main_thread);
  EXPECT_EQ(palette_thread, main_thread);
  EXPECT_NE(helper_thread, main_thread);
  EXPECT_NE(process, GetCurrentProcessId());
  EXPECT_FALSE(IsWindowVisible(dialog));
  EXPECT_TRUE(IsWindowVisible(palette));
  const auto style = static_cast<DWORD>(GetWindowLongW(palette, GWL_STYLE));
  // "popup" sets WS_POPUP and leaves WS_CAPTION clear. A window with no style list, like main,
  // keeps a caption (checked below). The extended style is exactly toolwindow plus topmost,
  // nothing else.
  EXPECT_EQ(style & (WS_POPUP | WS_CAPTION), DWORD{WS_POPUP});
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(palette, GWL_EXSTYLE)),
            DWORD{WS_EX_TOOLWINDOW | WS_EX_TOPMOST});
  EXPECT_NE(static_cast<DWORD>(GetWindowLongW(main, GWL_STYLE)) & WS_CAPTION, 0u);
}

TEST(DesktopScene, ControlCommandsChangeNamedWindows) {
  auto loaded = load_desktop_scene(R"({"windows": [
    {"name": "low", "title": "Low", "rect": [0, 0, 100, 100], "color": "#102030"},
    {"name": "high", "title": "High", "rect": [200, 0, 300, 100], "color": "#405060",
     "visible": false}]})");
  ASSERT_TRUE(loaded) << loaded.error();
  // "high" comes later in the scene, so it starts on top at index 0 while still hidden.
  const HWND low = sim::z_order().at(1), high = sim::z_order().at(0);
  const auto pixel = [](LONG x, LONG y) { return sim::read_screen({x, y, x + 1, y + 1}).at(0, 0); };

  ASSERT_TRUE(run_desktop_command("show high"));
  EXPECT_TRUE(IsWindowVisible(high));
  // [50,50,150,150] overlaps low's [0,0,100,100] at (60, 60), and high is on top there, so its
  // color shows.
  ASSERT_TRUE(run_desktop_command("place high 50 50 150 150"));
  EXPECT_EQ(pixel(60, 60), 0xFF405060u);
  ASSERT_TRUE(run_desktop_command("raise low"));
  EXPECT_EQ(sim::z_order().front(), low);
  EXPECT_EQ(pixel(60, 60), 0xFF102030u);
  ASSERT_TRUE(run_desktop_command("lower low"));
  EXPECT_EQ(sim::z_order().back(), low);
  ASSERT_TRUE(run_desktop_command("repaint high #A0B0C0"));
  EXPECT_EQ(pixel(60, 60), 0xFFA0B0C0u);
  // The title is everything after the name and one separating space, with inner and trailing
  // spaces kept: "high  Two  words " gives " Two  words ".
  ASSERT_TRUE(run_desktop_command("retitle high  Two  words "));
  EXPECT_EQ(title_of(high), u" Two  words ");
  ASSERT_TRUE(run_desktop_command("minimise high"));
  EXPECT_TRUE(IsIconic(high));
  // "show" on a minimised window also clears its iconic state.
  ASSERT_TRUE(run_desktop_command("show high"));
  EXPECT_FALSE(IsIconic(high));
  EXPECT_TRUE(IsWindowVisible(high));

  const struct {
    const char* command;
    const char* fault;
  } faults[] = {
      {"raise nobody", "no window is named nobody"},
      {"lower", "the command names no window"},
      {"place high 1 2 3", "place needs a name and L T R B"},
      {"repaint high blue", "a color is #RRGGBB, not blue"},
      {"move 10", "move needs X Y"},
      {"wave", "unknown command wave"},
  };
  // Each faulty command must fail, and its text must contain the fault.
  for (const auto& f : faults) {
    auto done = run_desktop_command(f.command);
    ASSERT_FALSE(done) << f.command;
    EXPECT_NE(done.error().find(f.fault), std::string::npos) << f.command << ": " << done.error();
  }
}

}  // namespace
}  // namespace kestrano::app
