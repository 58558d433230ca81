// The icons of the share-list tests, made with CreateIconIndirect on either desktop.
#pragma once

#include <cstdint>
#include <vector>

#include "win32/test_desktop.h"

namespace kestrano::share::testing_icons {

inline constexpr std::uint32_t kRed = 0xFFC02010;

// A square icon of `side` pixels: a red square in the middle, the rest masked off. With `alpha`
// the colour pixels carry alpha (255 inside, 0 outside); without, every colour pixel has alpha 0
// and only the mask tells inside from outside.
inline HICON square_icon(int side, bool alpha) {
  win32::testing::Pixels color{side, side, std::vector<std::uint32_t>(std::size_t(side) * side, 0)};
  std::vector<bool> mask(std::size_t(side) * side, true);
  for (int y = side / 4; y < side - side / 4; ++y) {
    for (int x = side / 4; x < side - side / 4; ++x) {
      color.argb[std::size_t(y) * side + x] = alpha ? kRed : kRed & 0x00FFFFFF;
      mask[std::size_t(y) * side + x] = false;
    }
  }
  return win32::testing::make_test_icon(color, mask);
}

}  // namespace kestrano::share::testing_icons
