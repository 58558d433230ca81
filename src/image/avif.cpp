/*
 * Turns an RGBA image into an AVIF file by coding up to two AV1 pictures. The colour is converted
 * to full-range 4:4:4 planes and coded first. Only when some alpha byte is below 255, the alpha
 * bytes are copied into the luma of a monochrome 4:2:0 image and coded as a second picture. Each
 * picture gets its own Encoder, which sets libaom up for one all-intra frame at a fixed quantizer,
 * drains the packets and passes the temporal unit to read_av1_picture. The resulting Av1Picture
 * values go to write_avif, which builds the file.
 */
#include "image/avif.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <span>

#include <aom/aom_encoder.h>
#include <aom/aomcx.h>

#include "base/log.h"
#include "image/avif_container.h"

namespace kestrano::image {
namespace {

// Every encoder error text starts this way and names the step that failed.
std::string avif_error(std::string_view step, std::string_view text) {
  return base::cat("AVIF encoding failed (", step, "): ", text);
}

// A quality (0 worst to 100 best) as libaom's quantizer (0 best to 63 worst).
int quality_to_quantizer(int quality) {
  // Linear map with rounding: quality 80 gives (20 * 63 + 50) / 100 = 13, quality 100 gives 0 and
  // quality 0 gives 63.
  return ((100 - quality) * 63 + 50) / 100;
}

// Lets AomImage release the planes with aom_img_free on every return path of encode_avif, early
// error returns included.
struct ImageDelete {
  void operator()(aom_image_t* image) const { aom_img_free(image); }
};
using AomImage = std::unique_ptr<aom_image_t, ImageDelete>;

// Wraps one libaom encoder context; encode initialises that context, and encode_avif uses a fresh
// temporary Encoder for each picture.
class Encoder {
 public:
  // open_ is set only after aom_codec_enc_init succeeded, so a context whose init failed is never
  // destroyed.
  ~Encoder() {
    if (open_)
      aom_codec_destroy(&codec_);
  }

  // Codes one still picture: `image` is 4:4:4 for colour, or monochrome (its luma plane only).
  base::Result<Av1Picture, std::string> encode(aom_image_t& image, int quality) {
    const bool monochrome = image.monochrome != 0;
    aom_codec_iface_t* iface = aom_codec_av1_cx();
    aom_codec_enc_cfg_t config;
    if (aom_codec_enc_config_default(iface, &config, AOM_USAGE_ALL_INTRA) != AOM_CODEC_OK)
      return base::unexpected(avif_error("encoder", "no default configuration"));
    config.g_w = image.d_w;
    config.g_h = image.d_h;
    // Main profile codes 4:2:0 and monochrome pictures, high profile 4:4:4.
    config.g_profile = monochrome ? 0 : 1;
    config.g_bit_depth = AOM_BITS_8;
    config.g_input_bit_depth = 8;
    config.g_threads = 1;
    // One frame: the encoder writes a still-picture sequence header.
    config.g_limit = 1;
    config.monochrome = monochrome ? 1 : 0;
    const int quantizer = quality_to_quantizer(quality);
    // AOM_Q with equal minimum and maximum quantizer pins the frame to one quantizer, and the CQ
    // level set after init carries the same value.
    config.rc_end_usage = AOM_Q;
    config.rc_min_quantizer = static_cast<unsigned>(quantizer);
    config.rc_max_quantizer = static_cast<unsigned>(quantizer);
    if (aom_codec_enc_init(&codec_, iface, &config, 0) != AOM_CODEC_OK)
      return base::unexpected(avif_error("encoder", aom_codec_error(&codec_)));
    open_ = true;
    // The range control marks the stream as full range, matching the range field that allocate
    // sets on the planes.
    if (aom_codec_control(&codec_, AOME_SET_CPUUSED, kAvifSpeed) != AOM_CODEC_OK ||
        aom_codec_control(&codec_, AOME_SET_CQ_LEVEL, quantizer) != AOM_CODEC_OK ||
        aom_codec_control(&codec_, AV1E_SET_COLOR_RANGE, AOM_CR_FULL_RANGE) != AOM_CODEC_OK)
      return base::unexpected(avif_error("encoder settings", error_text()));

    std::vector<std::uint8_t> temporal_unit;
    // Packets that are ready now are collected before the flush call below.
    if (aom_codec_encode(&codec_, &image, 0, 1, 0) != AOM_CODEC_OK)
      return base::unexpected(avif_error("encoding", error_text()));
    collect(temporal_unit);
    // A null image flushes the encoder, so a frame it still held back comes out in the second
    // collect.
    if (aom_codec_encode(&codec_, nullptr, 0, 1, 0) != AOM_CODEC_OK)
      return base::unexpected(avif_error("encoding", error_text()));
    collect(temporal_unit);
    if (temporal_unit.empty())
      return base::unexpected(avif_error("encoding", "the encoder produced no frame"));
    auto picture = read_av1_picture(temporal_unit);
    if (!picture)
      return base::unexpected(avif_error("encoding", picture.error()));
    return std::move(*picture);
  }

 private:
  // Appends the bytes of each frame packet in order and skips other packet kinds; the iterator
  // restarts at null on every call.
  void collect(std::vector<std::uint8_t>& out) {
    aom_codec_iter_t iter = nullptr;
    while (const aom_codec_cx_pkt_t* packet = aom_codec_get_cx_data(&codec_, &iter)) {
      if (packet->kind != AOM_CODEC_CX_FRAME_PKT)
        continue;
      const auto* data = static_cast<const std::uint8_t*>(packet->data.frame.buf);
      out.insert(out.end(), data, data + packet->data.frame.sz);
    }
  }
  // libaom's general message, with its detail text appended in parentheses when there is one.
  std::string error_text() {
    std::string text = aom_codec_error(&codec_);
    if (const char* detail = aom_codec_error_detail(&codec_))
      text += base::cat(" (", detail, ")");
    return text;
  }

