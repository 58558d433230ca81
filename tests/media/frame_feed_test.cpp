#include "media/frame_feed.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

#include "base/log.h"
#include "image/random_image.h"

namespace kestrano::media {
namespace {

VideoFrame initial_frame() {
  return VideoFrame{*I420Buffer::create(1920, 1080, 1920, 960, 960), 777,
                           VideoRotation::Rotation0};
}

// BT.601, limited range: Y in 16..235, Cb and Cr in 16..240.
double luma(const std::uint8_t* p) {
  return 16.0 + 219.0 * (0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]) / 255.0;
}
double cb(double r, double g, double b) {
  return 128.0 + 224.0 * (-0.168736 * r - 0.331264 * g + 0.5 * b) / 255.0;
}
double cr(double r, double g, double b) {
  return 128.0 + 224.0 * (0.5 * r - 0.418688 * g - 0.081312 * b) / 255.0;
}

struct Deviation {
  double y = 0, u = 0, v = 0;
};

// The largest distance of the buffer's samples from the BT.601 formula applied to `image`, with
// chroma from the mean of each 2 x 2 block (fewer pixels in the partial blocks of the last column
// and row).
Deviation deviation_from_formula(const image::RgbaImage& image, const I420Buffer& buffer) {
  Deviation worst;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const double d = buffer.data_y()[y * buffer.stride_y() + x] - luma(image.pixel(x, y));
      worst.y = std::max(worst.y, std::abs(d));
    }
  }
  for (std::uint32_t cy = 0; cy < static_cast<std::uint32_t>(buffer.chroma_height()); ++cy) {
    for (std::uint32_t cx = 0; cx < static_cast<std::uint32_t>(buffer.chroma_width()); ++cx) {
      double r = 0, g = 0, b = 0;
      int n = 0;
      for (std::uint32_t y = 2 * cy; y < std::min(2 * cy + 2, image.height); ++y) {
        for (std::uint32_t x = 2 * cx; x < std::min(2 * cx + 2, image.width); ++x) {
          const std::uint8_t* p = image.pixel(x, y);
          r += p[0];
          g += p[1];
          b += p[2];
          ++n;
        }
      }
      r /= n;
      g /= n;
      b /= n;
      const double du = buffer.data_u()[cy * buffer.stride_u() + cx] - cb(r, g, b);
      const double dv = buffer.data_v()[cy * buffer.stride_v() + cx] - cr(r, g, b);
      worst.u = std::max(worst.u, std::abs(du));
      worst.v = std::max(worst.v, std::abs(dv));
    }
  }
  return worst;
}

// Random colours, constant within each 2 x 2 block, so that the chroma is the matrix alone.
image::RgbaImage random_blocks(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  const image::RgbaImage colours = image::random_image((width + 1) / 2, (height + 1) / 2, seed);
  image::RgbaImage image(width, height);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      std::copy_n(colours.pixel(x / 2, y / 2), 4, image.pixel(x, y));
  return image;
}

TEST(WriteFrameToFramebuffer, OddSizedFrameMatchesTheBt601Formula) {
  const image::RgbaImage image = random_blocks(1367, 769, 3);
  VideoFrame frame = initial_frame();
  write_frame_to_framebuffer(frame, image);

  const I420Buffer& buffer = *frame.buffer;
  ASSERT_EQ(buffer.width(), 1367);
  ASSERT_EQ(buffer.height(), 769);
  EXPECT_EQ(buffer.stride_y(), 1367);
  EXPECT_EQ(buffer.stride_u(), 684);
  EXPECT_EQ(buffer.stride_v(), 684);
  EXPECT_EQ(buffer.chroma_height(), 385);
  EXPECT_EQ(frame.timestamp_us, 0);
  EXPECT_EQ(frame.rotation, VideoRotation::Rotation0);

  // Luma is rounded to within 1. libyuv's x86 chroma rows use 8-bit coefficients (off by up to
  // 0.44 at full scale) and truncate instead of rounding, so chroma lands within 1.5.
  const Deviation blocks = deviation_from_formula(image, buffer);
  EXPECT_LE(blocks.y, 1.0);
  EXPECT_LE(blocks.u, 1.5);
  EXPECT_LE(blocks.v, 1.5);

  // Noise: the chroma is the mean of each block. libyuv averages a block as two rounded pairwise
  // means, which adds up to 0.75 to a channel before the matrix. Chroma from the top-left pixel
  // alone, or from the wrong channels, would be off by tens.
  const image::RgbaImage noise = image::random_image(1367, 769, 4);
  write_frame_to_framebuffer(frame, noise);
  const Deviation pixels = deviation_from_formula(noise, buffer);
  EXPECT_LE(pixels.y, 1.0);
  EXPECT_LE(pixels.u, 2.0);
  EXPECT_LE(pixels.v, 2.0);
}

