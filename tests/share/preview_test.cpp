/*
 * Checks `preview_size` against a 400 x 200 box, where the aspect ratio is kept, small screens are
 * scaled up and a side rounded to 0 becomes 1. It also checks that `fit_preview` returns a
 * box-sized image unchanged.
 */
#include "share/preview.h"

#include <gtest/gtest.h>

#include "image/random_image.h"

namespace kestrano::share {
namespace {

TEST(PreviewSize, FitsIntoTheBoxKeepingTheAspectRatio) {
  struct Case {
    std::uint32_t width, height;
    PreviewSize expected;
  };
  // Example: 1920 x 1080 is narrower than the box's 2:1, so height fills: 200·1920/1080 = 355.6,
  // rounded to 356. 3840 x 1200 is wider, so width fills: 400·1200/3840 = 125.
  for (const Case& c : {
           Case{400, 200, {400, 200}},
           Case{800, 800, {200, 200}},
           Case{1920, 1080, {356, 200}},
           Case{1280, 1024, {250, 200}},
           Case{2560, 1440, {356, 200}},
           Case{3840, 1200, {400, 125}},
           Case{200, 100, {400, 200}},  // smaller screens are scaled up
           Case{1, 1, {200, 200}},
           Case{10000, 1, {400, 1}},  // a side rounded to 0 becomes 1
           Case{0, 300, {1, 200}},
           Case{0, 0, {1, 1}},
       }) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    EXPECT_EQ(preview_size(c.width, c.height), c.expected);
  }
}

TEST(FitPreview, BoxSizedScreenIsKeptAsItIsAndOthersAreResampled) {
  const image::RgbaImage exact = image::random_image(400, 200, 7);
  EXPECT_EQ(fit_preview(exact), exact);

  image::RgbaImage square(800, 800, 255);
  const image::RgbaImage small = fit_preview(square);
  EXPECT_EQ(small, image::RgbaImage(200, 200, 255));
}

}  // namespace
}  // namespace kestrano::share
