#include "image/avif.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include <avif/avif.h>
#include <gtest/gtest.h>

namespace kestrano::image {
namespace {

struct Decoded {
  RgbaImage image;
  bool has_alpha_plane = false;
};

// Decodes with libavif's own decoder, independent of the encoder settings.
Decoded decode(const std::vector<std::uint8_t>& bytes) {
  std::unique_ptr<avifDecoder, void (*)(avifDecoder*)> decoder(avifDecoderCreate(),
                                                               avifDecoderDestroy);
  std::unique_ptr<avifImage, void (*)(avifImage*)> image(avifImageCreateEmpty(), avifImageDestroy);
  const avifResult read =
      avifDecoderReadMemory(decoder.get(), image.get(), bytes.data(), bytes.size());
  EXPECT_EQ(read, AVIF_RESULT_OK) << avifResultToString(read);
  if (read != AVIF_RESULT_OK)
    return {};
  Decoded decoded{RgbaImage(image->width, image->height), image->alphaPlane != nullptr};
  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, image.get());
  rgb.format = AVIF_RGB_FORMAT_RGBA;
  rgb.depth = 8;
  rgb.pixels = decoded.image.pixels.data();
  rgb.rowBytes = static_cast<std::uint32_t>(decoded.image.stride());
  EXPECT_EQ(avifImageYUVToRGB(image.get(), &rgb), AVIF_RESULT_OK);
  return decoded;
}

// A picture with gradients, hard edges and flat areas, like a screen or an icon.
RgbaImage test_picture(std::uint32_t width, std::uint32_t height, bool transparent_corner) {
  RgbaImage image(width, height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = image.pixel(x, y);
      p[0] = static_cast<std::uint8_t>(x * 255 / width);
      p[1] = static_cast<std::uint8_t>(y * 255 / height);
      p[2] = (x / 16 + y / 16) % 2 ? 200 : 40;
      p[3] = 255;
      if (transparent_corner && x < width / 2 && y < height / 2)
        p[0] = p[1] = p[2] = p[3] = 0;
    }
  }
  return image;
}

double mean_abs_difference(const RgbaImage& a, const RgbaImage& b, int channel) {
  double sum = 0;
  for (std::size_t i = channel; i < a.pixels.size(); i += 4)
    sum += std::abs(int{a.pixels[i]} - int{b.pixels[i]});
  return sum / (a.pixels.size() / 4);
}

TEST(EncodeAvif, DecodesToAnImageOfTheSameSizeAndCloseColours) {
  struct Case {
    std::uint32_t width, height;
    bool transparent_corner;
  };
  for (const Case& c : {Case{356, 200, false}, Case{32, 32, true}, Case{33, 17, true}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    const RgbaImage input = test_picture(c.width, c.height, c.transparent_corner);
    auto bytes = encode_avif(input);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    ASSERT_GT(bytes->size(), 12u);
    EXPECT_EQ(std::string(bytes->begin() + 4, bytes->begin() + 12), "ftypavif");

    const Decoded decoded = decode(*bytes);
    ASSERT_EQ(decoded.image.width, c.width);
    ASSERT_EQ(decoded.image.height, c.height);
    EXPECT_EQ(decoded.has_alpha_plane, c.transparent_corner);
    for (int channel = 0; channel < 4; ++channel)
      EXPECT_LT(mean_abs_difference(decoded.image, input, channel), 4.0) << "channel " << channel;
    if (c.transparent_corner) {
      EXPECT_LE(decoded.image.pixel(1, 1)[3], 8);
      EXPECT_GE(decoded.image.pixel(c.width - 2, c.height - 2)[3], 247);
    }
  }
}

TEST(EncodeAvif, RefusesImagesItCannotDescribe) {
  auto empty = encode_avif(RgbaImage(0, 10));
  ASSERT_FALSE(empty.has_value());
  EXPECT_NE(empty.error().find("0x10"), std::string::npos);

  RgbaImage short_buffer(4, 4);
  short_buffer.pixels.resize(10);
  EXPECT_FALSE(encode_avif(short_buffer).has_value());
}

}  // namespace
}  // namespace kestrano::image