  aom_codec_ctx_t codec_{};
  bool open_ = false;
};

// Planes of the image's size with 1-byte alignment; when allocation fails, the pointer is empty
// and the caller reports out of memory.
AomImage allocate(aom_img_fmt_t format, const RgbaImage& image) {
  AomImage planes(aom_img_alloc(nullptr, format, image.width, image.height, 1));
  if (planes) {
    planes->range = AOM_CR_FULL_RANGE;
    planes->cp = AOM_CICP_CP_UNSPECIFIED;
    planes->tc = AOM_CICP_TC_UNSPECIFIED;
    planes->mc = AOM_CICP_MC_UNSPECIFIED;
  }
  return planes;
}

std::uint8_t to_byte(float value) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

// The colour as full-range 4:4:4 BT.601 (what decoders apply when the matrix is unspecified).
void fill_yuv444(aom_image_t& planes, const RgbaImage& image) {
  // Pure red (255, 0, 0) gives luma 0.299 * 255 = 76.2, so 76; Cb (0 - 76.2) / 1.772 + 128 = 85.0,
  // so 85; Cr (255 - 76.2) / 1.402 + 128, about 255.5, clamped to 255.
  constexpr float kr = 0.299f, kb = 0.114f, kg = 1.0f - kr - kb;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    std::uint8_t* luma =
        planes.planes[AOM_PLANE_Y] + static_cast<std::ptrdiff_t>(y) * planes.stride[AOM_PLANE_Y];
    std::uint8_t* cb =
        planes.planes[AOM_PLANE_U] + static_cast<std::ptrdiff_t>(y) * planes.stride[AOM_PLANE_U];
    std::uint8_t* cr =
        planes.planes[AOM_PLANE_V] + static_cast<std::ptrdiff_t>(y) * planes.stride[AOM_PLANE_V];
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::uint8_t* p = image.pixel(x, y);
      const float r = p[0], g = p[1], b = p[2];
      const float l = kr * r + kg * g + kb * b;
      luma[x] = to_byte(l);
      cb[x] = to_byte((b - l) / (2.0f * (1.0f - kb)) + 128.0f);
      cr[x] = to_byte((r - l) / (2.0f * (1.0f - kr)) + 128.0f);
    }
  }
}

// The alpha values as the luma of a monochrome picture; libaom still reads neutral chroma planes.
void fill_alpha(aom_image_t& planes, const RgbaImage& image) {
  // encode reads this flag to choose profile 0 and a monochrome configuration.
  planes.monochrome = 1;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    std::uint8_t* luma =
        planes.planes[AOM_PLANE_Y] + static_cast<std::ptrdiff_t>(y) * planes.stride[AOM_PLANE_Y];
    for (std::uint32_t x = 0; x < image.width; ++x)
      luma[x] = image.pixel(x, y)[3];
  }
  // The 4:2:0 chroma planes are half size, rounded up: a 5 x 3 image has 3 x 2 chroma samples, all
  // set to 128.
  const std::uint32_t chroma_height = (image.height + 1) / 2;
  for (int plane : {AOM_PLANE_U, AOM_PLANE_V}) {
    for (std::uint32_t y = 0; y < chroma_height; ++y)
      std::fill_n(planes.planes[plane] + static_cast<std::ptrdiff_t>(y) * planes.stride[plane],
                  (image.width + 1) / 2, std::uint8_t{128});
  }
}

}  // namespace

base::Result<std::vector<std::uint8_t>, std::string> encode_avif(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0)
    return base::unexpected(
        base::cat("Cannot encode an image of ", image.width, "x", image.height, " pixels as AVIF"));
  // The buffer must hold exactly height rows of stride() bytes, so each image.pixel call below
  // stays inside it.
  if (image.pixels.size() != static_cast<std::size_t>(image.height) * image.stride())
    return base::unexpected(base::cat("Cannot encode an image of ", image.width, "x", image.height,
                                      " pixels from ", image.pixels.size(), " bytes as AVIF"));

  AomImage colour_planes = allocate(AOM_IMG_FMT_I444, image);
  if (!colour_planes)
    return base::unexpected(avif_error("image", "out of memory"));
  fill_yuv444(*colour_planes, image);
  auto colour = Encoder().encode(*colour_planes, kAvifQuality);
  if (!colour)
    return base::unexpected(std::move(colour.error()));

  std::optional<Av1Picture> alpha;
  bool opaque = true;
  // Checks each fourth byte from offset 3 and stops at the first alpha below 255.
  for (std::size_t i = 3; i < image.pixels.size() && opaque; i += 4)
    opaque = image.pixels[i] == 255;
  if (!opaque) {
    AomImage alpha_planes = allocate(AOM_IMG_FMT_I420, image);
    if (!alpha_planes)
      return base::unexpected(avif_error("image", "out of memory"));
    fill_alpha(*alpha_planes, image);
    auto coded = Encoder().encode(*alpha_planes, kAvifAlphaQuality);
    if (!coded)
      return base::unexpected(std::move(coded.error()));
    alpha = std::move(*coded);
  }
  // Depth 8 matches the encoder's 8-bit setup, and the default AvifColour agrees with the
  // unspecified CICP fields and full range set on the planes.
  return write_avif(image.width, image.height, 8, *colour, AvifColour{}, alpha);
}

}  // namespace kestrano::image
