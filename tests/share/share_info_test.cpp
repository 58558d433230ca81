/*
 * Exercises gathering the share list against the simulated Win32 desktop in `win32::sim`. The
 * tests cover which windows are offered and which are counted as filtered, title cutting, icon
 * choice and size, and screen previews and their content. They also cover failures, hung windows
 * and odd display names. Each test starts and ends with `sim::reset()`, and `TearDown` also
 * removes any call hook so a hook capturing a test's locals never outlives it. Windows are added
 * bottom to top, so the gathered lists name the last added window first.
 */
#include "share/share_info.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <avif/avif.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "capture/monitors.h"
#include "image/avif_decode.h"
#include "share/preview.h"
#include "share/share_windows.h"
#include "share/test_icons.h"
#include "win32/sim/desktop.h"

namespace kestrano::share {
namespace {

namespace sim = win32::sim;

// Zero by default, which is also what `avif_size` returns when decoding fails, so a failure never
// matches an expected size.
struct Size {
  std::uint32_t width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

// Width and height of an AVIF file, read with libavif's decoder.
Size avif_size(const std::vector<std::uint8_t>& bytes) {
  // The unique_ptr deleters free the decoder and image on every return path, including the failure
  // return.
  std::unique_ptr<avifDecoder, void (*)(avifDecoder*)> decoder(avifDecoderCreate(),
                                                               avifDecoderDestroy);
  std::unique_ptr<avifImage, void (*)(avifImage*)> image(avifImageCreateEmpty(), avifImageDestroy);
  if (avifDecoderReadMemory(decoder.get(), image.get(), bytes.data(), bytes.size()) !=
      AVIF_RESULT_OK)
    return {};
  return {image->width, image->height};
}

using testing_icons::square_icon;

class ShareTest : public testing::Test {
 protected:
  void SetUp() override { sim::reset(); }
  void TearDown() override {
    sim::set_call_hook(nullptr);
    sim::reset();
  }

