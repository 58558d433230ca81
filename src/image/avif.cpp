#include "image/avif.h"

#include <algorithm>
#include <memory>

#include <avif/avif.h>

#include "base/log.h"

namespace kestrano::image {
namespace {

struct ImageDelete {
  void operator()(avifImage* image) const { avifImageDestroy(image); }
};
struct EncoderDelete {
  void operator()(avifEncoder* encoder) const { avifEncoderDestroy(encoder); }
};

std::string avif_error(std::string_view step, avifResult result) {
  return base::cat("AVIF encoding failed (", step, "): ", avifResultToString(result));
}

#if AVIF_VERSION < 1000000
// libavif before 1.0 takes quantizers (0 best to 63 worst) instead of a quality (0 worst to 100
// best); this is the mapping that later versions apply to a quality.
int quality_to_quantizer(int quality) {
  return ((100 - quality) * AVIF_QUANTIZER_WORST_QUALITY + 50) / 100;
}
#endif

}  // namespace

base::Result<std::vector<std::uint8_t>, std::string> encode_avif(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0)
    return base::unexpected(
        base::cat("Cannot encode an image of ", image.width, "x", image.height, " pixels as AVIF"));
  if (image.pixels.size() != static_cast<std::size_t>(image.height) * image.stride())
    return base::unexpected(base::cat("Cannot encode an image of ", image.width, "x", image.height,
                                      " pixels from ", image.pixels.size(), " bytes as AVIF"));

  std::unique_ptr<avifImage, ImageDelete> avif(
      avifImageCreate(image.width, image.height, 8, AVIF_PIXEL_FORMAT_YUV444));
  if (!avif)
    return base::unexpected(avif_error("image", AVIF_RESULT_OUT_OF_MEMORY));

  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, avif.get());
  rgb.format = AVIF_RGB_FORMAT_RGBA;
  rgb.depth = 8;
  // libavif only reads the pixels during the conversion.
  rgb.pixels = const_cast<std::uint8_t*>(image.pixels.data());
  rgb.rowBytes = static_cast<std::uint32_t>(image.stride());
  bool opaque = true;
  for (std::size_t i = 3; i < image.pixels.size(); i += 4) {
    if (image.pixels[i] != 255) {
      opaque = false;
      break;
    }
  }
  rgb.ignoreAlpha = opaque ? AVIF_TRUE : AVIF_FALSE;
  if (const avifResult result = avifImageRGBToYUV(avif.get(), &rgb); result != AVIF_RESULT_OK)
    return base::unexpected(avif_error("colour conversion", result));

  std::unique_ptr<avifEncoder, EncoderDelete> encoder(avifEncoderCreate());
  if (!encoder)
    return base::unexpected(avif_error("encoder", AVIF_RESULT_OUT_OF_MEMORY));
  encoder->codecChoice = AVIF_CODEC_CHOICE_AOM;
  encoder->speed = kAvifSpeed;
#if AVIF_VERSION >= 1000000
  encoder->quality = kAvifQuality;
  encoder->qualityAlpha = kAvifAlphaQuality;
#else
  encoder->minQuantizer = encoder->maxQuantizer = quality_to_quantizer(kAvifQuality);
  encoder->minQuantizerAlpha = encoder->maxQuantizerAlpha = quality_to_quantizer(kAvifAlphaQuality);
#endif

  avifRWData output = AVIF_DATA_EMPTY;
  const avifResult result = avifEncoderWrite(encoder.get(), avif.get(), &output);
  if (result != AVIF_RESULT_OK) {
    avifRWDataFree(&output);
    return base::unexpected(avif_error("encoding", result));
  }
  std::vector<std::uint8_t> bytes(output.data, output.data + output.size);
  avifRWDataFree(&output);
  return bytes;
}

}  // namespace kestrano::image
