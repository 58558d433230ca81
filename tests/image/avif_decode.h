// Reads back the AVIF files of the image encoder for tests: the items of the file (our own box
// reader) and their AV1 pictures decoded by libaom. Available wherever libaom is, the Windows build
// included.
#pragma once

#include <aom/aom_decoder.h>
#include <aom/aomdx.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "image/rgba_image.h"

namespace kestrano::image::avif_reader {

struct Decoded {
  RgbaImage image;
  bool has_alpha_plane = false;
};

inline std::uint32_t be(const std::vector<std::uint8_t>& b, std::size_t at, int bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < bytes; ++i)
    value = value << 8 | (at + i < b.size() ? b[at + i] : 0);
  return value;
}

// The data of every item of an AVIF file by item id, read from its iloc box (version 0 or 1,
// construction method 0, one or more extents), with the primary item's id.
struct Items {
  std::uint32_t primary = 0;
  std::map<std::uint32_t, std::vector<std::uint8_t>> data;
};
inline Items read_items(const std::vector<std::uint8_t>& file) {
  Items items;
  // Child boxes of the box whose payload runs from `begin` to `end`.
  const std::function<void(std::size_t, std::size_t)> walk = [&](std::size_t begin,
                                                                 std::size_t end) {
    for (std::size_t at = begin; at + 8 <= end;) {
      const std::uint32_t size = be(file, at, 4);
      const std::string type(file.begin() + at + 4, file.begin() + at + 8);
      if (size < 8 || at + size > end)
        return;
      if (type == "meta")
        walk(at + 12, at + size);
      if (type == "pitm")
        items.primary = be(file, at + 12, 2);
      if (type == "iloc") {
        const std::uint8_t version = file[at + 8];
        std::size_t p = at + 12;
        const int offset_size = file[p] >> 4, length_size = file[p] & 15;
        const int base_size = file[p + 1] >> 4, index_size = version ? file[p + 1] & 15 : 0;
        p += 2;
        const std::uint32_t count = be(file, p, 2);
        p += 2;
        for (std::uint32_t i = 0; i < count; ++i) {
          const std::uint32_t id = be(file, p, 2);
          p += 2 + (version ? 2 : 0) + 2;  // construction method, data reference index
          const std::uint32_t base = be(file, p, base_size);
          p += base_size;
          const std::uint32_t extents = be(file, p, 2);
          p += 2;
          for (std::uint32_t e = 0; e < extents; ++e) {
            p += index_size;
            const std::uint32_t offset = base + be(file, p, offset_size);
            const std::uint32_t length = be(file, p + offset_size, length_size);
            p += offset_size + length_size;
            if (offset + length <= file.size())
              items.data[id].insert(items.data[id].end(), file.begin() + offset,
                                    file.begin() + offset + length);
          }
        }
      }
      at += size;
    }
  };
  walk(0, file.size());
  return items;
}

// One AV1 picture decoded by libaom, sample by sample (8-bit or 16-bit sample containers).
struct Av1Planes {
  std::vector<std::vector<int>> planes;  // Y, U, V; each width x height (4:4:4) or Y only
  std::uint32_t width = 0, height = 0;
};
inline Av1Planes decode_av1(const std::vector<std::uint8_t>& data) {
  aom_codec_ctx_t codec;
  Av1Planes out;
  EXPECT_EQ(aom_codec_dec_init(&codec, aom_codec_av1_dx(), nullptr, 0), AOM_CODEC_OK);
  EXPECT_EQ(aom_codec_decode(&codec, data.data(), data.size(), nullptr), AOM_CODEC_OK)
      << aom_codec_error(&codec);
  aom_codec_iter_t iter = nullptr;
  if (const aom_image_t* image = aom_codec_get_frame(&codec, &iter)) {
    out.width = image->d_w;
    out.height = image->d_h;
    const bool wide = image->fmt & AOM_IMG_FMT_HIGHBITDEPTH;
    for (int plane = 0; plane < (image->monochrome ? 1 : 3); ++plane) {
      const int xs = plane ? image->x_chroma_shift : 0, ys = plane ? image->y_chroma_shift : 0;
      std::vector<int> samples;
      for (std::uint32_t y = 0; y < out.height; ++y) {
        const std::uint8_t* row = image->planes[plane] + (y >> ys) * image->stride[plane];
        for (std::uint32_t x = 0; x < out.width; ++x)
          samples.push_back(wide ? reinterpret_cast<const std::uint16_t*>(row)[x >> xs]
                                 : row[x >> xs]);
      }
      out.planes.push_back(std::move(samples));
    }
  }
  aom_codec_destroy(&codec);
  return out;
}

inline std::uint8_t clamp_byte(double value) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

// Decodes with our item reader and libaom's decoder: full-range BT.601 colour (what the file's
// unspecified matrix means), the second item as the alpha plane.
inline Decoded decode_with_aom(const std::vector<std::uint8_t>& bytes) {
  const Items items = read_items(bytes);
  const auto colour = items.data.find(items.primary);
  if (colour == items.data.end()) {
    ADD_FAILURE() << "no primary item";
    return {};
  }
  const Av1Planes yuv = decode_av1(colour->second);
  if (yuv.planes.size() != 3) {
    ADD_FAILURE() << "no 4:4:4 colour picture";
    return {};
  }
  Decoded decoded{RgbaImage(yuv.width, yuv.height, 255), items.data.size() > 1};
  for (std::size_t i = 0; i < yuv.planes[0].size(); ++i) {
    const double l = yuv.planes[0][i], cb = yuv.planes[1][i] - 128.0, cr = yuv.planes[2][i] - 128.0;
    std::uint8_t* p = decoded.image.pixels.data() + 4 * i;
    p[0] = clamp_byte(l + 1.402 * cr);
    p[1] = clamp_byte(l - 0.344136 * cb - 0.714136 * cr);
    p[2] = clamp_byte(l + 1.772 * cb);
  }
  for (const auto& [id, data] : items.data) {
    if (id == items.primary)
      continue;
    const Av1Planes alpha = decode_av1(data);
    EXPECT_EQ(alpha.planes.size(), 1u) << "alpha is monochrome";
    if (alpha.planes.empty() || alpha.width != yuv.width || alpha.height != yuv.height)
      continue;
    for (std::size_t i = 0; i < alpha.planes[0].size(); ++i)
      decoded.image.pixels[4 * i + 3] = clamp_byte(alpha.planes[0][i]);
  }
  return decoded;
}

}  // namespace kestrano::image::avif_reader
