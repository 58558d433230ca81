// The share list on the test desktop: the desktop model on Linux, real windows on Windows and
// under Wine. The AVIF pictures are read back with libaom, which both builds have.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "capture/monitors.h"
#include "image/avif_decode.h"
#include "share/preview.h"
#include "share/share_info.h"
#include "share/share_windows.h"
#include "share/test_icons.h"
#include "win32/test_desktop.h"

namespace kestrano::share {
namespace {

namespace wt = win32::testing;
using testing_icons::kRed;
using testing_icons::square_icon;

constexpr std::uint32_t kGreen = 0xFF20A040;
constexpr std::uint32_t kMagenta = 0xFFFF00FF;
constexpr std::uint32_t kWhite = 0xFFFFFFFF;

std::uint32_t argb_at(const image::RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = image.pixel(x, y);
  return std::uint32_t(p[3]) << 24 | std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
}

// Whether two colours differ by at most `tolerance` in every channel (the pictures are lossy).
bool close_to(std::uint32_t a, std::uint32_t b, int tolerance = 12) {
  for (int shift = 0; shift < 32; shift += 8) {
    const int ca = static_cast<int>(a >> shift & 0xFF), cb = static_cast<int>(b >> shift & 0xFF);
    if (std::abs(ca - cb) > tolerance)
      return false;
  }
  return true;
}

class ShareOnDesktop : public testing::Test {
 protected:
  void SetUp() override { desktop_ = wt::make_test_desktop(); }
  void TearDown() override {
    desktop_.reset();
    for (HICON icon : icons_)
      DestroyIcon(icon);
  }

  HWND add(const char* title, RECT rect = {40, 40, 240, 190}, std::uint32_t color = kGreen,
           DWORD ex_style = 0) {
    wt::TestWindowSpec spec;
    spec.title = title;
    spec.rect = rect;
    spec.color = color;
    spec.ex_style = ex_style;
    return desktop_->add_window(spec);
  }
  HICON icon(int side, bool alpha) { return icons_.emplace_back(square_icon(side, alpha)); }

  // Only this test's windows are offered, so that windows of the system underneath do not count;
  // of those, the blocked one is refused.
  static capture::ApplicationFilter own_windows() {
    return capture::create_application_filter("Kestrano test blocked", "Kestrano test*").value();
  }

