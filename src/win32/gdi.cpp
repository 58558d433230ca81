/*
 * Wraps GDI bitmaps and device contexts so that each handle is released at most once. Every
 * factory calls its Win32 creator and turns a null handle into an unexpected Win32Error::last();
 * otherwise it wraps the handle. Moves take the handle with std::exchange and leave null behind.
 * Each release nulls the member before the Win32 call, and a failed call ends the process.
 */
#include "win32/gdi.h"

#include <utility>

#include "base/fatal.h"

namespace kestrano::win32 {

// ---------------------------------------------------------------------------------------------
// WinBitmap

Win32Result<WinBitmap> WinBitmap::create_compatible(HDC dc, std::int32_t width,
                                                    std::int32_t height) {
  HBITMAP handle = CreateCompatibleBitmap(dc, width, height);
  if (handle == nullptr)
    return base::unexpected(Win32Error::last());
  return WinBitmap(handle, width, height);
}

// The size is copied, not reset, so a moved-from bitmap keeps its width and height but owns no
// handle.
WinBitmap::WinBitmap(WinBitmap&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      width_(other.width_),
      height_(other.height_) {}

WinBitmap& WinBitmap::operator=(WinBitmap&& other) noexcept {
  if (this != &other) {
    // Drops the bitmap this object owns before taking over the other's, so the old handle is not
    // leaked.
    release();
    handle_ = std::exchange(other.handle_, nullptr);
    width_ = other.width_;
    height_ = other.height_;
  }
  return *this;
}

WinBitmap::~WinBitmap() {
  release();
}

void WinBitmap::release() {
  if (handle_ == nullptr)
    return;
  // The handle is nulled before DeleteObject runs, so a later release or the destructor finds
  // nothing to delete.
  if (!DeleteObject(std::exchange(handle_, nullptr)))
    fatal_win32("Unable to delete WinBitmap object", Win32Error::last());
}

Win32Result<int> WinBitmap::set_bits(HDC dc, std::span<const std::uint32_t> pixels) const {
  // SetDIBits reads width x height pixels whatever the buffer holds: a shorter buffer is a bug of
  // the caller, never something to read past.
  if (width_ < 0 || height_ < 0 ||
      pixels.size() < static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_))
    base::fatal("Bug: pixel buffer smaller than the bitmap");
  BITMAPINFO info{};
  // 40 is the size of BITMAPINFOHEADER. With 32 bits and BI_RGB, each uint32 is one pixel and
  // there is no colour table.
  info.bmiHeader.biSize = 40;
  info.bmiHeader.biWidth = width_;
  // A negative height marks the rows as top-down, so pixels[0] is the top-left pixel; a height of
  // 3 is stored as -3.
  info.bmiHeader.biHeight = -height_;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  int lines =
      SetDIBits(dc, handle_, 0, static_cast<UINT>(height_), pixels.data(), &info, DIB_RGB_COLORS);
  if (lines == 0)
    return base::unexpected(Win32Error::last());
  return lines;
}

// ---------------------------------------------------------------------------------------------
// WindowDc

Win32Result<WindowDc> WindowDc::get(HWND hwnd) {
  HDC dc = GetDC(hwnd);
  if (dc == nullptr)
    return base::unexpected(Win32Error::last());
  // The window handle is kept because ReleaseDC must be given the same window that GetDC was
  // called with.
  return WindowDc(dc, hwnd);
}

WindowDc::WindowDc(WindowDc&& other) noexcept
    : dc_(std::exchange(other.dc_, nullptr)), hwnd_(other.hwnd_) {}

WindowDc& WindowDc::operator=(WindowDc&& other) noexcept {
  if (this != &other) {
    release();
    dc_ = std::exchange(other.dc_, nullptr);
    hwnd_ = other.hwnd_;
  }
  return *this;
}

WindowDc::~WindowDc() {
  release();
}

void WindowDc::release() {
  if (dc_ == nullptr)
    return;
  if (ReleaseDC(hwnd_, std::exchange(dc_, nullptr)) == 0)
    fatal_win32("Unable to release DC", Win32Error::last());
}

// ---------------------------------------------------------------------------------------------
// MemoryDc

Win32Result<MemoryDc> MemoryDc::create_compatible(HDC dc) {
  HDC mem = CreateCompatibleDC(dc);
  if (mem == nullptr)
    return base::unexpected(Win32Error::last());
  return MemoryDc(mem);
}

Win32Result<MemoryDc> MemoryDc::create_for_display(const WCHAR* device_name) {
  HDC dc = CreateDCW(nullptr, device_name, nullptr, nullptr);
  if (dc == nullptr)
    return base::unexpected(Win32Error::last());
  // A display DC is wrapped as a MemoryDc, so it is freed with DeleteDC like a compatible DC.
  return MemoryDc(dc);
}

MemoryDc::MemoryDc(MemoryDc&& other) noexcept : dc_(std::exchange(other.dc_, nullptr)) {}

MemoryDc& MemoryDc::operator=(MemoryDc&& other) noexcept {
  if (this != &other) {
    release();
    dc_ = std::exchange(other.dc_, nullptr);
  }
  return *this;
}

MemoryDc::~MemoryDc() {
  release();
}

void MemoryDc::release() {
  if (dc_ == nullptr)
    return;
  if (!DeleteDC(std::exchange(dc_, nullptr)))
    fatal_win32("Unable to delete DC", Win32Error::last());
}

void restore_selected_object(HDC dc, HGDIOBJ previous) {
  if (SelectObject(dc, previous) == nullptr)
    fatal_win32("Bug: can't select object back", Win32Error::last());
}

}  // namespace kestrano::win32
