/*
 * Tests the AVIF encoder by decoding its files and comparing them with the input picture. Outside
 * the Windows build it also compares them with files that libavif's encoder writes from the same
 * picture at the same speed and quality. Every decoder in kDecoders reads each file, and each
 * result is checked for size, alpha presence and per-channel mean error. File size is held to
 * within 5% of libavif's. Further tests check that images the encoder cannot describe are refused,
 * and that read_av1_picture strips temporal delimiters, reads the sequence header and names each
 * kind of malformed input in its error.
 */
#include "image/avif.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#ifndef _WIN32
#include <avif/avif.h>
#endif

#include "image/avif_container.h"
#include "image/avif_decode.h"

namespace kestrano::image {
namespace {

using avif_reader::decode_with_aom;
using avif_reader::Decoded;

#ifndef _WIN32
// Decodes with libavif's own decoder, independent of the encoder settings.
Decoded decode_with_libavif(const std::vector<std::uint8_t>& bytes) {
  // The unique_ptrs with the library's destroy functions release the decoder and the image on
  // every return path, the early return after a failed read included.
  std::unique_ptr<avifDecoder, void (*)(avifDecoder*)> decoder(avifDecoderCreate(),
                                                               avifDecoderDestroy);
  std::unique_ptr<avifImage, void (*)(avifImage*)> image(avifImageCreateEmpty(), avifImageDestroy);
  const avifResult read =
      avifDecoderReadMemory(decoder.get(), image.get(), bytes.data(), bytes.size());
  EXPECT_EQ(read, AVIF_RESULT_OK) << avifResultToString(read);
  if (read != AVIF_RESULT_OK)
    return {};
  // The alpha flag comes from whether libavif found an alpha plane, so a file that carries alpha
  // must show it here.
  Decoded decoded{RgbaImage(image->width, image->height), image->alphaPlane != nullptr};
  avifRGBImage rgb;
  // Defaults come from the decoded image and are then overridden: 8-bit RGBA, written straight
  // into the result's pixel buffer with its own row stride.
  avifRGBImageSetDefaults(&rgb, image.get());
  rgb.format = AVIF_RGB_FORMAT_RGBA;
  rgb.depth = 8;
  rgb.pixels = decoded.image.pixels.data();
  rgb.rowBytes = static_cast<std::uint32_t>(decoded.image.stride());
  EXPECT_EQ(avifImageYUVToRGB(image.get(), &rgb), AVIF_RESULT_OK);
  return decoded;
}

// The same picture through libavif's encoder with libaom at the same settings: the reference that
// our own file writer is held to.
std::vector<std::uint8_t> reference_encode(const RgbaImage& input, bool with_alpha) {
  std::unique_ptr<avifImage, void (*)(avifImage*)> image(
      avifImageCreate(input.width, input.height, 8, AVIF_PIXEL_FORMAT_YUV444), avifImageDestroy);
  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, image.get());
  rgb.format = AVIF_RGB_FORMAT_RGBA;
  rgb.depth = 8;
  rgb.pixels = const_cast<std::uint8_t*>(input.pixels.data());
  rgb.rowBytes = static_cast<std::uint32_t>(input.stride());
  // Alpha is converted only when the case asks for it.
  rgb.ignoreAlpha = with_alpha ? AVIF_FALSE : AVIF_TRUE;
  EXPECT_EQ(avifImageRGBToYUV(image.get(), &rgb), AVIF_RESULT_OK);
  std::unique_ptr<avifEncoder, void (*)(avifEncoder*)> encoder(avifEncoderCreate(),
                                                               avifEncoderDestroy);
  encoder->codecChoice = AVIF_CODEC_CHOICE_AOM;
  encoder->speed = kAvifSpeed;
  // Maps quality 0..100 onto libavif's quantizer scale, reversed and rounded to nearest by the
  // +50. For a quality of 80 that is (20 * 63 + 50) / 100 = 13.
  const int quantizer = ((100 - kAvifQuality) * AVIF_QUANTIZER_WORST_QUALITY + 50) / 100;
  // Equal minimum and maximum fix one quantizer for colour and alpha alike.
  encoder->minQuantizer = encoder->maxQuantizer = quantizer;
  encoder->minQuantizerAlpha = encoder->maxQuantizerAlpha = quantizer;
  avifRWData output = AVIF_DATA_EMPTY;
  EXPECT_EQ(avifEncoderWrite(encoder.get(), image.get(), &output), AVIF_RESULT_OK);
  // The bytes are copied out before libavif's buffer is freed.
  std::vector<std::uint8_t> bytes(output.data, output.data + output.size);
  avifRWDataFree(&output);
  return bytes;
}
#endif

// The decoders that read the files back: libaom behind our item reader everywhere, and outside
// the Windows build (where libavif is not available) libavif's own reader.
const std::vector<std::pair<const char*, Decoded (*)(const std::vector<std::uint8_t>&)>> kDecoders =
    {
        {"libaom", decode_with_aom},
#ifndef _WIN32
        {"libavif", decode_with_libavif},
#endif
};

// A picture with gradients, hard edges and flat areas, like a screen or an icon; with alpha, a
// transparent top-left quarter, a half-transparent band and opaque rest.
RgbaImage test_picture(std::uint32_t width, std::uint32_t height, bool with_alpha) {
  RgbaImage image(width, height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = image.pixel(x, y);
      // Red ramps across the picture and green down it; x * 255 / width stays below 255 because x
      // < width.
      p[0] = static_cast<std::uint8_t>(x * 255 / width);
      p[1] = static_cast<std::uint8_t>(y * 255 / height);
      // Blue alternates between 200 and 40 in 16-pixel squares, which gives hard edges.
      p[2] = (x / 16 + y / 16) % 2 ? 200 : 40;
      p[3] = 255;
      // The <= puts the middle row and column into the transparent corner, so a 1x1 picture with
      // alpha is one fully transparent pixel.
      if (with_alpha && x <= width / 2 && y <= height / 2)
        p[0] = p[1] = p[2] = p[3] = 0;
      else if (with_alpha && y > height * 3 / 4)
        p[3] = 128;
    }
  }
  return image;
}

