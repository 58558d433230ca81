/*
 * Builds the AVIF container around coded AV1 pictures and reads from the coded data the fields
 * that the container needs. read_av1_picture walks the OBU stream, drops temporal delimiters and
 * parses the first sequence header with BitReader into an Av1Config. write_avif uses BoxWriter to
 * emit ftyp, meta and mdat, with the av1C properties written from those configs. The iloc offsets
 * are patched once the mdat payload position is known. Boxes nest by being closed in the reverse
 * order of opening.
 */
#include "image/avif_container.h"

#include <string_view>

#include "base/log.h"

namespace kestrano::image {
namespace {

// OBU type numbers as they appear in bits 6 to 3 of the OBU header.
constexpr std::uint8_t kObuSequenceHeader = 1;
constexpr std::uint8_t kObuTemporalDelimiter = 2;

// Reads the bit fields of an OBU payload, most significant bit first (the AV1 f(n) descriptor).
class BitReader {
 public:
  // The reader only views the span, so the bytes must outlive it.
  explicit BitReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  // Reads `count` bits (at most 32); past the end it reads zeros and remembers the overrun.
  std::uint32_t bits(int count) {
    std::uint32_t value = 0;
    // Example: the byte 0xA0 read with bits(3) gives binary 101 = 5 and leaves the position at bit
    // 3.
    for (int i = 0; i < count; ++i) {
      std::uint32_t bit = 0;
      if (position_ / 8 < bytes_.size())
        bit = (bytes_[position_ / 8] >> (7 - position_ % 8)) & 1u;
      else
        overrun_ = true;
      ++position_;
      value = (value << 1) | bit;
    }
    return value;
  }
  bool flag() { return bits(1) != 0; }
  // The uvlc() descriptor.
  std::uint32_t uvlc() {
    int leading_zeros = 0;
    // Counts zeros up to the first 1 bit, which flag consumes, and returns 0 at once when the data
    // ends during the count. Example: bits 00101 give two zeros, then bits(2) reads 01 = 1, and
    // the result is 1 + 3 = 4.
    while (!flag()) {
      if (overrun_)
        return 0;
      ++leading_zeros;
    }
    // A count of 32 or more would shift past the width of the value, so the maximum value is
    // returned instead.
    if (leading_zeros >= 32)
      return 0xFFFFFFFFu;
    return bits(leading_zeros) + ((1u << leading_zeros) - 1);
  }
  bool overrun() const { return overrun_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
  bool overrun_ = false;
};

// The configuration stated by a sequence header OBU's payload (AV1 section 5.5).
base::Result<Av1Config, std::string> read_sequence_header(std::span<const std::uint8_t> payload) {
  // Fields are read in their coded order; fields that av1C does not need are read and dropped so
  // that the bit position stays right. The overrun is checked once at the end, because reads past
  // the end only yield zeros.
  BitReader in(payload);
  Av1Config config;
  config.seq_profile = static_cast<std::uint8_t>(in.bits(3));
  if (config.seq_profile > 2)
    return base::unexpected(
        base::cat("AV1 sequence header with profile ", int{config.seq_profile}));
  in.flag();  // still_picture
  const bool reduced_still_picture_header = in.flag();
  // A reduced header codes only one level, and the tier stays false.
  if (reduced_still_picture_header) {
    config.seq_level_idx_0 = static_cast<std::uint8_t>(in.bits(5));
  } else {
    const bool timing_info_present = in.flag();
    bool decoder_model_info_present = false;
    int buffer_delay_length = 0;
    if (timing_info_present) {
      in.bits(32);    // num_units_in_display_tick
      in.bits(32);    // time_scale
      if (in.flag())  // equal_picture_interval
        in.uvlc();
      decoder_model_info_present = in.flag();
      if (decoder_model_info_present) {
        // Bit width of the per-operating-point buffer delays read in the loop below.
        buffer_delay_length = static_cast<int>(in.bits(5)) + 1;
        in.bits(32);  // num_units_in_decoding_tick
        in.bits(5);   // buffer_removal_time_length_minus_1
        in.bits(5);   // frame_presentation_time_length_minus_1
      }
    }
    const bool initial_display_delay_present = in.flag();
    const std::uint32_t operating_points = in.bits(5) + 1;
    for (std::uint32_t i = 0; i < operating_points; ++i) {
      in.bits(12);  // operating_point_idc
      const auto level = static_cast<std::uint8_t>(in.bits(5));
      // Tier is coded only for levels above 7; lower levels keep tier 0.
      const bool tier = level > 7 ? in.flag() : false;
      // av1C holds only the first operating point's level and tier.
      if (i == 0) {
        config.seq_level_idx_0 = level;
        config.seq_tier_0 = tier;
      }
      if (decoder_model_info_present && in.flag()) {
        in.bits(buffer_delay_length);  // decoder_buffer_delay
        in.bits(buffer_delay_length);  // encoder_buffer_delay
        in.flag();                     // low_delay_mode_flag
      }
      if (initial_display_delay_present && in.flag())
        in.bits(4);  // initial_display_delay_minus_1
    }
  }
  // Each maximum frame size field is 1 to 16 bits wide.
  const int width_bits = static_cast<int>(in.bits(4)) + 1;
  const int height_bits = static_cast<int>(in.bits(4)) + 1;
  in.bits(width_bits);                               // max_frame_width_minus_1
  in.bits(height_bits);                              // max_frame_height_minus_1
  if (!reduced_still_picture_header && in.flag()) {  // frame_id_numbers_present_flag
    in.bits(4);                                      // delta_frame_id_length_minus_2
    in.bits(3);                                      // additional_frame_id_length_minus_1
  }
  in.bits(3);  // use_128x128_superblock, enable_filter_intra, enable_intra_edge_filter
  if (!reduced_still_picture_header) {
    in.bits(4);  // interintra compound, masked compound, warped motion, dual filter
    const bool enable_order_hint = in.flag();
    if (enable_order_hint)
      in.bits(2);  // enable_jnt_comp, enable_ref_frame_mvs
    // The value 2 stands for choosing per frame and is kept when seq_choose_screen_content_tools
    // is set; the integer-mv choice is read only when screen content tools may be on.
    std::uint32_t force_screen_content_tools = 2;
    if (!in.flag())  // seq_choose_screen_content_tools
      force_screen_content_tools = in.bits(1);
    if (force_screen_content_tools > 0 && !in.flag())  // seq_choose_integer_mv
      in.bits(1);                                      // seq_force_integer_mv
    if (enable_order_hint)
      in.bits(3);  // order_hint_bits_minus_1
  }
  in.bits(3);  // enable_superres, enable_cdef, enable_restoration

  // color_config()
  config.high_bitdepth = in.flag();
  if (config.seq_profile == 2 && config.high_bitdepth)
    config.twelve_bit = in.flag();
  // Profile 1 cannot be monochrome, so that flag is not coded for it.
  config.monochrome = config.seq_profile == 1 ? false : in.flag();
  // 2 is the value taken when no colour description is coded.
  std::uint32_t primaries = 2, transfer = 2, matrix = 2;
  if (in.flag()) {  // color_description_present_flag
    primaries = in.bits(8);
    transfer = in.bits(8);
    matrix = in.bits(8);
  }
  // A monochrome stream codes only color_range and counts as subsampled in both directions.
  if (config.monochrome) {
    in.flag();  // color_range
    config.chroma_subsampling_x = config.chroma_subsampling_y = true;
  } else if (primaries == 1 && transfer == 13 && matrix == 0) {
    // BT.709 primaries with sRGB transfer and identity matrix code no range or subsampling and are
    // 4:4:4.
    config.chroma_subsampling_x = config.chroma_subsampling_y = false;
  } else {
    in.flag();  // color_range
    // Profile 0 is 4:2:0 and profile 1 is 4:4:4; profile 2 codes its subsampling only at 12 bits
    // and is 4:2:2 otherwise.
    if (config.seq_profile == 0) {
      config.chroma_subsampling_x = config.chroma_subsampling_y = true;
    } else if (config.seq_profile == 1) {
      config.chroma_subsampling_x = config.chroma_subsampling_y = false;
    } else if (config.twelve_bit) {
      config.chroma_subsampling_x = in.flag();
      config.chroma_subsampling_y = config.chroma_subsampling_x ? in.flag() : false;
    } else {
      config.chroma_subsampling_x = true;
      config.chroma_subsampling_y = false;
    }
    // The sample position is coded only for 4:2:0.
    if (config.chroma_subsampling_x && config.chroma_subsampling_y)
      config.chroma_sample_position = static_cast<std::uint8_t>(in.bits(2));
  }
  // Reading stops after the colour fields, so the check covers only the fields up to there.
  if (in.overrun())
    return base::unexpected(std::string("AV1 sequence header ends early"));
  return config;
}

// Big-endian writer of ISOBMFF boxes; a box's size is filled in when it is closed.
class BoxWriter {
 public:
  // Each writer keeps the low 8, 16 or 32 bits of its argument and puts the most significant byte
  // first.
  void u8(std::uint32_t value) { bytes_.push_back(static_cast<std::uint8_t>(value)); }
  void u16(std::uint32_t value) {
    u8(value >> 8);
    u8(value);
  }
  void u32(std::uint32_t value) {
    u16(value >> 16);
    u16(value);
  }
  void text(std::string_view value) { bytes_.insert(bytes_.end(), value.begin(), value.end()); }
  // A NUL-terminated string.
  void c_string(std::string_view value) {
    text(value);
    u8(0);
  }
  void data(std::span<const std::uint8_t> value) {
    bytes_.insert(bytes_.end(), value.begin(), value.end());
  }

