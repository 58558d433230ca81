// Owners of GDI device contexts and bitmaps: each releases its handle when dropped, and a release
// that fails ends the process.
#pragma once

#include <cstdint>
#include <span>

#include "win32/win_error.h"
#include "win32/api.h"

namespace kestrano::win32 {

// A compatible bitmap with its size.
class WinBitmap {
 public:
  static Win32Result<WinBitmap> create_compatible(HDC dc, std::int32_t width, std::int32_t height);

  WinBitmap(WinBitmap&& other) noexcept;
  WinBitmap& operator=(WinBitmap&& other) noexcept;
  ~WinBitmap();

  // Writes all lines from 32-bit pixels in top-down order (BGRA, as the canvas holds them).
  // Result: the number of lines written. The buffer must hold width x height pixels.
  Win32Result<int> set_bits(HDC dc, std::span<const std::uint32_t> pixels) const;

  HBITMAP handle() const { return handle_; }
  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }

 private:
  WinBitmap(HBITMAP handle, std::int32_t width, std::int32_t height)
      : handle_(handle), width_(width), height_(height) {}
  void release();

  HBITMAP handle_ = nullptr;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
};

// A device context of GetDC: of a window, or of the whole screen for no window.
class WindowDc {
 public:
  static Win32Result<WindowDc> get(HWND hwnd);

  WindowDc(WindowDc&& other) noexcept;
  WindowDc& operator=(WindowDc&& other) noexcept;
  ~WindowDc();

  HDC dc() const { return dc_; }
  HWND hwnd() const { return hwnd_; }

 private:
  WindowDc(HDC dc, HWND hwnd) : dc_(dc), hwnd_(hwnd) {}
  void release();

  HDC dc_ = nullptr;
  HWND hwnd_ = nullptr;
};

// A memory device context, or the device context of a display device.
class MemoryDc {
 public:
  static Win32Result<MemoryDc> create_compatible(HDC dc);
  // CreateDCW of a display device such as \\.\DISPLAY1 (NUL-terminated).
  static Win32Result<MemoryDc> create_for_display(const WCHAR* device_name);

  MemoryDc(MemoryDc&& other) noexcept;
  MemoryDc& operator=(MemoryDc&& other) noexcept;
  ~MemoryDc();

  HDC dc() const { return dc_; }

 private:
  explicit MemoryDc(HDC dc) : dc_(dc) {}
  void release();

  HDC dc_ = nullptr;
};

// Selects back the object that an earlier SelectObject on the context returned; a failure ends the
// process with "Bug: can't select object back".
void restore_selected_object(HDC dc, HGDIOBJ previous);

}  // namespace kestrano::win32
