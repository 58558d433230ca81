// The AVIF file around AV1 still pictures (ISOBMFF: ftyp, meta with hdlr, pitm, iloc, iinf, iref,
// iprp (ipco: ispe, pixi, av1C, colr, auxC; ipma), mdat), and the reader of the AV1 sequence header
// that the file's av1C property describes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace kestrano::image {

// The fields of an AV1 codec configuration record (av1C), as the sequence header gives them.
struct Av1Config {
  std::uint8_t seq_profile = 0;
  std::uint8_t seq_level_idx_0 = 0;
  bool seq_tier_0 = false;
  bool high_bitdepth = false;
  bool twelve_bit = false;
  bool monochrome = false;
  bool chroma_subsampling_x = false;
  bool chroma_subsampling_y = false;
  std::uint8_t chroma_sample_position = 0;
  bool operator==(const Av1Config&) const = default;
};

// One coded AV1 picture as an image item stores it: its OBUs without temporal delimiters and the
// configuration of its sequence header.
struct Av1Picture {
  std::vector<std::uint8_t> obus;
  Av1Config config;
};

// Splits the encoder's temporal unit (low-overhead format, every OBU with its size field) into the
// item data and the configuration, or names what is malformed in it.
base::Result<Av1Picture, std::string> read_av1_picture(std::span<const std::uint8_t> temporal_unit);

// The colour of the picture as the colr property states it (nclx: ITU-T H.273 code points).
struct AvifColour {
  std::uint16_t colour_primaries = 2;          // unspecified
  std::uint16_t transfer_characteristics = 2;  // unspecified
  std::uint16_t matrix_coefficients = 2;       // unspecified: decoders apply BT.601
  bool full_range = true;
};

// The AVIF file of a colour picture of width x height pixels with `depth` bits per sample, and
// optionally its alpha plane (a monochrome picture of the same size, stored as the colour item's
// auxiliary alpha image).
std::vector<std::uint8_t> write_avif(std::uint32_t width, std::uint32_t height, std::uint8_t depth,
                                     const Av1Picture& colour, const AvifColour& colour_info,
                                     const std::optional<Av1Picture>& alpha);

}  // namespace kestrano::image
