// Decodes a JPEG file to RGB with libjpeg-turbo, for tests that check what an encoded picture shows.
#pragma once

#include <jpeglib.h>

#include <array>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

namespace kestrano::testing {

struct RgbPicture {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  std::array<int, 3> at(std::uint32_t x, std::uint32_t y) const {
    const auto* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
  }
};

namespace jpeg_detail {
struct Error {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};
}  // namespace jpeg_detail

// The picture, or nothing when the file is not a JPEG the library can read.
inline std::optional<RgbPicture> read_jpeg(const std::vector<std::uint8_t>& file) {
  jpeg_decompress_struct info{};
  jpeg_detail::Error error{};
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = [](j_common_ptr i) {
    std::longjmp(reinterpret_cast<jpeg_detail::Error*>(i->err)->jump, 1);
  };
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    return std::nullopt;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, file.data(), file.size());
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  RgbPicture out{info.output_width, info.output_height, {}};
  out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out.rgb.data() + static_cast<std::size_t>(info.output_scanline) * out.width * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return out;
}

}  // namespace kestrano::testing
