/*
 * Finds, draws and lists the windows offered for sharing. find_window_icon tries the class icon,
 * three WM_GETICON queries, the small class icon and the system default in that order.
 * draw_window_icon draws the icon into a memory bitmap and reads it back as RGBA, falling back to
 * the mask for icons without alpha. gather_shareable_windows filters the enumerated windows, draws
 * each allowed one's icon and reads its rectangle and process id.
 */
#include "share/share_windows.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "base/log.h"
#include "capture/window_list.h"
#include "win32/gdi.h"
#include "win32/win_error.h"

namespace kestrano::share {
namespace {

constexpr std::string_view kCapturerTarget = "kestrano_lib::client::capturer";
// IDI_WINLOGO; the header's macro follows the UNICODE setting, this code always calls the W form.
constexpr WORD kWinLogoIconId = 32517;

// The class long comes back as an integer; zero means the class has no such icon.
HICON class_icon(HWND hwnd, int index) {
  return reinterpret_cast<HICON>(GetClassLongPtrW(hwnd, index));
}

// WM_GETICON within the time limit. A window whose thread is hung or does not answer in time
// gives no icon, and `answering` is cleared so that the remaining queries are not sent at all.
HICON query_icon(HWND hwnd, WPARAM kind, bool& answering) {
  if (!answering)
    return nullptr;
  DWORD_PTR result = 0;
  // A zero return means timeout or failure. A nonzero return with a zero result means the window
  // answered without an icon, so `answering` stays set and the next kind is still asked.
  if (SendMessageTimeoutW(hwnd, WM_GETICON, kind, 0, SMTO_ABORTIFHUNG, kIconQueryTimeoutMs,
                          &result) == 0) {
    answering = false;
    return nullptr;
  }
  return reinterpret_cast<HICON>(result);
}

// The bitmaps that GetIconInfo hands to its caller; released first when drawing is done, and on
// every early return.
class IconBitmaps {
 public:
  // Takes over both bitmaps from GetIconInfo; the color one may be null, and release skips null
  // handles.
  explicit IconBitmaps(const ICONINFO& info) : mask_(info.hbmMask), color_(info.hbmColor) {}
  IconBitmaps(const IconBitmaps&) = delete;
  IconBitmaps& operator=(const IconBitmaps&) = delete;
  ~IconBitmaps() { release(); }

  // Each handle is nulled after deletion, so the destructor after an explicit release does
  // nothing; a failed DeleteObject ends the process.
  void release() {
    for (HBITMAP* bitmap : {&mask_, &color_}) {
      if (*bitmap != nullptr && !DeleteObject(*bitmap))
        win32::fatal_win32(kIconReleaseFailed, win32::Win32Error::last());
      *bitmap = nullptr;
    }
  }

