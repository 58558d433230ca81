// The application icon's Windows icon file and resource script, as made by the build: six PNG
// images in the order 32, 16, 24, 48, 64, 256, the 32 x 32 one decoding (with libpng) to exactly
// the default window icon; and a resource script that MinGW's resource compiler accepts.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "shell/icon.h"

namespace kestrano::shell {
namespace {

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t le(const std::vector<std::uint8_t>& b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i)
    v |= static_cast<std::uint32_t>(b[at + i]) << (8 * i);
  return v;
}

image::RgbaImage decode_png(const std::vector<std::uint8_t>& data) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_memory(&image, data.data(), data.size()));
  image.format = PNG_FORMAT_RGBA;
  image::RgbaImage out(image.width, image.height);
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr));
  return out;
}

TEST(WindowsIcon, SixPngImagesTheFirstBeingTheDefaultWindowIcon) {
  const auto ico = read_file(std::filesystem::path(KESTRANO_SHELL_ICON_DIR) / "icon.ico");
  ASSERT_GE(ico.size(), 6u + 6 * 16);
  EXPECT_EQ(le(ico, 0, 2), 0u);
  EXPECT_EQ(le(ico, 2, 2), 1u);
  ASSERT_EQ(le(ico, 4, 2), 6u);
  const std::vector<std::uint32_t> sizes = {32, 16, 24, 48, 64, 256};
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::size_t entry = 6 + 16 * i;
    EXPECT_EQ(ico[entry] == 0 ? 256u : ico[entry], sizes[i]);
    EXPECT_EQ(le(ico, entry + 6, 2), 32u);  // bits per pixel
    const std::uint32_t size = le(ico, entry + 8, 4), offset = le(ico, entry + 12, 4);
    ASSERT_LE(offset + size, ico.size());
    const std::vector<std::uint8_t> png(ico.begin() + offset, ico.begin() + offset + size);
    ASSERT_EQ(png[1], 'P');
    const image::RgbaImage decoded = decode_png(png);
    EXPECT_EQ(decoded.width, sizes[i]);
    EXPECT_EQ(decoded, application_icon(sizes[i])) << sizes[i];
  }
}

// The resource compiler is a program of the Linux host, which the Windows build's tests cannot
// start.
#ifndef _WIN32
TEST(WindowsIcon, ResourceScriptCompiles) {
  if (std::system("command -v x86_64-w64-mingw32-windres >/dev/null") != 0)
    GTEST_SKIP() << "no MinGW resource compiler";
  const std::filesystem::path dir = KESTRANO_SHELL_ICON_DIR;
  const std::string command = "x86_64-w64-mingw32-windres -i '" + (dir / "kestrano.rc").string() +
                              "' -o '" + (dir / "kestrano-test.res").string() + "' -O res";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const auto res = read_file(dir / "kestrano-test.res");
  // The version block carries the version text as UTF-16.
  const std::u16string version = u"26.1.0";
  const std::string needle(reinterpret_cast<const char*>(version.data()), version.size() * 2);
  EXPECT_NE(std::string(res.begin(), res.end()).find(needle), std::string::npos);
}
#endif

}  // namespace
}  // namespace kestrano::shell