  // Defaults give an ordinary 300 x 200 window of class "App"; the class matters because some
  // classes are never offered.
  static HWND add(std::u16string title, std::u16string class_name = u"App",
                  RECT rect = {10, 20, 310, 220}) {
    sim::WindowSpec spec;
    spec.class_name = std::move(class_name);
    spec.title = std::move(title);
    spec.rect = rect;
    return sim::add_window(spec);
  }
  static capture::ApplicationFilter filter(const char* block = "", const char* allow = "") {
    return capture::create_application_filter(block, allow).value();
  }
  static std::vector<std::string> titles(
      const std::vector<protocol::DesktopClientShareEntity>& entities) {
    std::vector<std::string> out;
    for (const auto& e : entities)
      out.push_back(e.Title.value_or("<none>"));
    return out;
  }
};

TEST_F(ShareTest, FilterDecidesWhatIsOfferedAndWhatIsCounted) {
  struct Case {
    const char* block;
    const char* allow;
    std::vector<std::string> offered;
    std::uint32_t filtered;
  };
  // The desktop, untitled, IME and shell popup windows are never offered nor counted, hence 0 in
  // the first case. With allow "Editor*", Mail and Top Secret are counted: 2. In the last case
  // Editor 1 matches the allow list yet is blocked, so blocking wins, and Top Secret is counted
  // for missing the allow list: 2 again.
  const Case cases[] = {
      {"", "", {"Mail", "Top Secret", "Editor 2", "Editor 1"}, 0},
      {"*Secret*", "", {"Mail", "Editor 2", "Editor 1"}, 1},
      {"", "Editor*", {"Editor 2", "Editor 1"}, 2},
      {"Editor 1", "Editor*,Mail", {"Mail", "Editor 2"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "block '" << c.block << "' allow '" << c.allow << "'");
    sim::reset();
    add(u"Program Manager", u"Progman", {0, 0, 1920, 1080});  // the desktop
    add(u"Editor 1");
    add(u"");  // untitled
    add(u"Editor 2");
    add(u"Default IME", u"IME");  // on the skip list
    add(u"Top Secret");
    add(u"Shell popup", u"Xaml_WindowedPopupClass");
    add(u"Mail");
    const protocol::DesktopClientShareInfo info =
        gather_share_info(filter(c.block, c.allow), nullptr);
    EXPECT_EQ(titles(info.Windows), c.offered);
    EXPECT_EQ(info.FilteredWindows, c.filtered);
  }
}

TEST_F(ShareTest, TheFilterJudgesTheWholeTitleWhileTheListShowsItsStart) {
  // Both titles share a 280-character start, longer than the 255 characters kept, so only a filter
  // that sees the whole title can tell them apart.
  const std::u16string start(280, u'x');
  add(start + u" - payroll secret.xlsx");
  add(start + u" - notes.txt");
  const protocol::DesktopClientShareInfo info = gather_share_info(filter("*secret*"), nullptr);
  // Only the second is offered, with the first 255 characters of its title.
  EXPECT_EQ(titles(info.Windows), std::vector<std::string>{std::string(255, 'x')});
  EXPECT_EQ(info.FilteredWindows, 1u);
  // With an allow list the .xlsx window is the one counted, and the listed title is again the
  // 255-character start.
  const protocol::DesktopClientShareInfo allowed = gather_share_info(filter("", "*.txt"), nullptr);
  EXPECT_EQ(titles(allowed.Windows), std::vector<std::string>{std::string(255, 'x')});
  EXPECT_EQ(allowed.FilteredWindows, 1u);
}

// The size is twice the hotspot; above 256 on a side it is shrunk to fit 256 keeping the ratio and
// marked scaled, keeping each side at least 1. Examples: (200, 100) gives 400 x 200, then 256 x
// 128; (129, 10) gives 258 x 20, then 256 x 19.8, rounded to 20; (3e9, 1000) gives a height far
// below 1, kept at 1; (0, 0) stays 0 x 0, unscaled.
TEST(IconDrawingSize, TwiceTheHotspotFittedIntoTheLargestIconSize) {
  struct Case {
    DWORD x, y;
    IconSize size;
  } cases[] = {
      {16, 16, {32, 32, false}},
      {128, 128, {256, 256, false}},
      {0, 0, {0, 0, false}},
      {200, 100, {256, 128, true}},
      {129, 10, {256, 20, true}},
      {0xFFFFFFFF, 0xFFFFFFFF, {256, 256, true}},
      {3'000'000'000u, 1000, {256, 1, true}},
  };
  for (const Case& c : cases) {
    const IconSize size = icon_drawing_size(c.x, c.y);
    EXPECT_EQ(size.width, c.size.width) << c.x << ", " << c.y;
    EXPECT_EQ(size.height, c.size.height) << c.x << ", " << c.y;
    EXPECT_EQ(size.scaled, c.size.scaled) << c.x << ", " << c.y;
  }
}

// A window whose class icon is a cursor with a hotspot far outside its 4 x 4 pixels.
TEST_F(ShareTest, AnIconWithAHugeHotspotIsDrawnAtMost256PixelsASide) {
  // A 4 x 4 colour bitmap and a 1-bit mask; with fIcon FALSE, ICONINFO builds a cursor whose
  // hotspot is (1,000,000, 500,000).
  std::vector<std::uint32_t> pixels(16, 0xFF2040C0);
  const std::vector<std::uint8_t> zeros(16 * 4, 0);
  HBITMAP color = CreateBitmap(4, 4, 1, 32, pixels.data());
  HBITMAP mask = CreateBitmap(4, 4, 1, 1, zeros.data());
  ICONINFO info{FALSE, 1'000'000, 500'000, mask, color};
  HICON cursor = CreateIconIndirect(&info);
  ASSERT_NE(cursor, nullptr);
  DeleteObject(color);
  DeleteObject(mask);
  const HWND hwnd = add(u"Editor");
  sim::set_class_icons(hwnd, cursor, nullptr);
  base::ScopedLogCapture logs;
  const ShareableWindows windows = gather_shareable_windows(filter(), nullptr);
  ASSERT_EQ(windows.windows.size(), 1u);
  // Twice the hotspot is 2,000,000 x 1,000,000, shrunk to fit 256 as 256 x 128, and the shrinking
  // is logged as a warning.
  EXPECT_EQ(windows.windows[0]->icon().width, 256u);
  EXPECT_EQ(windows.windows[0]->icon().height, 128u);
  EXPECT_TRUE(logs.contains("[kestrano_lib::client::capturer][WARN] The icon of window 0x"))
      << logs.text();
  EXPECT_TRUE(logs.contains(" has the hotspot (1000000, 500000), drawn at 256x128 instead"));
  DestroyCursor(cursor);
}

TEST_F(ShareTest, WindowEntriesCarryHandleTitleIconAndRectangle) {
  const HWND hwnd = add(u"Editor", u"App", {-5, 7, 395, 307});
  sim::set_class_icons(hwnd, square_icon(32, true), nullptr);

  const ShareableWindows windows = gather_shareable_windows(filter(), nullptr);
  ASSERT_EQ(windows.windows.size(), 1u);
  const ShareableWindow& window = *windows.windows[0];
  EXPECT_EQ(window.id(), hwnd);
  EXPECT_EQ(window.title(), "Editor");
  EXPECT_EQ(window.class_name(), "App");
  // The expected Rect lists the x bounds (-5, 395) before the y bounds (7, 307), unlike RECT.
  EXPECT_EQ(window.bounds(), (geometry::Rect{-5, 395, 7, 307}));
  DWORD process = 0;
  GetWindowThreadProcessId(hwnd, &process);
  EXPECT_EQ(window.process_id(), process);
  EXPECT_EQ(window.icon().width, 32u);

  const protocol::DesktopClientShareInfo info = gather_share_info(filter(), nullptr);
  ASSERT_EQ(info.Windows.size(), 1u);
  EXPECT_EQ(info.Windows[0].Identity, reinterpret_cast<std::intptr_t>(hwnd));
  EXPECT_EQ(info.Windows[0].Title, "Editor");
  ASSERT_TRUE(info.Windows[0].Image.has_value());
  // The protocol entry carries the handle as an integer and the icon encoded as AVIF at its drawn
  // size.
  EXPECT_EQ(avif_size(*info.Windows[0].Image), (Size{32, 32}));
}

// Each case removes one more source: the class's big icon wins, then the window's big icon, then
// its small one, then the class's small one, and with none the system default icon is returned.
TEST_F(ShareTest, IconSearchOrder) {
  const HICON class_big = square_icon(16, true);
  const HICON big = square_icon(20, true);
  const HICON small = square_icon(24, true);
  const HICON class_small = square_icon(28, true);
  struct Case {
    HICON class_big, big, small, class_small;
    HICON expected;  // null: the system's default icon
  };
  const Case cases[] = {
      {class_big, big, small, class_small, class_big},
      {nullptr, big, small, class_small, big},
      {nullptr, nullptr, small, class_small, small},  // ICON_SMALL, and ICON_SMALL2 alike
      {nullptr, nullptr, nullptr, class_small, class_small},
      {nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const HWND hwnd = add(u"Window");
    sim::set_class_icons(hwnd, c.class_big, c.class_small);
    sim::set_window_icons(hwnd, c.big, c.small);
    const HICON expected = c.expected ? c.expected : LoadIconW(nullptr, MAKEINTRESOURCEW(32517));
    EXPECT_EQ(find_window_icon(hwnd), expected);
    sim::close_window(hwnd);
  }
}

// The hung window's own small icon is asked for by a message that gets no answer, so
// `find_window_icon` falls back to the class's small icon.
TEST_F(ShareTest, HungWindowDoesNotStallTheList) {
  const HWND hung = add(u"Hung");
  const HICON small = square_icon(24, true);
  const HICON class_small = square_icon(28, true);
  sim::set_window_icons(hung, nullptr, small);
  sim::set_class_icons(hung, nullptr, class_small);
  sim::set_hung(hung, true);
  add(u"Fine");

  int icon_queries = 0;
  // Counts every message sent to query an icon, with either send function.
  sim::set_call_hook([&](std::string_view function) {
    icon_queries += function == "SendMessageTimeoutW" || function == "SendMessageW";
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(find_window_icon(hung), class_small);
  EXPECT_EQ(icon_queries, 1);  // after the first unanswered query the others are not sent
  const protocol::DesktopClientShareInfo info = gather_share_info(filter(), nullptr);
  // The limit is generous: it only shows the hung window does not block gathering, and the hung
  // window is still offered.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(titles(info.Windows), (std::vector<std::string>{"Fine", "Hung"}));
  sim::set_hung(hung, false);
}

TEST_F(ShareTest, PreviewsFitTheBox) {
  // Four screens: 1920 x 1080 gives 356 x 200, 400 x 200 already fits the box, 800 x 800 gives 200
  // x 200, and 1280 x 1024 at negative x gives 250 x 200. The third name has trailing blanks, yet
  // its title comes out as "Display 3".
  sim::reset({{u"\\\\.\\DISPLAY1", {0, 0, 1920, 1080}, true},
              {u"\\\\.\\DISPLAY2", {1920, 0, 2320, 200}, false},
              {u"\\\\.\\DISPLAY3  ", {0, 1080, 800, 1880}, false},
              {u"\\\\.\\DISPLAY4", {-1280, 0, 0, 1024}, false}});
  const protocol::DesktopClientShareInfo info = gather_share_info(filter(), nullptr);
  const auto monitors = capture::list_monitors().value();
  ASSERT_EQ(info.Screens.size(), 4u);
  const Size expected[] = {{356, 200}, {400, 200}, {200, 200}, {250, 200}};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(info.Screens[i].Identity, reinterpret_cast<std::intptr_t>(monitors[i].handle));
    ASSERT_TRUE(info.Screens[i].Image.has_value());
    EXPECT_EQ(avif_size(*info.Screens[i].Image), expected[i]);
  }
  EXPECT_EQ(titles(info.Screens),
            (std::vector<std::string>{"Display 1", "Display 2", "Display 3", "Display 4"}));
  EXPECT_TRUE(info.Windows.empty());
}

// Pixels of the decoded picture near the colour 0xRRGGBB (each channel within 40: the pictures are
// lossy and scaled).
int count_near(const image::RgbaImage& picture, std::uint32_t rgb) {
  // Walks the RGBA bytes four at a time and ignores alpha; channel c is compared with the byte of
  // rgb shifted by 16 - 8c, so red, green, then blue.
  int n = 0;
  for (std::size_t i = 0; i + 3 < picture.pixels.size(); i += 4) {
    bool near = true;
    for (int c = 0; c < 3; ++c)
      near = near && std::abs(int(picture.pixels[i + c]) - int(rgb >> (16 - 8 * c) & 0xFF)) <= 40;
    n += near;
  }
  return n;
}

// A screen's preview shows what sharing that screen shows: with the session's lists, only the
// allowed windows, the rest white (all of it when no allowed window shows); without lists, all.
TEST_F(ShareTest, PreviewsShowWhatSharingTheScreenShows) {
  constexpr std::uint32_t kGreen = 0x20A040, kMagenta = 0xFF00FF, kBlue = 0x3A6EA5;
  const auto place = [](std::u16string title, RECT rect, std::uint32_t rgb,
                        std::u16string class_name = u"App") {
    sim::WindowSpec spec;
    spec.class_name = std::move(class_name);
    spec.title = std::move(title);
    spec.rect = rect;
    spec.color = 0xFF000000 | rgb;
    return sim::add_window(spec);
  };
  // Editor covers the blue desktop entirely and Banking the top-right quarter; blue must never
  // show, even when every window is blocked and the picture is all white.
  place(u"Program Manager", {0, 0, 1920, 1080}, kBlue, u"Progman");
  place(u"Editor", {0, 0, 1920, 1080}, kGreen);
  place(u"Banking", {960, 0, 1920, 540}, kMagenta);
  // Blocking Banking turns its quarter white; blocking nothing shows it; blocking "*" leaves no
  // window allowed, so the whole picture is white.
  struct Case {
    const char* block;
    int green, magenta, white;  // expected share of the 356 x 200 picture, in quarters
  } cases[] = {
      {"Banking", 3, 0, 1},
      {"", 3, 1, 0},
      {"*", 0, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "block '" << c.block << "'");
    const protocol::DesktopClientShareInfo info = gather_share_info(filter(c.block), nullptr);
    ASSERT_EQ(info.Screens.size(), 1u);
    ASSERT_TRUE(info.Screens[0].Image.has_value());
    const image::RgbaImage picture =
        image::avif_reader::decode_with_aom(*info.Screens[0].Image).image;
    ASSERT_EQ(picture.width, 356u);
    ASSERT_EQ(picture.height, 200u);
    // A quarter is 356 x 200 / 4 = 17,800 pixels; blended edges are allowed 600 pixels either way.
    const int quarter = 356 * 200 / 4;
    // The edges between the areas blend: a few hundred pixels on either side.
    const auto about = [&](int quarters) {
      return testing::AllOf(testing::Ge(quarters * quarter - 600),
                            testing::Le(quarters * quarter + 600));
    };
    EXPECT_THAT(count_near(picture, kGreen), about(c.green));
    EXPECT_THAT(count_near(picture, 0xFFFFFF), about(c.white));
    // When Banking is blocked, no magenta may appear at all, not even at the blended edges.
    if (c.magenta == 0)
      EXPECT_EQ(count_near(picture, kMagenta), 0);
    else
      EXPECT_THAT(count_near(picture, kMagenta), about(c.magenta));
    EXPECT_EQ(count_near(picture, kBlue), 0);
  }
}

TEST_F(ShareTest, FailuresLeaveOutPartsAndAreLogged) {
  add(u"Editor");
  add(u"No icon");
  add(u"No rectangle");
  // A 1 x 1 icon has its hotspot at (0, 0): it is drawn at 0 x 0, which cannot be encoded.
  const HWND tiny = add(u"Tiny");
  sim::set_class_icons(tiny, square_icon(1, true), nullptr);
  // GetIconInfo fails for "No icon" and GetWindowRect for "No rectangle" (z-order: Tiny,
  // No rectangle, No icon, Editor).
  int icon_infos = 0, rects = 0;
  sim::set_call_hook([&](std::string_view function) {
    // A failure set here applies to the next call of the function.
    if (function == "GetIconInfo" && ++icon_infos == 2)
      sim::fail_next("GetIconInfo", ERROR_INVALID_CURSOR_HANDLE);
    if (function == "GetWindowRect" && ++rects == 1)
      sim::fail_next("GetWindowRect", ERROR_INVALID_WINDOW_HANDLE);
  });
  // Failing the next CreateDCW makes the screen preview fail with error 8, the
  // ERROR_NOT_ENOUGH_MEMORY set here.
  sim::fail_next("CreateDCW", ERROR_NOT_ENOUGH_MEMORY);

  base::ScopedLogCapture logs;
  const protocol::DesktopClientShareInfo info = gather_share_info(filter(), nullptr);
  // The hook captures this test's locals, so it is removed as soon as gathering ends.
  sim::set_call_hook(nullptr);
  // No icon and No rectangle are left out, Tiny is kept without an image, and Editor keeps its
  // icon.
  EXPECT_EQ(titles(info.Windows), (std::vector<std::string>{"Tiny", "Editor"}));
  ASSERT_EQ(info.Windows.size(), 2u);
  EXPECT_FALSE(info.Windows[0].Image.has_value());
  EXPECT_TRUE(info.Windows[1].Image.has_value());
  EXPECT_TRUE(
      logs.contains("[kestrano_lib::client::capturer][WARN] Could not encode icon of "
                    "window 'Tiny', will send none instead: "))
      << logs.text();

  ASSERT_EQ(info.Screens.size(), 1u);
  EXPECT_FALSE(info.Screens[0].Image.has_value());
  EXPECT_EQ(info.Screens[0].Title, "Display 1");
  EXPECT_TRUE(logs.contains(
      "[kestrano_lib::client::capturer][WARN] Could not capture preview of display '" +
      std::to_string(info.Screens[0].Identity) + "', will send none instead: Win32 error code: 8"))
      << logs.text();
  // Nothing else is logged: windows left out for their icon or rectangle leave no line.
  int capturer_lines = 0;
  // Only two warnings come from the capturer: Tiny's icon and the screen preview.
  for (const auto& record : logs.records())
    capturer_lines += record.target == "kestrano_lib::client::capturer";
  EXPECT_EQ(capturer_lines, 2) << logs.text();
}

// "SCREEN2" lacks "DISPLAY" in its name, so the whole screen list is dropped with a warning while
// the window list still comes through.
TEST_F(ShareTest, NoScreenListStillGivesTheWindows) {
  sim::reset({{u"\\\\.\\DISPLAY1", {0, 0, 1920, 1080}, true},
              {u"\\\\.\\SCREEN2", {1920, 0, 3840, 1080}, false}});
  add(u"Editor");
  base::ScopedLogCapture logs;
  const protocol::DesktopClientShareInfo info = gather_share_info(filter(), nullptr);
  EXPECT_TRUE(info.Screens.empty());
  EXPECT_EQ(titles(info.Windows), (std::vector<std::string>{"Editor"}));
  EXPECT_TRUE(
      logs.contains("[kestrano_lib::client::capturer][WARN] Could not gather a list of "
                    "screens and will send an empty one: WinAPI bug: invalid display "
                    "name, which does not contain the DISPLAY"))
      << logs.text();
}

TEST_F(ShareTest, NoticeAboutASharedWindowThatIsNotListed) {
  const HWND shared = add(u"Shared");
  const HMONITOR monitor = capture::list_monitors().value().at(0).handle;
  // The cases run in order on one window and its changes persist: it stays minimized through the
  // screen and nothing cases, which share no window, and is closed only in the last case.
  struct Case {
    const char* name;
    std::optional<capture::SystemCapturer> capturer;
    std::function<void()> change;
    bool notice;
  };
  const Case cases[] = {
      {"window listed", capture::SystemCapturer::window({shared, false}), [] {}, false},
      {"window minimized", capture::SystemCapturer::window({shared, false}),
       [&] { sim::set_minimized(shared, true); }, true},
      {"screen", capture::SystemCapturer::full({monitor}), [] {}, false},
      {"nothing", std::nullopt, [] {}, false},
      {"window closed", capture::SystemCapturer::window({shared, false}),
       [&] { sim::close_window(shared); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    base::ScopedLogCapture logs;
    (void)gather_share_info(filter(), c.capturer ? &*c.capturer : nullptr);
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(shared)));
    const std::string line = std::string(
                                 "[kestrano_lib::client::capturer][DEBUG] Currently "
                                 "shared window ") +
                             hex + " is not in list of enumerated windows";
    // The notice appears only when the shared window is missing from the list, because it is
    // minimized or closed.
    EXPECT_EQ(logs.contains(line), c.notice) << logs.text();
  }
}

// Fails each handle-creating step in turn, and none, then checks that the counts of bitmaps, DCs
// and icons are back where they started, whether drawing succeeded or not.
TEST_F(ShareTest, IconDrawingReleasesEveryHandle) {
  const HWND hwnd = add(u"Editor");
  sim::set_class_icons(hwnd, square_icon(32, false), nullptr);
  const auto before = sim::object_counts();
  for (const char* failing :
       {"", "GetDC", "CreateCompatibleDC", "CreateCompatibleBitmap", "SelectObject"}) {
    SCOPED_TRACE(failing);
    if (*failing)
      sim::fail_next(failing, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(draw_window_icon(hwnd).has_value(), *failing == '\0');
    const auto after = sim::object_counts();
    EXPECT_EQ(after.bitmaps, before.bitmaps);
    EXPECT_EQ(after.dcs, before.dcs);
    EXPECT_EQ(after.icons, before.icons);
  }
}

}  // namespace
}  // namespace kestrano::share
