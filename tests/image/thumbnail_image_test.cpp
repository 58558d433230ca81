/*
 * Tests the three stages of thumbnailing: fit_into_box's aspect-preserving fit, resize_box's
 * area-averaging scale, and encode_jpeg. decode_jpeg reads the JPEG back through libjpeg and
 * recovers header facts (size, components, sampling factors, first luminance quantiser,
 * progressive flag) as well as RGB pixels. reference_jpeg writes the same image through libjpeg's
 * own memory destination with the encoder's settings, and encode_jpeg's bytes must equal it
 * exactly at every output size.
 */
#include "image/thumbnail_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include "image/random_image.h"

namespace kestrano::image {
namespace {

TEST(FitIntoBox, KeepsTheImagesAspectRatio) {
  struct Case {
    std::uint32_t iw, ih, bw, bh, w, h;
  };
  for (const Case c : {
           Case{1920, 1080, 200, 100, 178, 100},  // relatively taller than the box
           Case{1920, 1080, 100, 100, 100, 56},   // relatively wider
           Case{1920, 1080, 160, 90, 160, 90},    // the same ratio: the box
           Case{100, 300, 10, 10, 3, 10},         // 3.33 rounds down
           Case{300, 100, 5, 10, 5, 2},           // 1.67 rounds up
           Case{1, 1, 0, 10, 0, 0},               // a box without width: nothing
           Case{1, 2, 4294967295u, 1, 1, 1},      // round(0.5) is 1 (half away from zero)
       }) {
    // The image is scaled by the smaller of the two box-to-image ratios. For 1920x1080 into
    // 200x100 the height limits, giving width round(1920 × 100 / 1080) = round(177.8) = 178.
    EXPECT_EQ(std::pair(c.w, c.h), fit_into_box(c.iw, c.ih, c.bw, c.bh))
        << c.iw << "x" << c.ih << " into " << c.bw << "x" << c.bh;
  }
}

TEST(ResizeBox, AveragesTheSourcePixelsUnderEachFootprint) {
  // 4 x 2 to 2 x 1: each target pixel is the mean of a 2 x 2 block.
  RgbaImage source(4, 2);
  for (std::uint32_t y = 0; y < 2; ++y)
    for (std::uint32_t x = 0; x < 4; ++x)
      for (int c = 0; c < 4; ++c)
        source.pixel(x, y)[c] = static_cast<std::uint8_t>(10 * x + 100 * y + c);
  const auto half = resize_box(source, 2, 1);
  ASSERT_EQ(2u, half.width);
  ASSERT_EQ(1u, half.height);
  EXPECT_EQ(55, half.pixel(0, 0)[0]);  // (0 + 10 + 100 + 110) / 4
  EXPECT_EQ(75, half.pixel(1, 0)[0]);  // (20 + 30 + 120 + 130) / 4
  // Alpha is channel 3, so the values are 10x + 100y + 3: (23 + 33 + 123 + 133) / 4 = 78.
  EXPECT_EQ(78, half.pixel(1, 0)[3]);

  // 3 to 2: the middle source pixel is split between both targets.
  RgbaImage row(3, 1);
  const std::uint8_t values[3] = {0, 90, 180};
  for (std::uint32_t x = 0; x < 3; ++x)
    row.pixel(x, 0)[0] = values[x];
  const auto two = resize_box(row, 2, 1);
  EXPECT_EQ(30, two.pixel(0, 0)[0]);   // (0 * 1 + 90 * 0.5) / 1.5
  EXPECT_EQ(150, two.pixel(1, 0)[0]);  // (90 * 0.5 + 180 * 1) / 1.5

  // Enlarging blends the neighbours linearly: 2 to 4.
  RgbaImage pair(2, 1);
  pair.pixel(1, 0)[0] = 200;
  // Target centres map to source positions 0.25, 0.75, 1.25 and 1.75, against source centres 0.5
  // and 1.5. The two middle targets lie a quarter and three quarters of the way, giving 50 and
  // 150; the outer ones clamp to the edge values 0 and 200.
  const auto four = resize_box(pair, 4, 1);
  EXPECT_EQ(0, four.pixel(0, 0)[0]);
  EXPECT_EQ(50, four.pixel(1, 0)[0]);
  EXPECT_EQ(150, four.pixel(2, 0)[0]);
  EXPECT_EQ(200, four.pixel(3, 0)[0]);
}

TEST(ResizeBox, AUniformImageStaysUniformAndEmptySidesGiveZeroPixels) {
  RgbaImage grey(1920, 1080, 77);
  const auto small = resize_box(grey, 178, 100);
  EXPECT_EQ(RgbaImage(178, 100, 77), small);
  // A zero target side keeps that shape with no pixels. A zero source side gives a target equal to
  // a freshly constructed image of that size.
  EXPECT_EQ(RgbaImage(3, 0), resize_box(grey, 3, 0));
  EXPECT_EQ(RgbaImage(3, 2), resize_box(RgbaImage(0, 5), 3, 2));
}

// The header facts kept for the checks; sampling factors are recorded for the first three
// components only.
struct Decoded {
  std::uint32_t width = 0, height = 0;
  int components = 0;
  int h_samp[3] = {}, v_samp[3] = {};
  std::uint16_t luma_q0 = 0;
  bool progressive = false;
  std::vector<std::uint8_t> rgb;
};

// The manager comes first so that the err pointer libjpeg passes to error_exit can be cast back to
// the whole DecodeError to reach the jump buffer.
struct DecodeError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

std::optional<Decoded> decode_jpeg(const std::vector<std::uint8_t>& file) {
  jpeg_decompress_struct info{};
  DecodeError error{};
  info.err = jpeg_std_error(&error.manager);
  // libjpeg's default error_exit ends the process. This capture-free lambda converts to the
  // function pointer libjpeg expects and longjmps back instead, so a corrupt file gives nullopt.
  error.manager.error_exit = [](j_common_ptr i) {
    std::longjmp(reinterpret_cast<DecodeError*>(i->err)->jump, 1);
  };
  // Armed before the first libjpeg call that can fail; after a jump the decompressor is destroyed
  // and nullopt is returned.
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    return std::nullopt;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, file.data(), file.size());
  jpeg_read_header(&info, TRUE);
  Decoded out;
  out.width = info.image_width;
  out.height = info.image_height;
  out.components = info.num_components;
  out.progressive = info.progressive_mode;
  for (int c = 0; c < info.num_components && c < 3; ++c) {
    out.h_samp[c] = info.comp_info[c].h_samp_factor;
    out.v_samp[c] = info.comp_info[c].v_samp_factor;
  }
  // Table 0 is the luminance table, and entry 0 is its DC quantiser, which the quality setting
  // scales.
  out.luma_q0 = info.quant_tbl_ptrs[0]->quantval[0];
  // Asks for conversion to RGB; it has to be set between read_header and start_decompress.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
  while (info.output_scanline < info.output_height) {
    // Each scanline is decoded straight into its row of the packed RGB buffer.
    JSAMPROW row = out.rgb.data() + static_cast<std::size_t>(info.output_scanline) * out.width * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return out;
}

TEST(EncodeJpeg, BaselineFullChromaAtTheQualitysTables) {
  RgbaImage image(178, 100);
  for (std::uint32_t y = 0; y < image.height; ++y)
    for (std::uint32_t x = 0; x < image.width; ++x) {
      auto* p = image.pixel(x, y);
      p[0] = static_cast<std::uint8_t>(x < 89 ? 200 : 20);
      p[1] = static_cast<std::uint8_t>(y < 50 ? 40 : 160);
      p[2] = 90;
      // With alpha 0 the colours are still expected back, so the encoder must drop alpha rather
      // than apply it.
      p[3] = 0;  // alpha is dropped
    }
  auto file = encode_jpeg(image, 70);
  ASSERT_TRUE(file) << file.error();
  const auto decoded = decode_jpeg(*file);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(178u, decoded->width);
  EXPECT_EQ(100u, decoded->height);
  EXPECT_EQ(3, decoded->components);
  EXPECT_FALSE(decoded->progressive);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(1, decoded->h_samp[c]);
    EXPECT_EQ(1, decoded->v_samp[c]);
  }
  // The standard luminance table's first entry 16 scaled for quality 70: (16 * 60 + 50) / 100.
  EXPECT_EQ(10, decoded->luma_q0);
  // Away from the edges the colours come back closely.
  const auto at = [&](std::uint32_t x, std::uint32_t y, int c) {
    return decoded->rgb[(static_cast<std::size_t>(y) * 178 + x) * 3 + c];
  };
  // The sample points lie well inside the colour blocks, away from the borders at x = 89 and y =
  // 50, where block artefacts would exceed the tolerance of 8.
  EXPECT_NEAR(200, at(20, 20, 0), 8);
  EXPECT_NEAR(40, at(20, 20, 1), 8);
  EXPECT_NEAR(90, at(20, 20, 2), 8);
  EXPECT_NEAR(20, at(150, 80, 0), 8);
  EXPECT_NEAR(160, at(150, 80, 1), 8);
}

// libjpeg's own memory destination, with the encoder's settings, as the reference for its bytes.
std::vector<std::uint8_t> reference_jpeg(const RgbaImage& image, int quality) {
  jpeg_compress_struct info{};
  jpeg_error_mgr error{};
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = image.width;
  info.image_height = image.height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  // This has to follow jpeg_set_defaults, which resets the tables; TRUE forces baseline quantiser
  // values of at most 255.
  jpeg_set_quality(&info, quality, TRUE);
  // Setting every component to 1x1 overrides the defaults' chroma subsampling, giving the
  // full-chroma layout the first test expects.
  for (int c = 0; c < info.num_components; ++c)
    info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
  jpeg_start_compress(&info, TRUE);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(image.width) * 3);
  while (info.next_scanline < info.image_height) {
    for (std::uint32_t x = 0; x < image.width; ++x)
      std::copy_n(image.pixel(x, info.next_scanline), 3, &row[x * 3]);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::vector<std::uint8_t> file(buffer, buffer + size);
  // jpeg_mem_dest allocates the buffer with malloc and leaves it to the caller, so it is freed
  // once copied.
  std::free(buffer);
  return file;
}

// Outputs that stay within the first buffer, outgrow it once and outgrow it several times come
// out whole.
TEST(EncodeJpeg, ALargeOutputComesOutWhole) {
  // Random noise at quality 95 compresses poorly, so the output size grows with the side.
  for (const std::uint32_t side : {16u, 48u, 256u}) {
    const RgbaImage noisy = random_image(side, side, side);
    const auto file = encode_jpeg(noisy, 95);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(*file, reference_jpeg(noisy, 95)) << side << " x " << side;
  }
}

TEST(EncodeJpeg, AnImageWithoutPixelsFails) {
  // A zero side gives an error instead of a file.
  EXPECT_FALSE(encode_jpeg(RgbaImage(0, 10), 70));
  EXPECT_FALSE(encode_jpeg(RgbaImage(10, 0), 70));
}

}  // namespace
}  // namespace kestrano::image