  // Writes a zero size placeholder and the four-character type, and returns the box's start offset
  // for close.
  std::size_t open(std::string_view type) {
    const std::size_t start = bytes_.size();
    u32(0);
    text(type);
    return start;
  }
  // A full box adds a version byte and 24 bits of flags after the type.
  std::size_t open_full(std::string_view type, std::uint8_t version, std::uint32_t flags) {
    const std::size_t start = open(type);
    u8(version);
    u8(flags >> 16);
    u16(flags);
    return start;
  }
  // The size counts the whole box, header included: a box closed after 4 payload bytes gets size
  // 12. A child must be closed before its parent.
  void close(std::size_t start) {
    patch_u32(start, static_cast<std::uint32_t>(bytes_.size() - start));
  }

  std::size_t size() const { return bytes_.size(); }
  // Overwrites four bytes at `at` in big-endian order; `at` must be at least four bytes before the
  // end.
  void patch_u32(std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
      bytes_[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
  }
  std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

void write_av1c(BoxWriter& out, const Av1Config& c) {
  const std::size_t box = out.open("av1C");
  out.u8(0x81);  // marker, version 1
  // Three bits of profile over five bits of level: profile 1 at level 8 gives 0x28.
  out.u8(static_cast<std::uint32_t>(c.seq_profile) << 5 | c.seq_level_idx_0);
  // Flags run down from bit 7; the chroma sample position fills the low two bits.
  out.u8(static_cast<std::uint32_t>(c.seq_tier_0) << 7 |
         static_cast<std::uint32_t>(c.high_bitdepth) << 6 |
         static_cast<std::uint32_t>(c.twelve_bit) << 5 |
         static_cast<std::uint32_t>(c.monochrome) << 4 |
         static_cast<std::uint32_t>(c.chroma_subsampling_x) << 3 |
         static_cast<std::uint32_t>(c.chroma_subsampling_y) << 2 | c.chroma_sample_position);
  out.u8(0);  // no initial presentation delay; the sequence header travels in the item data
  out.close(box);
}

// The channel count, followed by one depth byte per channel.
void write_pixi(BoxWriter& out, int channels, std::uint8_t depth) {
  const std::size_t box = out.open_full("pixi", 0, 0);
  out.u8(static_cast<std::uint32_t>(channels));
  for (int i = 0; i < channels; ++i)
    out.u8(depth);
  out.close(box);
}

}  // namespace

base::Result<Av1Picture, std::string> read_av1_picture(
    std::span<const std::uint8_t> temporal_unit) {
  Av1Picture picture;
  // Only the first sequence header is parsed; later ones are still copied into the item data.
  bool have_sequence_header = false;
  std::size_t at = 0;
  while (at < temporal_unit.size()) {
    const std::size_t start = at;
    const std::uint8_t header = temporal_unit[at++];
    // Bit 7 must be zero; bits 6 to 3 give the type, bit 2 the extension flag and bit 1 the size
    // field flag.
    if (header & 0x80)
      return base::unexpected(base::cat("AV1 OBU at byte ", start, " has its forbidden bit set"));
    const std::uint8_t type = (header >> 3) & 0x0F;
    // The extension byte is skipped unread; if it lies past the end, the size loop reports a
    // broken size field.
    if (header & 0x04)  // obu_extension_flag
      ++at;
    if (!(header & 0x02))
      return base::unexpected(base::cat("AV1 OBU at byte ", start, " has no size field"));
    // The size is LEB128: seven bits per byte, lowest group first, where a set top bit means
    // another byte follows, with at most eight bytes. Example: 0x96 0x01 gives 0x16 + (1 << 7) =
    // 150.
    std::uint64_t size = 0;
    for (int i = 0;; ++i) {
      if (at >= temporal_unit.size() || i == 8)
        return base::unexpected(base::cat("AV1 OBU at byte ", start, " has a broken size field"));
      const std::uint8_t byte = temporal_unit[at++];
      size |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
      if (!(byte & 0x80))
        break;
    }
    // The size is compared with the bytes left, not added to `at`, so a huge size cannot wrap
    // around.
    if (size > temporal_unit.size() - at)
      return base::unexpected(
          base::cat("AV1 OBU at byte ", start, " claims ", size, " bytes beyond the data"));
    const auto payload = temporal_unit.subspan(at, static_cast<std::size_t>(size));
    at += payload.size();
    if (type == kObuTemporalDelimiter)
      continue;
    if (type == kObuSequenceHeader && !have_sequence_header) {
      auto config = read_sequence_header(payload);
      if (!config)
        return base::unexpected(std::move(config.error()));
      picture.config = *config;
      have_sequence_header = true;
    }
    // The whole OBU is copied, header and size field included, from its start byte to the end of
    // its payload.
    picture.obus.insert(picture.obus.end(),
                        temporal_unit.begin() + static_cast<std::ptrdiff_t>(start),
                        temporal_unit.begin() + static_cast<std::ptrdiff_t>(at));
  }
  if (!have_sequence_header)
    return base::unexpected(std::string("AV1 data without a sequence header"));
  return picture;
}

std::vector<std::uint8_t> write_avif(std::uint32_t width, std::uint32_t height, std::uint8_t depth,
                                     const Av1Picture& colour, const AvifColour& colour_info,
                                     const std::optional<Av1Picture>& alpha) {
  // The colour item is the primary item; the alpha item exists only when `alpha` is set.
  constexpr std::uint32_t kColourItem = 1;
  constexpr std::uint32_t kAlphaItem = 2;
  BoxWriter out;

  const std::size_t ftyp = out.open("ftyp");
  out.text("avif");
  // minor_version, then the compatible brands.
  out.u32(0);
  out.text("avifmif1miaf");
  // The AV1 image profiles: baseline (main profile up to level 5.1), advanced (high profile up to
  // level 6.0).
  const Av1Config& c = colour.config;
  // Neither profile brand is written when the picture has high bit depth or its profile or level
  // is outside both ranges.
  if (c.seq_profile == 0 && c.seq_level_idx_0 <= 13 && !c.high_bitdepth)
    out.text("MA1B");
  else if (c.seq_profile <= 1 && c.seq_level_idx_0 <= 16 && !c.high_bitdepth)
    out.text("MA1A");
  out.close(ftyp);

  const std::size_t meta = out.open_full("meta", 0, 0);
  {
    const std::size_t hdlr = out.open_full("hdlr", 0, 0);
    out.u32(0);  // pre_defined
    out.text("pict");
    out.u32(0);
    out.u32(0);
    out.u32(0);
    out.c_string("");
    out.close(hdlr);
  }
  {
    const std::size_t pitm = out.open_full("pitm", 0, 0);
    out.u16(kColourItem);
    out.close(pitm);
  }
  // The extents' offsets are patched once the position of the mdat payload is known.
  std::size_t colour_offset_at = 0, alpha_offset_at = 0;
  {
    const std::size_t iloc = out.open_full("iloc", 0, 0);
    // Version 0 iloc: 4-byte offsets and lengths, no base offset, and the reserved low bits are
    // zero.
    out.u8(0x44);  // offset_size 4, length_size 4
    out.u8(0x00);  // base_offset_size 0
    out.u16(alpha ? 2 : 1);
    // Writes an item's single extent and returns the position of its offset field for patching;
    // the length is the item's OBU byte count.
    const auto extent = [&](std::uint32_t item, const Av1Picture& picture) {
      out.u16(item);
      out.u16(0);  // data_reference_index: this file
      out.u16(1);  // extent_count
      const std::size_t offset_at = out.size();
      out.u32(0);
      out.u32(static_cast<std::uint32_t>(picture.obus.size()));
      return offset_at;
    };
    colour_offset_at = extent(kColourItem, colour);
    if (alpha)
      alpha_offset_at = extent(kAlphaItem, *alpha);
    out.close(iloc);
  }
  {
    const std::size_t iinf = out.open_full("iinf", 0, 0);
    out.u16(alpha ? 2 : 1);
    const auto infe = [&](std::uint32_t item, std::string_view name) {
      // infe version 2 holds a 16-bit item id, the item type av01 and the item name.
      const std::size_t box = out.open_full("infe", 2, 0);
      out.u16(item);
      out.u16(0);  // item_protection_index
      out.text("av01");
      out.c_string(name);
      out.close(box);
    };
    infe(kColourItem, "Color");
    if (alpha)
      infe(kAlphaItem, "Alpha");
    out.close(iinf);
  }
  if (alpha) {
    // An auxl reference from the alpha item to exactly one item, the colour item, binds the alpha
    // plane to it.
    const std::size_t iref = out.open_full("iref", 0, 0);
    const std::size_t auxl = out.open("auxl");
    out.u16(kAlphaItem);
    out.u16(1);
    out.u16(kColourItem);
    out.close(auxl);
    out.close(iref);
  }
  {
    const std::size_t iprp = out.open("iprp");
    const std::size_t ipco = out.open("ipco");
    // Property indices (1-based): 1 ispe, 2 pixi, 3 av1C, 4 colr; with alpha 5 pixi, 6 av1C, 7
    // auxC.
    const std::size_t ispe = out.open_full("ispe", 0, 0);
    out.u32(width);
    out.u32(height);
    out.close(ispe);
    write_pixi(out, colour.config.monochrome ? 1 : 3, depth);
    write_av1c(out, colour.config);
    const std::size_t colr = out.open("colr");
    out.text("nclx");
    out.u16(colour_info.colour_primaries);
    out.u16(colour_info.transfer_characteristics);
    out.u16(colour_info.matrix_coefficients);
    out.u8(colour_info.full_range ? 0x80 : 0x00);
    out.close(colr);
    if (alpha) {
      write_pixi(out, 1, depth);
      write_av1c(out, alpha->config);
      const std::size_t auxc = out.open_full("auxC", 0, 0);
      out.c_string("urn:mpeg:mpegB:cicp:systems:auxiliary:alpha");
      out.close(auxc);
    }
    out.close(ipco);

    // ipma version 0 with flags 0 uses one byte per association: the top bit marks it essential
    // and the low seven bits hold the 1-based property index.
    const std::size_t ipma = out.open_full("ipma", 0, 0);
    out.u32(alpha ? 2 : 1);
    constexpr std::uint32_t kEssential = 0x80;
    // Colour item: four associations, namely ispe, pixi, av1C marked essential, and colr.
    out.u16(kColourItem);
    out.u8(4);
    out.u8(1);
    out.u8(2);
    out.u8(kEssential | 3);
    out.u8(4);
    if (alpha) {
      // The alpha item shares ispe (index 1) and then uses its own pixi, an essential av1C and
      // auxC.
      out.u16(kAlphaItem);
      out.u8(4);
      out.u8(1);
      out.u8(5);
      out.u8(kEssential | 6);
      out.u8(7);
    }
    out.close(ipma);
    out.close(iprp);
  }
  out.close(meta);

  // Offsets are absolute file positions: the colour OBUs start right after the 8-byte mdat header,
  // and the alpha OBUs follow them directly.
  const std::size_t mdat = out.open("mdat");
  out.patch_u32(colour_offset_at, static_cast<std::uint32_t>(out.size()));
  out.data(colour.obus);
  if (alpha) {
    out.patch_u32(alpha_offset_at, static_cast<std::uint32_t>(out.size()));
    out.data(alpha->obus);
  }
  out.close(mdat);
  return out.take();
}

}  // namespace kestrano::image
