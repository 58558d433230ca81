// Owner of a GDI region and the region operations that the capture code uses.
#pragma once

#include <utility>
#include <vector>

#include "win32/win_error.h"
#include "win32/api.h"

namespace kestrano::win32 {

class WinRegion {
 public:
  // CreateRectRgn(0, 0, 0, 0).
  static Win32Result<WinRegion> empty();
  static Win32Result<WinRegion> from_rect(const RECT& rect);
  // A new region CombineRgn(new, a, b, mode) (RGN_OR, RGN_DIFF, ...); a and b stay unchanged.
  static Win32Result<WinRegion> combine(const WinRegion& a, const WinRegion& b, int mode);

  WinRegion(WinRegion&& other) noexcept;
  WinRegion& operator=(WinRegion&& other) noexcept;
  ~WinRegion();

  // GetRgnBox; all zero for an empty region. A failure ends the process.
  RECT bounding_box() const;
  // The rectangles in the order GetRegionData gives them.
  Win32Result<std::vector<RECT>> rects() const;

  HRGN handle() const { return handle_; }

 private:
  explicit WinRegion(HRGN handle) : handle_(handle) {}
  void release();

  HRGN handle_ = nullptr;
};

// Two empty regions, the first and the second in this order; if the second cannot be made the
// first is released and the error returned.
Win32Result<std::pair<WinRegion, WinRegion>> new_region_pair();

}  // namespace kestrano::win32
