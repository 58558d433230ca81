#include "media/video_source.h"

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace kestrano::media {
namespace {

std::int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

VideoFrame frame_of(int width, int height, std::uint8_t luma, std::int64_t timestamp_us = 0) {
  auto buffer = *I420Buffer::create(width, height);
  for (auto& sample : buffer->data_y())
    sample = luma;
  return VideoFrame{buffer, timestamp_us, VideoRotation::Rotation0};
}

TEST(NativeVideoSource, StampsFramesWithoutTimestampWithUnixTime) {
  NativeVideoSource source({1920, 1080});
  EXPECT_EQ(source.resolution().width, 1920);
  EXPECT_FALSE(source.last_frame().has_value());

  const std::int64_t before = now_us();
  source.capture_frame(frame_of(4, 4, 1));
  const std::int64_t after = now_us();
  ASSERT_TRUE(source.last_frame().has_value());
  EXPECT_GE(source.last_frame()->timestamp_us, before);
  EXPECT_LE(source.last_frame()->timestamp_us, after);

  VideoFrame stamped = frame_of(4, 4, 2, 12345);
  stamped.rotation = VideoRotation::Rotation90;
  source.capture_frame(stamped);
  EXPECT_EQ(source.last_frame()->timestamp_us, 12345);
  EXPECT_EQ(source.last_frame()->rotation, VideoRotation::Rotation90);
  EXPECT_EQ(source.frame_count(), 2u);

  source.capture_frame(VideoFrame{});  // no buffer: nothing to push
  EXPECT_EQ(source.frame_count(), 2u);
}

TEST(NativeVideoSource, SinksGetFramesInOrderUntilRemoved) {
  NativeVideoSource source({16, 16});
  std::vector<int> seen_a, seen_b;
  const auto a =
      source.add_sink([&](const SourceFrame& f) { seen_a.push_back(f.buffer->data_y()[0]); });
  source.add_sink([&](const SourceFrame& f) { seen_b.push_back(f.buffer->width()); });
  source.capture_frame(frame_of(4, 4, 10));
  source.capture_frame(frame_of(6, 2, 20));
  source.remove_sink(a);
  source.capture_frame(frame_of(8, 8, 30));
  EXPECT_EQ(seen_a, (std::vector<int>{10, 20}));
  EXPECT_EQ(seen_b, (std::vector<int>{4, 6, 8}));
}

TEST(NativeVideoSource, PushedPictureIsNotChangedByTheNextWriteOfTheCallersBuffer) {
  NativeVideoSource source({4, 4});
  std::vector<SourceFrame> kept;
  source.add_sink([&](const SourceFrame& f) { kept.push_back(f); });

  VideoFrame frame = frame_of(4, 4, 50);
  source.capture_frame(frame);
  for (auto& sample : frame.buffer->data_y())
    sample = 60;  // the next tick writes the same buffer
  source.capture_frame(frame);

  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].buffer->data_y()[15], 50);
  EXPECT_EQ(kept[1].buffer->data_y()[15], 60);
  EXPECT_NE(kept[0].buffer.get(), kept[1].buffer.get());
  EXPECT_NE(kept[0].buffer.get(), frame.buffer.get());
}

TEST(NativeVideoSource, ReusesItsCopyOnlyWhenNobodyHoldsIt) {
  NativeVideoSource source({4, 4});
  VideoFrame frame = frame_of(4, 4, 1);
  source.capture_frame(frame);
  const I420Buffer* first = source.last_frame()->buffer.get();
  frame.buffer->data_y()[0] = 2;
  source.capture_frame(frame);
  EXPECT_EQ(source.last_frame()->buffer.get(), first);
  EXPECT_EQ(source.last_frame()->buffer->data_y()[0], 2);

  const SourceFrame held = *source.last_frame();
  frame.buffer->data_y()[0] = 3;
  source.capture_frame(frame);
  EXPECT_NE(source.last_frame()->buffer.get(), held.buffer.get());
  EXPECT_EQ(held.buffer->data_y()[0], 2);
  EXPECT_EQ(source.last_frame()->buffer->data_y()[0], 3);

  source.capture_frame(frame_of(6, 4, 9));  // another size: a buffer of that size
  EXPECT_EQ(source.last_frame()->buffer->width(), 6);
  EXPECT_EQ(source.last_frame()->buffer->data_y()[23], 9);
}

// A sink that keeps the last frame (as an encoder that may send it again does): the copies take
// turns, so that pushes of one size allocate nothing after the second.
TEST(NativeVideoSource, ASinkKeepingTheLastFrameLeavesTwoCopiesTakingTurns) {
  NativeVideoSource source({4, 4});
  std::optional<SourceFrame> kept;
  source.add_sink([&](const SourceFrame& f) { kept = f; });
  VideoFrame frame = frame_of(4, 4, 0);
  std::vector<std::weak_ptr<const I420Buffer>> pushed;
  for (int i = 0; i < 8; ++i) {
    frame.buffer->data_y()[0] = static_cast<std::uint8_t>(i);
    source.capture_frame(frame);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->buffer->data_y()[0], i);
    pushed.push_back(kept->buffer);
  }
  for (std::size_t i = 2; i < pushed.size(); ++i) {
    EXPECT_EQ(pushed[i].lock(), pushed[i - 2].lock()) << "push " << i;
    EXPECT_NE(pushed[i].lock(), pushed[i - 1].lock()) << "push " << i;
  }
}

}  // namespace
}  // namespace kestrano::media