double mean_abs_difference(const RgbaImage& a, const RgbaImage& b, int channel) {
  double sum = 0;
  // Starts at the channel's byte and steps one pixel at a time, then averages over the pixel
  // count; both images must have the same size.
  for (std::size_t i = channel; i < a.pixels.size(); i += 4)
    sum += std::abs(int{a.pixels[i]} - int{b.pixels[i]});
  return sum / (a.pixels.size() / 4);
}

// The AV1 image boxes that the file must carry, found by their type codes.
bool contains(const std::vector<std::uint8_t>& bytes, std::string_view text) {
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

TEST(EncodeAvif, DecodesToTheSamePictureWithinTheLossyTolerance) {
  struct Case {
    std::uint32_t width, height;
    bool with_alpha;
  };
  // Sizes include a single pixel, odd widths and heights, a multiple of 32 and a wide strip three
  // rows high.
  const Case cases[] = {{1, 1, false},   {1, 1, true},      {2, 3, true},      {33, 17, false},
                        {33, 17, true},  {32, 32, true},    {178, 100, false}, {178, 100, true},
                        {99, 178, true}, {356, 200, false}, {511, 3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.width << "x" << c.height << (c.with_alpha ? " alpha" : ""));
    const RgbaImage input = test_picture(c.width, c.height, c.with_alpha);
    auto bytes = encode_avif(input);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    ASSERT_GT(bytes->size(), 12u);
    // The file must open with an ftyp box: bytes 4..8 are its type and bytes 8..12 the major
    // brand.
    EXPECT_EQ(std::string(bytes->begin() + 4, bytes->begin() + 12), "ftypavif");
    // The auxC property must appear exactly when the case has alpha.
    EXPECT_EQ(contains(*bytes, "auxC"), c.with_alpha);

    for (const auto& [name, decode] : kDecoders) {
      SCOPED_TRACE(name);
      const Decoded decoded = decode(*bytes);
      ASSERT_EQ(decoded.image.width, c.width);
      ASSERT_EQ(decoded.image.height, c.height);
      EXPECT_EQ(decoded.has_alpha_plane, c.with_alpha);
      for (int channel = 0; channel < 4; ++channel)
        EXPECT_LT(mean_abs_difference(decoded.image, input, channel), 4.0) << "channel " << channel;
      if (c.with_alpha) {
        // Pixel (0,0) is always inside the transparent corner, so its alpha must decode near 0.
        EXPECT_LE(decoded.image.pixel(0, 0)[3], 8);
        // Checks the last column at row height * 3 / 4 against the input's own alpha there, within
        // 8 levels, whichever region that pixel falls in.
        const std::uint32_t x = c.width - 1, y = c.height * 3 / 4;
        EXPECT_LE(std::abs(decoded.image.pixel(x, y)[3] - input.pixel(x, y)[3]), 8);
      }
    }
#ifndef _WIN32
    // libavif reads both files so that decoder differences cancel; per channel, our file may lose
    // at most half a level more than the reference.
    const Decoded ours = decode_with_libavif(*bytes);
    const Decoded reference = decode_with_libavif(reference_encode(input, c.with_alpha));
    ASSERT_EQ(reference.image.width, c.width);
    for (int channel = 0; channel < 4; ++channel)
      EXPECT_LE(mean_abs_difference(ours.image, input, channel),
                mean_abs_difference(reference.image, input, channel) + 0.5)
          << "channel " << channel;
#endif
  }
}

#ifndef _WIN32
TEST(EncodeAvif, FilesAreNoLargerThanLibavifsForTheSamePicture) {
  for (bool with_alpha : {false, true}) {
    const RgbaImage input = test_picture(178, 100, with_alpha);
    auto bytes = encode_avif(input);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    const std::vector<std::uint8_t> reference = reference_encode(input, with_alpha);
    // Allows 5% over the reference: its size plus size / 20.
    EXPECT_LE(bytes->size(), reference.size() + reference.size() / 20) << "alpha " << with_alpha;
  }
}

#endif

TEST(EncodeAvif, RefusesImagesItCannotDescribe) {
  auto empty = encode_avif(RgbaImage(0, 10));
  ASSERT_FALSE(empty.has_value());
  // The error must name the size as width x height.
  EXPECT_NE(empty.error().find("0x10"), std::string::npos);

  RgbaImage short_buffer(4, 4);
  // Shrinks the buffer below the 64 bytes that 4 x 4 RGBA pixels need.
  short_buffer.pixels.resize(10);
  EXPECT_FALSE(encode_avif(short_buffer).has_value());
}

// A temporal unit as libaom writes it for a 1x1 4:4:4 still picture: temporal delimiter,
// reduced still-picture sequence header (high profile, level 0), and a frame OBU.
const std::vector<std::uint8_t> kTemporalUnit = {0x12, 0x00, 0x0a, 0x05, 0x38, 0x08, 0x64,
                                                 0xc9, 0x20, 0x32, 0x02, 0x13, 0x40};

TEST(ReadAv1Picture, DropsTemporalDelimitersAndReadsTheSequenceHeader) {
  auto picture = read_av1_picture(kTemporalUnit);
  ASSERT_TRUE(picture.has_value()) << picture.error();
  // The expected OBUs are the unit without its first two bytes, the temporal delimiter.
  EXPECT_EQ(picture->obus,
            std::vector<std::uint8_t>(kTemporalUnit.begin() + 2, kTemporalUnit.end()));
  // Everything except the profile is expected at Av1Config's defaults.
  Av1Config expected;
  expected.seq_profile = 1;
  EXPECT_EQ(picture->config, expected);
}

TEST(ReadAv1Picture, NamesWhatIsMalformed) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* error;
  };
  const Case cases[] = {
      {"no sequence header", {0x12, 0x00, 0x32, 0x01, 0x00}, "without a sequence header"},
      {"size beyond the data", {0x0a, 0x09, 0x38, 0x08}, "beyond the data"},
      {"size field cut off", {0x0a, 0x85}, "broken size field"},
      {"no size field", {0x08, 0x38, 0x08}, "no size field"},
      {"forbidden bit", {0x8a, 0x00}, "forbidden bit"},
      {"header cut short", {0x0a, 0x01, 0x38}, "ends early"},
      {"profile 7", {0x0a, 0x05, 0xf8, 0x08, 0x64, 0xc9, 0x20}, "profile 7"},
  };
  // Each malformed input must fail, and its error must contain the case's phrase, so each fault
  // can be told apart by its message.
  for (const Case& c : cases) {
    auto picture = read_av1_picture(c.bytes);
    ASSERT_FALSE(picture.has_value()) << c.what;
    EXPECT_NE(picture.error().find(c.error), std::string::npos)
        << c.what << ": " << picture.error();
  }
}

}  // namespace
}  // namespace kestrano::image