  std::unique_ptr<wt::TestDesktop> desktop_;
  std::vector<HICON> icons_;
};

TEST_F(ShareOnDesktop, OwnWindowsAreOfferedInZOrderWithTheirIconsAndBlockedOnesCounted) {
  // The system's own windows are outside the allow list: they count as filtered before and after.
  const std::uint32_t filtered_before = gather_share_info(own_windows(), nullptr).FilteredWindows;
  const HWND editor = add("Kestrano test editor");
  desktop_->set_window_icons(editor, icon(32, true), nullptr);
  add("Kestrano test blocked");
  const HWND mail = add("Kestrano test mail");
  desktop_->set_window_icons(mail, icon(48, false), nullptr);
  desktop_->settle();

  const protocol::DesktopClientShareInfo info = gather_share_info(own_windows(), nullptr);
  EXPECT_EQ(info.FilteredWindows, filtered_before + 1);
  ASSERT_EQ(info.Windows.size(), 2u);
  struct Expected {
    HWND hwnd;
    const char* title;
    std::uint32_t side;
  };
  const Expected expected[] = {{mail, "Kestrano test mail", 48},
                               {editor, "Kestrano test editor", 32}};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(expected[i].title);
    const protocol::DesktopClientShareEntity& entity = info.Windows[i];
    EXPECT_EQ(entity.Identity, reinterpret_cast<std::intptr_t>(expected[i].hwnd));
    EXPECT_EQ(entity.Title, expected[i].title);
    ASSERT_TRUE(entity.Image.has_value());
    const image::RgbaImage picture = image::avif_reader::decode_with_aom(*entity.Image).image;
    ASSERT_EQ(picture.width, expected[i].side);
    ASSERT_EQ(picture.height, expected[i].side);
    const std::uint32_t middle = expected[i].side / 2;
    EXPECT_TRUE(close_to(argb_at(picture, middle, middle), kRed))
        << std::hex << argb_at(picture, middle, middle);
    EXPECT_EQ(argb_at(picture, 0, 0) >> 24, 0u);
  }
}

TEST_F(ShareOnDesktop, IconWithoutAlphaTakesItsTransparencyFromTheMask) {
  for (bool alpha : {false, true}) {
    SCOPED_TRACE(alpha ? "with alpha" : "without alpha");
    const HWND hwnd = add("Kestrano test icon");
    desktop_->set_window_icons(hwnd, icon(32, alpha), nullptr);
    const auto drawn = draw_window_icon(hwnd);
    ASSERT_TRUE(drawn.has_value());
    ASSERT_EQ(drawn->width, 32u);  // twice the hotspot (16, 16)
    ASSERT_EQ(drawn->height, 32u);
    for (std::uint32_t y = 0; y < 32; ++y) {
      for (std::uint32_t x = 0; x < 32; ++x) {
        const bool inside = x >= 8 && x < 24 && y >= 8 && y < 24;
        ASSERT_EQ(argb_at(*drawn, x, y), inside ? kRed : 0u) << x << "," << y;
      }
    }
    desktop_->close_window(hwnd);
  }
}

// Pixels of the picture whose colour is close to `color`.
int count_close(const image::RgbaImage& picture, std::uint32_t color) {
  int n = 0;
  for (std::uint32_t y = 0; y < picture.height; ++y)
    for (std::uint32_t x = 0; x < picture.width; ++x)
      n += close_to(argb_at(picture, x, y), color, 40);
  return n;
}

// A preview shows what sharing the screen shows: the blocked window on it is white.
TEST_F(ShareOnDesktop, EveryScreenHasAPreviewOfWhatItShowsFittedIntoTheBox) {
  const auto monitors = capture::list_monitors();
  ASSERT_TRUE(monitors.has_value()) << monitors.error();
  ASSERT_FALSE(monitors->empty());
  // The first screen is covered by one window, so that its preview shows that window's colour,
  // but for the top-left quarter, where a blocked window lies on it.
  const RECT first = monitors->front().bounds;
  add("Kestrano test cover", first, kGreen, WS_EX_TOPMOST);
  const LONG quarter_x = (first.right - first.left) / 4, quarter_y = (first.bottom - first.top) / 4;
  add("Kestrano test blocked",
      {first.left, first.top, first.left + quarter_x, first.top + quarter_y}, kMagenta,
      WS_EX_TOPMOST);
  desktop_->settle();

  const protocol::DesktopClientShareInfo info = gather_share_info(own_windows(), nullptr);
  ASSERT_EQ(info.Screens.size(), monitors->size());
  for (std::size_t i = 0; i < monitors->size(); ++i) {
    const capture::MonitorInfo& monitor = (*monitors)[i];
    SCOPED_TRACE(monitor.label);
    const protocol::DesktopClientShareEntity& entity = info.Screens[i];
    EXPECT_EQ(entity.Identity, reinterpret_cast<std::intptr_t>(monitor.handle));
    EXPECT_EQ(entity.Title, monitor.label);
    ASSERT_TRUE(entity.Image.has_value());
    const image::RgbaImage picture = image::avif_reader::decode_with_aom(*entity.Image).image;
    const PreviewSize size =
        preview_size(static_cast<std::uint32_t>(monitor.bounds.right - monitor.bounds.left),
                     static_cast<std::uint32_t>(monitor.bounds.bottom - monitor.bounds.top));
    EXPECT_EQ(picture.width, size.width);
    EXPECT_EQ(picture.height, size.height);
    if (i == 0) {
      EXPECT_TRUE(close_to(argb_at(picture, size.width / 2, size.height / 2), kGreen));
      EXPECT_TRUE(close_to(argb_at(picture, size.width - 3, size.height - 3), kGreen));
      EXPECT_TRUE(close_to(argb_at(picture, size.width / 8, size.height / 8), kWhite))
          << std::hex << argb_at(picture, size.width / 8, size.height / 8);
      EXPECT_EQ(count_close(picture, kMagenta), 0);
    }
  }
}

}  // namespace
}  // namespace kestrano::share