TEST(WriteFrameToFramebuffer, SameSizeConvertsInPlaceWithoutLogLine) {
  VideoFrame frame = initial_frame();
  const I420Buffer* kept = frame.buffer.get();
  base::ScopedLogCapture logs;
  image::RgbaImage white(1920, 1080, 255);
  write_frame_to_framebuffer(frame, white);
  EXPECT_TRUE(logs.records().empty()) << logs.text();
  EXPECT_EQ(frame.buffer.get(), kept);
  EXPECT_EQ(frame.timestamp_us, 777);
  EXPECT_EQ(frame.buffer->data_y()[1920 * 1080 - 1], 235);
  EXPECT_EQ(frame.buffer->data_u()[0], 128);
  EXPECT_EQ(frame.buffer->data_v()[960 * 540 - 1], 128);
}

TEST(WriteFrameToFramebuffer, EachSizeChangeLogsOnceAndMakesABufferOfTheNewSize) {
  VideoFrame frame = initial_frame();
  base::ScopedLogCapture logs;
  write_frame_to_framebuffer(frame, image::RgbaImage(2560, 1440, 255));
  write_frame_to_framebuffer(frame, image::RgbaImage(2560, 1440, 0));
  write_frame_to_framebuffer(frame, image::RgbaImage(801, 601, 0));
  write_frame_to_framebuffer(frame, image::RgbaImage(801, 601, 0), kLegacyVideoLogTarget);
  write_frame_to_framebuffer(frame, image::RgbaImage(800, 600, 0), kLegacyVideoLogTarget);

  const auto records = logs.records();
  ASSERT_EQ(records.size(), 3u) << logs.text();
  EXPECT_EQ(records[0].level, base::Level::Info);
  EXPECT_EQ(records[0].target, "kestrano_lib::client::capturer::video");
  EXPECT_EQ(records[0].message,
            "The image size 2560x1440 is different from the framebuffer 1920x1080, resizing");
  EXPECT_EQ(records[1].message,
            "The image size 801x601 is different from the framebuffer 2560x1440, resizing");
  EXPECT_EQ(records[2].target, "kestrano_lib::client25::livekit_client");
  EXPECT_EQ(records[2].message,
            "The image size 800x600 is different from the framebuffer 801x601, resizing");
  EXPECT_EQ(frame.buffer->width(), 800);
  EXPECT_EQ(frame.buffer->stride_u(), 400);
  EXPECT_EQ(frame.buffer->data_y()[0], 16);
}

TEST(WriteFrameToFramebuffer, EmptySlotTakesTheFirstImage) {
  VideoFrame frame;
  base::ScopedLogCapture logs;
  write_frame_to_framebuffer(frame, image::RgbaImage(3, 3, 255));
  ASSERT_TRUE(frame.buffer);
  EXPECT_EQ(frame.buffer->width(), 3);
  EXPECT_TRUE(logs.contains("The image size 3x3 is different from the framebuffer 0x0, resizing"));
}

TEST(WriteFrameToFramebufferDeathTest, PixelBufferShorterThanTheImageEndsTheProcess) {
  image::RgbaImage broken(64, 64, 0);
  broken.pixels.resize(64 * 63 * 4);
  EXPECT_EXIT(
      {
        VideoFrame frame = initial_frame();
        write_frame_to_framebuffer(frame, broken);
      },
      testing::ExitedWithCode(101), "Image buffer is too small");
}

}  // namespace
}  // namespace kestrano::media
