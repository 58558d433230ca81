/*
 * Wraps a GDI region handle with single ownership: factories create regions and return failures as
 * Win32Error, moves hand the handle over and null the source, and release deletes it once.
 * bounding_box and rects read a region, and new_region_pair builds two empty regions in order.
 */
#include "win32/win_region.h"

#include <cstring>

#include "base/fatal.h"

namespace kestrano::win32 {

Win32Result<WinRegion> WinRegion::empty() {
  return from_rect(RECT{0, 0, 0, 0});
}

Win32Result<WinRegion> WinRegion::from_rect(const RECT& rect) {
  HRGN handle = CreateRectRgn(rect.left, rect.top, rect.right, rect.bottom);
  if (handle == nullptr)
    return base::unexpected(Win32Error::last());
  return WinRegion(handle);
}

Win32Result<WinRegion> WinRegion::combine(const WinRegion& a, const WinRegion& b, int mode) {
  // CombineRgn writes into an existing destination region, so an empty one is created first and
  // then overwritten.
  auto result = empty();
  if (!result)
    return result;
  if (CombineRgn(result->handle_, a.handle_, b.handle_, mode) == ERROR) {
    // The error is taken first; the new region is deleted on return.
    return base::unexpected(Win32Error::last());
  }
  return result;
}

WinRegion::WinRegion(WinRegion&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

WinRegion& WinRegion::operator=(WinRegion&& other) noexcept {
  if (this != &other) {
    // The current handle is deleted before the other's is taken, so it does not leak.
    release();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

WinRegion::~WinRegion() {
  release();
}

void WinRegion::release() {
  if (handle_ == nullptr)
    return;
  // The handle is nulled before DeleteObject, so a second release never deletes it again.
  if (!DeleteObject(std::exchange(handle_, nullptr)))
    fatal_win32("Unable to delete WinRegion object", Win32Error::last());
}

RECT WinRegion::bounding_box() const {
  RECT box{0, 0, 0, 0};
  if (GetRgnBox(handle_, &box) == ERROR)
    base::fatal("Bug: GetRgnBox called on a non-existing region");
  return box;
}

Win32Result<std::vector<RECT>> WinRegion::rects() const {
  // With a null buffer GetRegionData reports the byte size it needs; zero means failure.
  DWORD size = GetRegionData(handle_, 0, nullptr);
  if (size == 0)
    return base::unexpected(Win32Error::last());
  std::vector<unsigned char> bytes(size);
  if (GetRegionData(handle_, size, reinterpret_cast<RGNDATA*>(bytes.data())) == 0)
    return base::unexpected(Win32Error::last());
  RGNDATAHEADER header;
  if (size < sizeof header)
    return std::vector<RECT>{};
  std::memcpy(&header, bytes.data(), sizeof header);
  // Never read beyond what the buffer holds, whatever the count says.
  std::size_t room = (size - sizeof header) / sizeof(RECT);
  // With a 32-byte header and 16-byte RECTs, a 64-byte buffer gives room 2, so a count of 5 is cut
  // to 2.
  std::size_t count = std::min<std::size_t>(header.nCount, room);
  std::vector<RECT> rects(count);
  if (count > 0)
    std::memcpy(rects.data(), bytes.data() + sizeof header, count * sizeof(RECT));
  return rects;
}

Win32Result<std::pair<WinRegion, WinRegion>> new_region_pair() {
  auto first = WinRegion::empty();
  if (!first)
    return base::unexpected(first.error());
  auto second = WinRegion::empty();
  if (!second)
    return base::unexpected(second.error());  // the first is released on return
  return std::pair<WinRegion, WinRegion>(std::move(*first), std::move(*second));
}

}  // namespace kestrano::win32
