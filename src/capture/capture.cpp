/*
 * Copies screen pixels with GDI into RGBA images and paints the parts that may not be seen opaque
 * white. Copy owns a memory context with the target bitmap selected, blits from the source and
 * reads the pixels back in finish(). For the filtered captures, checked_copy takes the allowed
 * region before and after the blit and reports Changed when they differ; repeat_attempts then runs
 * the whole attempt again, up to kMaxCaptureAttempts times. capture_display copies a monitor
 * unfiltered, capture_display_filtered and capture_window pass checked_copy their own region
 * function, and SystemCapturer::capture picks one by kind.
 */
#include "capture/capture.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "base/fatal.h"
#include "base/log.h"
#include "capture/cover_regions.h"
#include "capture/monitors.h"
#include "capture/window_list.h"

namespace kestrano::capture {

base::Result<void, win32::Win32Error> bit_blt(HDC destination, int width, int height, HDC source,
                                              int x, int y) {
  // BitBlt returns zero on failure; the error is read at once, before another call can overwrite
  // the thread's last error.
  if (BitBlt(destination, 0, 0, width, height, source, x, y, kCaptureRop) == 0) {
    return base::unexpected(win32::Win32Error::last());
  }
  return {};
}

image::RgbaImage read_bitmap_rgba(HDC dc, const win32::WinBitmap& bitmap, bool opaque) {
  // A negative bitmap size is clamped to 0, which gives an empty image and skips GetDIBits below.
  const auto width = static_cast<std::uint32_t>(std::max(bitmap.width(), 0));
  const auto height = static_cast<std::uint32_t>(std::max(bitmap.height(), 0));
  BITMAPINFO info;
  std::memset(&info, 0, sizeof info);
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = static_cast<LONG>(width);
  // A negative height asks GetDIBits for top-down rows, so row 0 of the image is the top of the
  // screen.
  info.bmiHeader.biHeight = -static_cast<LONG>(height);
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  image::RgbaImage image(width, height);
  // A GetDIBits failure on a non-empty bitmap ends the program as a bug rather than returning an
  // error.
  if (std::size_t{width} * height != 0 &&
      GetDIBits(dc, bitmap.handle(), 0, height, image.pixels.data(), &info, DIB_RGB_COLORS) == 0) {
    win32::fatal_win32("Bug: call to GetDIBits returned an error", win32::Win32Error::last());
  }
  // The conversion below needs 4 bytes per pixel: a 10 x 2 bitmap needs at least 80 bytes.
  if (image.pixels.size() < std::size_t{width} * height * 4) {
    base::fatal("Image buffer must be big enough");
  }
  // One pass over the pixels: a captured frame is large and read on every capture.
  bgra_to_rgba(image, opaque);
  return image;
}

base::Result<void, win32::Win32Error> paint_hidden_white(image::RgbaImage& image, const RECT& area,
                                                         const win32::WinRegion& shown) {
  // The hidden part is the area minus `shown`. Each of its rectangles is moved into image
  // coordinates by subtracting the area's top-left corner. With area.left 100 and r.left 130,
  // r.right 150, the fill starts at x 30 and is 20 wide.
  auto whole = win32::WinRegion::from_rect(area);
  if (!whole)
    return base::unexpected(whole.error());
  auto hidden = win32::WinRegion::combine(*whole, shown, RGN_DIFF);
  if (!hidden)
    return base::unexpected(hidden.error());
  auto rects = hidden->rects();
  if (!rects)
    return base::unexpected(rects.error());
  for (const RECT& r : *rects) {
    const LONG x = std::max(r.left - area.left, LONG{0});
    const LONG y = std::max(r.top - area.top, LONG{0});
    const LONG right = r.right - area.left;
    const LONG bottom = r.bottom - area.top;
    // Rectangles that end up empty after the shift are skipped.
    if (right <= x || bottom <= y)
      continue;
    image::fill_rect(image, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                     static_cast<std::uint32_t>(right - x), static_cast<std::uint32_t>(bottom - y),
                     0xFFFFFFFF);
  }
  return {};
}

namespace {

// Copy steps a and b: a memory context compatible with the source with the bitmap selected into
// it, and the blit from (x, y) of the source. Dropping it restores the selected object and deletes
// the context (step e); finish() reads the pixels first (steps c and d).
class Copy {
 public:
  // Steps run in this order: context, selection, blit. If the selection fails, previous_ stays
  // null and the destructor restores nothing. If the blit fails, dropping `copy` restores the
  // previous object.
  static base::Result<Copy, win32::Win32Error> start(HDC source, const win32::WinBitmap& bitmap,
                                                     int x, int y) {
    auto memory = win32::MemoryDc::create_compatible(source);
    if (!memory)
      return base::unexpected(memory.error());
    // Copy is built before the selection so every early return below still cleans up the context.
    Copy copy(std::move(memory).value(), bitmap);
    copy.previous_ = SelectObject(copy.memory_.dc(), bitmap.handle());
    if (copy.previous_ == nullptr)
      return base::unexpected(win32::Win32Error::last());
    auto blitted = bit_blt(copy.memory_.dc(), bitmap.width(), bitmap.height(), source, x, y);
    if (!blitted)
      return base::unexpected(blitted.error());
    return copy;
  }

