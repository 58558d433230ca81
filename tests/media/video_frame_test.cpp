#include "media/video_frame.h"

#include <cstdint>
#include <numeric>

#include <gtest/gtest.h>

namespace kestrano::media {
namespace {

TEST(I420Buffer, StrideRuleGivesHalfSizeRoundedUpChroma) {
  struct Case {
    int width, height, chroma_stride, chroma_rows;
  };
  for (const Case& c : {Case{1920, 1080, 960, 540}, Case{1367, 769, 684, 385}, Case{1, 1, 1, 1},
                        Case{3, 2, 2, 1}, Case{2560, 1441, 1280, 721}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    auto buffer = I420Buffer::create(c.width, c.height);
    ASSERT_TRUE(buffer.has_value()) << buffer.error();
    const I420Buffer& b = **buffer;
    EXPECT_EQ(b.width(), c.width);
    EXPECT_EQ(b.height(), c.height);
    EXPECT_EQ(b.stride_y(), c.width);
    EXPECT_EQ(b.stride_u(), c.chroma_stride);
    EXPECT_EQ(b.stride_v(), c.chroma_stride);
    EXPECT_EQ(b.chroma_height(), c.chroma_rows);
    EXPECT_EQ(b.data_y().size(), static_cast<std::size_t>(c.width) * c.height);
    EXPECT_EQ(b.data_u().size(), static_cast<std::size_t>(c.chroma_stride) * c.chroma_rows);
    EXPECT_EQ(b.data_v().size(), static_cast<std::size_t>(c.chroma_stride) * c.chroma_rows);
    // The planes do not overlap and start zeroed.
    EXPECT_LE(b.data_y().data() + b.data_y().size(), b.data_u().data());
    EXPECT_LE(b.data_u().data() + b.data_u().size(), b.data_v().data());
    EXPECT_EQ(std::accumulate(b.data_v().begin(), b.data_v().end(), 0), 0);
  }
}

TEST(I420Buffer, WiderStridesAreKeptAndShortOnesRefused) {
  auto wide = I420Buffer::create(10, 5, 16, 8, 9);
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ((*wide)->stride_y(), 16);
  EXPECT_EQ((*wide)->data_y().size(), 16u * 5);
  EXPECT_EQ((*wide)->data_v().size(), 9u * 3);

  struct Case {
    int width, height, stride_y, stride_u, stride_v;
  };
  for (const Case& c :
       {Case{0, 10, 0, 0, 0}, Case{10, 0, 10, 5, 5}, Case{-2, 4, 2, 1, 1}, Case{10, 5, 9, 5, 5},
        Case{11, 5, 11, 5, 6}, Case{11, 5, 11, 6, 5}, Case{70000, 70000, 70000, 35000, 35000}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.stride_y << ","
                                    << c.stride_u << "," << c.stride_v);
    EXPECT_FALSE(I420Buffer::create(c.width, c.height, c.stride_y, c.stride_u, c.stride_v));
  }
}

TEST(I420Buffer, CopyHoldsTheSameSamplesInItsOwnMemory) {
  auto original = *I420Buffer::create(5, 3);
  for (std::size_t i = 0; i < original->data_y().size(); ++i)
    original->data_y()[i] = static_cast<std::uint8_t>(i);
  original->data_u()[5] = 7;
  original->data_v()[0] = 9;
  auto copy = I420Buffer::copy(*original);
  original->data_y()[0] = 200;
  EXPECT_EQ(copy->data_y()[0], 0);
  EXPECT_EQ(copy->data_y()[14], 14);
  EXPECT_EQ(copy->data_u()[5], 7);
  EXPECT_EQ(copy->data_v()[0], 9);
  EXPECT_EQ(copy->stride_u(), 3);
}

TEST(AbgrToI420, RejectsInvalidArguments) {
  auto buffer = *I420Buffer::create(2, 2);
  const std::uint8_t pixels[16] = {};
  EXPECT_NE(abgr_to_i420(nullptr, 8, buffer->data_y().data(), 2, buffer->data_u().data(), 1,
                         buffer->data_v().data(), 1, 2, 2),
            0);
  EXPECT_EQ(abgr_to_i420(pixels, 8, buffer->data_y().data(), 2, buffer->data_u().data(), 1,
                         buffer->data_v().data(), 1, 2, 2),
            0);
  // Black in limited range.
  EXPECT_EQ(buffer->data_y()[3], 16);
  EXPECT_EQ(buffer->data_u()[0], 128);
}

}  // namespace
}  // namespace kestrano::media
