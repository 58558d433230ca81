/*
 * Shared by both desktops, this holds the GDI code for screen capture, icon building and listing
 * this desktop's windows in EnumWindows order. read_screen and make_test_icon both build their
 * bitmap headers with top_down_dib, so row 0 of a Pixels buffer is always the top row of the
 * bitmap.
 */
#include "test_desktop.h"

#include <algorithm>

namespace kestrano::win32::testing {

Pixels TestDesktop::read_screen(RECT area) const {
  Pixels out;
  out.width = area.right - area.left;
  out.height = area.bottom - area.top;
  // The buffer holds width x height pixels and is filled strip by strip below; a 300 x 200 area
  // gives 60000 entries.
  out.argb.assign(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height), 0);
  // In strips of rows: under Wine one copy of a whole 1920 x 1080 screen takes 100-700 ms, eight
  // strips of it take about 15 ms.
  constexpr int kStripRows = 128;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  for (int top = 0; top < out.height; top += kStripRows) {
    // The last strip may be shorter: with a height of 300, strips start at rows 0, 128 and 256,
    // and the last copies 44 rows.
    const int rows = std::min(kStripRows, out.height - top);
    HBITMAP bmp = CreateCompatibleBitmap(screen, out.width, rows);
    HGDIOBJ old = SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, out.width, rows, screen, area.left, area.top + top, SRCCOPY | CAPTUREBLT);
    BITMAPINFO info = top_down_dib(out.width, rows);
    // Each strip lands at offset top * width, so the strips fill out.argb in order with no gaps.
    GetDIBits(mem, bmp, 0, static_cast<UINT>(rows),
              out.argb.data() + static_cast<std::size_t>(top) * static_cast<std::size_t>(out.width),
              &info, DIB_RGB_COLORS);
    // The previous bitmap is selected back before the strip's bitmap is deleted, because GDI does
    // not delete a bitmap still selected into a DC.
    SelectObject(mem, old);
    DeleteObject(bmp);
  }
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  // The captured top byte is not a colour, so it is forced to 0xFF, which lets tests compare
  // captures with opaque 0xAARRGGBB colours.
  for (auto& p : out.argb)
    p |= 0xFF000000;
  return out;
}

std::vector<HWND> TestDesktop::own_windows_in_z_order() const {
  struct Walk {
    const std::vector<HWND>* own;
    std::vector<HWND> found;
  } walk{&windows_, {}};
  // EnumWindows walks top-level windows from the top of the z-order down, so found keeps that
  // order; the callback returns TRUE so that the walk never stops early.
  EnumWindows(
      [](HWND h, LPARAM p) -> BOOL {
        auto* w = reinterpret_cast<Walk*>(p);
        if (std::find(w->own->begin(), w->own->end(), h) != w->own->end())
          w->found.push_back(h);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&walk));
  return walk.found;
}

BITMAPINFO top_down_dib(int width, int height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  // A negative height makes the DIB top-down; a positive one would store the rows bottom first.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

HICON make_test_icon(const Pixels& color, const std::vector<bool>& mask) {
  int w = color.width, h = color.height;
  HDC screen = GetDC(nullptr);
  HBITMAP color_bmp = CreateCompatibleBitmap(screen, w, h);
  BITMAPINFO info = top_down_dib(w, h);
  SetDIBits(screen, color_bmp, 0, static_cast<UINT>(h), color.argb.data(), &info, DIB_RGB_COLORS);
  // A monochrome mask, rows padded to 16 bits.
  std::size_t stride = ((static_cast<std::size_t>(w) + 15) / 16) * 2;
  std::vector<std::uint8_t> bits(stride * static_cast<std::size_t>(h), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (mask[static_cast<std::size_t>(y) * w + x])
        bits[y * stride + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
  HBITMAP mask_bmp = CreateBitmap(w, h, 1, 1, bits.data());
  ICONINFO ii{TRUE, 0, 0, mask_bmp, color_bmp};
  // CreateIconIndirect makes its own copies of both bitmaps, so they are deleted right after.
  HICON icon = CreateIconIndirect(&ii);
  DeleteObject(mask_bmp);
  DeleteObject(color_bmp);
  ReleaseDC(nullptr, screen);
  return icon;
}

}  // namespace kestrano::win32::testing