 private:
  HBITMAP mask_;
  HBITMAP color_;
};

// Checks byte 3 of each four-byte pixel; an image with no pixels counts as all transparent.
bool all_transparent(const image::RgbaImage& image) {
  for (std::size_t i = 3; i < image.pixels.size(); i += 4)
    if (image.pixels[i] != 0)
      return false;
  return true;
}

// Where the mask is set the pixel is transparent; everywhere else it is opaque.
void apply_mask(image::RgbaImage& color, const image::RgbaImage& mask) {
  const std::size_t n = std::min(color.pixels.size(), mask.pixels.size());
  // n is the smaller buffer, and `i + 3 < n` leaves out any partial last pixel.
  for (std::size_t i = 0; i + 3 < n; i += 4) {
    // Only the first byte of a mask pixel is tested: non-zero clears all four color bytes, zero
    // makes the pixel fully opaque.
    if (mask.pixels[i] != 0) {
      std::fill_n(color.pixels.begin() + static_cast<std::ptrdiff_t>(i), 4, std::uint8_t{0});
    } else {
      color.pixels[i + 3] = 255;
    }
  }
}

std::string hex_handle(HWND hwnd) {
  // "0x", sixteen hex digits and the terminator fit a 64-bit handle.
  char text[2 + 16 + 1];
  std::snprintf(text, sizeof text, "0x%llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(hwnd)));
  return text;
}

}  // namespace

HICON find_window_icon(HWND hwnd) {
  bool answering = true;
  HICON icon = class_icon(hwnd, GCLP_HICON);
  if (icon == nullptr)
    icon = query_icon(hwnd, ICON_BIG, answering);
  if (icon == nullptr)
    icon = query_icon(hwnd, ICON_SMALL, answering);
  if (icon == nullptr)
    icon = query_icon(hwnd, ICON_SMALL2, answering);
  if (icon == nullptr)
    icon = class_icon(hwnd, GCLP_HICONSM);
  if (icon == nullptr)
    icon = LoadIconW(nullptr, MAKEINTRESOURCEW(kWinLogoIconId));
  // The system default icon should always load, so its absence ends the process instead of
  // returning nothing.
  if (icon == nullptr)
    win32::fatal_win32(kDefaultIconMissing, win32::Win32Error::last());
  return icon;
}

std::optional<image::RgbaImage> draw_window_icon(HWND hwnd) {
  const HICON icon = find_window_icon(hwnd);
  ICONINFO info{};
  if (!GetIconInfo(icon, &info))
    return std::nullopt;
  // Wrapped at once so that every early return below deletes both bitmaps.
  IconBitmaps icon_bitmaps(info);

  auto screen = win32::WindowDc::get(nullptr);
  if (!screen.has_value())
    return std::nullopt;
  auto memory = win32::MemoryDc::create_compatible(screen->dc());
  if (!memory.has_value())
    return std::nullopt;
  // A hotspot of 16, 16 gives a 32 x 32 drawing.
  const auto width = static_cast<std::int32_t>(2 * info.xHotspot);
  const auto height = static_cast<std::int32_t>(2 * info.yHotspot);
  auto bitmap = win32::WinBitmap::create_compatible(screen->dc(), width, height);
  if (!bitmap.has_value())
    return std::nullopt;
  const HGDIOBJ previous = SelectObject(memory->dc(), bitmap->handle());
  if (previous == nullptr || previous == HGDI_ERROR)
    return std::nullopt;

  DrawIconEx(memory->dc(), 0, 0, icon, width, height, 0, nullptr, DI_NORMAL);
  image::RgbaImage color = capture::read_bitmap_rgba(memory->dc(), *bitmap);
  // The mask is drawn into the same bitmap, so `color` must be read before this redraw.
  if (all_transparent(color)) {
    // An icon without alpha channel: its mask tells the background from the picture.
    DrawIconEx(memory->dc(), 0, 0, icon, width, height, 0, nullptr, DI_MASK);
    const image::RgbaImage mask = capture::read_bitmap_rgba(memory->dc(), *bitmap);
    apply_mask(color, mask);
  }

  icon_bitmaps.release();
  // The original object is selected back before the bitmap is destroyed, since GDI does not delete
  // a bitmap that is still selected into a context.
  win32::restore_selected_object(memory->dc(), previous);
  // The bitmap, the memory context and the screen context are released in this order.
  return color;
}

ShareableWindows gather_shareable_windows(const capture::ApplicationFilter& filter,
                                          const capture::SystemCapturer* current) {
  ShareableWindows result;
  const std::vector<capture::WindowInfo> windows = capture::enumerate_windows();
  for (const capture::WindowInfo& window : windows) {
    // Shell windows are dropped before the filter and so never count as blocked.
    if (capture::is_shell_window_class(window.class_name))
      continue;
    switch (filter.classify(window.whole_title)) {
      case capture::FilterVerdict::NoTitle:
        continue;
      case capture::FilterVerdict::Blocked:
        ++result.filtered_windows;
        continue;
      case capture::FilterVerdict::Allowed:
        break;
    }
    // A window whose icon cannot be drawn, or whose rectangle cannot be read, is dropped without a
    // log and without being counted.
    std::optional<image::RgbaImage> icon = draw_window_icon(window.hwnd);
    if (!icon.has_value())
      continue;
    DWORD process_id = 0;
    // The process id stays 0 if the query fails.
    GetWindowThreadProcessId(window.hwnd, &process_id);
    RECT rect{};
    if (!GetWindowRect(window.hwnd, &rect))
      continue;
    result.windows.push_back(std::make_shared<const ShareableWindow>(
        window.class_name, window.title, window.hwnd, std::move(*icon), rect, process_id));
  }

  if (current != nullptr && current->kind() == capture::SystemCapturer::Kind::Window) {
    const HWND shared = current->window_capturer()->hwnd;
    // The search runs over the whole enumeration, not the result, so a shared window that was
    // filtered out or is a shell window still counts as listed.
    const bool listed =
        std::any_of(windows.begin(), windows.end(),
                    [shared](const capture::WindowInfo& w) { return w.hwnd == shared; });
    if (!listed)
      base::log_debug(kCapturerTarget, "Currently shared window ", hex_handle(shared),
                      " is not in list of enumerated windows");
  }
  return result;
}

}  // namespace kestrano::share
