// Build-time generator of the application icon files: one PNG per size and the Windows icon
// (one group of six 32-bit images, each stored as PNG, in the order 32, 16, 24, 48, 64 and 256
// pixels square). Usage: icon_gen <folder>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

#include "image/png_writer.h"
#include "shell/icon.h"

namespace {

void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

bool write(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: icon_gen <folder>\n";
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  const std::vector<std::uint32_t> sizes = {32, 16, 24, 48, 64, 256};
  std::vector<std::vector<std::uint8_t>> images;
  for (std::uint32_t size : sizes) {
    const kestrano::image::RgbaImage icon = kestrano::shell::application_icon(size);
    images.push_back(kestrano::image::png_encode_rgba(static_cast<int>(size), static_cast<int>(size), icon.pixels));
    if (!write(folder / ("icon-" + std::to_string(size) + ".png"), images.back())) {
      std::cerr << "icon_gen: cannot write into " << folder << "\n";
      return 1;
    }
  }
  // ICONDIR, then one ICONDIRENTRY per image, then the images.
  std::vector<std::uint8_t> ico;
  put16(ico, 0);
  put16(ico, 1);  // icon
  put16(ico, static_cast<std::uint32_t>(sizes.size()));
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    ico.push_back(static_cast<std::uint8_t>(sizes[i] == 256 ? 0 : sizes[i]));  // 0 stands for 256
    ico.push_back(static_cast<std::uint8_t>(sizes[i] == 256 ? 0 : sizes[i]));
    ico.push_back(0);  // no palette
    ico.push_back(0);
    put16(ico, 1);   // planes
    put16(ico, 32);  // bits per pixel
    put32(ico, static_cast<std::uint32_t>(images[i].size()));
    put32(ico, offset);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (const auto& image : images)
    ico.insert(ico.end(), image.begin(), image.end());
  if (!write(folder / "icon.ico", ico)) {
    std::cerr << "icon_gen: cannot write " << folder / "icon.ico" << "\n";
    return 1;
  }
  return 0;
}
