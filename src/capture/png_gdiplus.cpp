/*
 * Decodes an in-memory PNG into an RGBA image with GDI+. The bytes are wrapped in a memory stream
 * and loaded as a bitmap. The bitmap is then locked as 32-bit ARGB and copied row by row with the
 * colour bytes reordered. A failure at any step gives no image.
 */
#include "capture/png_gdiplus.h"

// clang-format off
#include <windows.h>
#include <objidl.h>
#include <shlwapi.h>
#include <gdiplus.h>
// clang-format on

#include <cstring>
#include <mutex>

namespace kestrano::capture {

std::optional<RgbaImage> decode_png_gdiplus(const std::uint8_t* data, std::size_t size) {
  namespace gp = Gdiplus;
  // GDI+ is started once for the process and left running.
  static const bool started = [] {
    gp::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    return gp::GdiplusStartup(&token, &input, nullptr) == gp::Ok;
  }();
  // SHCreateMemStream takes a UINT size, so larger inputs are refused here instead of being
  // truncated.
  if (!started || size > 0xFFFFFFFFu)
    return std::nullopt;
  IStream* stream = SHCreateMemStream(data, static_cast<UINT>(size));
  if (stream == nullptr)
    return std::nullopt;
  gp::GpBitmap* bitmap = nullptr;
  const gp::Status status = gp::DllExports::GdipCreateBitmapFromStream(stream, &bitmap);
  stream->Release();
  if (status != gp::Ok || bitmap == nullptr)
    return std::nullopt;
  std::optional<RgbaImage> result;
  UINT width = 0, height = 0;
  gp::DllExports::GdipGetImageWidth(bitmap, &width);
  gp::DllExports::GdipGetImageHeight(bitmap, &height);
  gp::Rect area(0, 0, static_cast<INT>(width), static_cast<INT>(height));
  gp::BitmapData locked{};
  if (gp::DllExports::GdipBitmapLockBits(bitmap, &area, gp::ImageLockModeRead, PixelFormat32bppARGB,
                                         &locked) == gp::Ok) {
    RgbaImage image(width, height);
    for (UINT y = 0; y < height; ++y) {
      // Stride can differ from width * 4, so each row is found from Scan0. The ptrdiff_t keeps the
      // offset signed.
      const auto* row =
          static_cast<const std::uint8_t*>(locked.Scan0) + std::ptrdiff_t(y) * locked.Stride;
      for (UINT x = 0; x < width; ++x) {
        const std::uint8_t* bgra = row + x * 4;
        std::uint8_t* rgba = image.pixel(x, y);
        // In memory, PixelFormat32bppARGB stores each pixel as the bytes B, G, R, A, so red and
        // blue swap places.
        rgba[0] = bgra[2], rgba[1] = bgra[1], rgba[2] = bgra[0], rgba[3] = bgra[3];
      }
    }
    gp::DllExports::GdipBitmapUnlockBits(bitmap, &locked);
    result = std::move(image);
  }
  // The bitmap is disposed of on both paths. `result` stays empty when the lock failed.
  gp::DllExports::GdipDisposeImage(bitmap);
  return result;
}

}  // namespace kestrano::capture