  // The moved-from Copy loses previous_, so only one destructor restores the selection.
  Copy(Copy&& other) noexcept
      : memory_(std::move(other.memory_)),
        bitmap_(other.bitmap_),
        previous_(std::exchange(other.previous_, nullptr)) {}
  Copy& operator=(Copy&&) = delete;
  // The destructor body runs before memory_ is destroyed, so the bitmap is deselected before its
  // context goes.
  ~Copy() {
    if (previous_ != nullptr)
      win32::restore_selected_object(memory_.dc(), previous_);
  }

  // With opaque set, every frame has A = 255, as CapturedFrame promises.
  image::RgbaImage finish() { return read_bitmap_rgba(memory_.dc(), *bitmap_, true); }

 private:
  Copy(win32::MemoryDc memory, const win32::WinBitmap& bitmap)
      : memory_(std::move(memory)), bitmap_(&bitmap) {}
  win32::MemoryDc memory_;
  // The pointer points to the caller's bitmap. In checked_copy and capture_display the bitmap is
  // declared before the Copy, so it outlives it.
  const win32::WinBitmap* bitmap_;
  HGDIOBJ previous_ = nullptr;
};

geometry::Rect rect_of(const RECT& r) {
  return geometry::Rect{r.left, r.right, r.top, r.bottom};
}

// Changed means the region differed around the copy. Nothing means no frame this time.
enum class Attempt { Changed, Nothing };

// One attempt's outcome: a frame, nothing, the hidden area changed during the copy, or an error.
using AttemptResult = base::Result<std::variant<CapturedFrame, Attempt>, CaptureError>;

// The region-checked copy shared by the filtered screen and the window capture: R before the copy,
// R2 after it; when they differ the attempt is repeated.
AttemptResult checked_copy(
    HDC source, POINT source_origin, const RECT& area,
    const std::function<base::Result<win32::WinRegion, win32::Win32Error>()>& region) {
  const int width = area.right - area.left;
  const int height = area.bottom - area.top;
  // A window without area (its owned windows may still be shown) has nothing to copy: no frame,
  // rather than an image of no width or height that no frame buffer can take.
  if (width <= 0 || height <= 0)
    return {Attempt::Nothing};
  // The bitmap has the area's size, and the blit fills all of it starting from source_origin.
  auto bitmap = win32::WinBitmap::create_compatible(source, width, height);
  if (!bitmap)
    return base::unexpected(CaptureError(bitmap.error()));
  auto before = region();
  if (!before)
    return base::unexpected(CaptureError(before.error()));
  // An empty bounding box means no allowed part is visible, so the attempt gives no frame without
  // copying.
  const RECT box = before->bounding_box();
  if (box.right - box.left == 0 || box.bottom - box.top == 0)
    return {Attempt::Nothing};
  auto copy = Copy::start(source, *bitmap, source_origin.x, source_origin.y);
  if (!copy)
    return base::unexpected(CaptureError(copy.error()));
  {
    auto after = region();
    if (!after)
      return base::unexpected(CaptureError(after.error()));
    // Only TRUE counts as equal. A different region, and equally an EqualRgn error, makes the
    // attempt repeat.
    if (EqualRgn(before->handle(), after->handle()) != TRUE)
      return {Attempt::Changed};
  }
  image::RgbaImage image = copy->finish();
  // The region taken before the copy is used for painting, since it matched the one taken after.
  auto painted = paint_hidden_white(image, area, *before);
  if (!painted)
    return base::unexpected(CaptureError(painted.error()));
  return {CapturedFrame{std::move(image), rect_of(area)}};
}

// Repeats an attempt while the hidden area changes, up to the bound.
CaptureResult repeat_attempts(base::Generation generation,
                              const std::function<AttemptResult()>& attempt) {
  // Only Changed loops. An error, a frame or Nothing ends the loop at the first attempt that gives
  // it.
  for (int i = 0; i < kMaxCaptureAttempts; ++i) {
    auto result = attempt();
    if (!result)
      return base::unexpected(std::move(result).error());
    if (auto* frame = std::get_if<CapturedFrame>(&*result)) {
      return std::optional<CapturedFrame>(std::move(*frame));
    }
    if (std::get<Attempt>(*result) == Attempt::Nothing)
      return std::optional<CapturedFrame>();
  }
  // After ten changed attempts the result is success without a frame, not an error.
  base::log_warn(capturer_log_target(generation), "The shown windows kept changing during ",
                 kMaxCaptureAttempts, " capture attempts, no frame this time");
  return std::optional<CapturedFrame>();
}

// The title test of the window capture: nothing for an unreadable, empty or filtered title.
base::Result<bool, CaptureError> window_title_allowed(HWND hwnd, const ApplicationFilter& filter,
                                                      base::Generation generation) {
  // An unreadable title is an error only for the legacy generation. The current one just gives no
  // frame.
  auto title = get_window_title(hwnd);
  if (!title) {
    if (generation == base::Generation::Legacy)
      return base::unexpected(CaptureError(title.error()));
    return false;
  }
  return filter.allows(*title);
}

}  // namespace

// There is no region check here: the whole monitor is copied once, with the bitmap sized to its
// bounds.
base::Result<CapturedFrame, CaptureError> capture_display(HMONITOR monitor) {
  auto dc = open_monitor_dc(monitor);
  if (!dc)
    return base::unexpected(std::move(dc).error());
  const RECT& bounds = dc->bounds;
  auto bitmap = win32::WinBitmap::create_compatible(dc->dc.dc(), bounds.right - bounds.left,
                                                    bounds.bottom - bounds.top);
  if (!bitmap)
    return base::unexpected(CaptureError(bitmap.error()));
  // dc->origin is where the monitor's pixels start in its context.
  auto copy = Copy::start(dc->dc.dc(), *bitmap, dc->origin.x, dc->origin.y);
  if (!copy)
    return base::unexpected(CaptureError(copy.error()));
  return CapturedFrame{copy->finish(), rect_of(bounds)};
}

CaptureResult capture_display_filtered(HMONITOR monitor, const ApplicationFilter& filter,
                                       base::Generation generation) {
  // The monitor context is opened again on each attempt.
  return repeat_attempts(generation, [&]() -> AttemptResult {
    auto dc = open_monitor_dc(monitor);
    if (!dc)
      return base::unexpected(std::move(dc).error());
    return checked_copy(dc->dc.dc(), dc->origin, dc->bounds,
                        [&] { return allowed_windows_region(filter, generation); });
  });
}

CaptureResult capture_window(const WindowCapturer& capturer, const ApplicationFilter& filter,
                             base::Generation generation) {
  const HWND hwnd = capturer.hwnd;
  return repeat_attempts(generation, [&]() -> AttemptResult {
    // Current treats any state but Visible as a gone window. Legacy errs only when the handle is
    // no window and gives no frame when the window is not shown.
    if (generation == base::Generation::Current) {
      if (get_window_state(hwnd) != WindowState::Visible) {
        return base::unexpected(CaptureError(std::string(kWindowGone)));
      }
    } else {
      const WindowShown shown = is_window_shown(hwnd);
      if (shown == WindowShown::NotAWindow) {
        return base::unexpected(CaptureError(std::string(kWindowGone)));
      }
      if (shown == WindowShown::No)
        return {Attempt::Nothing};
    }
    auto allowed = window_title_allowed(hwnd, filter, generation);
    if (!allowed)
      return base::unexpected(std::move(allowed).error());
    if (!*allowed)
      return {Attempt::Nothing};
    auto rect = get_window_rect(hwnd);
    if (!rect)
      return base::unexpected(CaptureError(rect.error()));
    // The copy is taken from the screen, so windows lying over the shared one are in the pixels.
    // The region then paints them white.
    auto screen_dc = win32::WindowDc::get(nullptr);
    if (!screen_dc)
      return base::unexpected(CaptureError(screen_dc.error()));
    const HDC screen = screen_dc->dc();
    // The window rectangle is both the source origin and the captured area.
    return checked_copy(screen, POINT{rect->left, rect->top}, *rect,
                        [&] { return shared_window_region(capturer, filter, generation); });
  });
}

CaptureResult SystemCapturer::capture(const ApplicationFilter& filter,
                                      base::Generation generation) const {
  switch (kind_) {
    case Kind::Window:
      return capture_window(*window_capturer(), filter, generation);
    case Kind::Display:
      return capture_display_filtered(display_capturer()->id, filter, generation);
    case Kind::Full:
      // A full screen is copied unfiltered only when the filter has no lists. Otherwise it is
      // filtered like Display.
      if (!filter.has_lists()) {
        auto frame = capture_display(display_capturer()->id);
        if (!frame)
          return base::unexpected(std::move(frame).error());
        return std::optional<CapturedFrame>(std::move(frame).value());
      }
      return capture_display_filtered(display_capturer()->id, filter, generation);
  }
  // This is reached only for a kind the switch does not name, and gives no frame.
  return std::optional<CapturedFrame>();
}

}  // namespace kestrano::capture
