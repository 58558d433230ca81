// Icons and the cursor of the desktop model.
#include <algorithm>
#include <cstring>

#include "win32/sim/state.h"

using namespace kestrano::win32::sim::detail;

// ---------------------------------------------------------------------------------------------
// Icons and cursors.

namespace kestrano::win32::sim::detail {

// Returns a pointer to the entry in st.icons, or null when the handle is unknown.
Icon* find_icon(State& st, HICON h) {
  auto it = st.icons.find(key(h));
  return it == st.icons.end() ? nullptr : &it->second;
}

// Draws an icon into pixels, scaled to w x h (nearest pixel), with the DrawIconEx flags.
void draw_icon(const Icon& icon, Pixels& dst, int dst_bpp, int x0, int y0, int w, int h,
               UINT flags) {
  // If any pixel of the color image has a nonzero top byte, the whole icon is alpha-blended
  // instead of drawn through the AND/XOR masks. Without a color bitmap this stays false.
  bool has_alpha = false;
  if (icon.color)
    for (auto p : icon.color->px)
      has_alpha |= (p >> 24) != 0;
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      int tx = x0 + i, ty = y0 + j;
      if (tx < 0 || ty < 0 || tx >= dst.width || ty >= dst.height)
        continue;
      // Nearest-pixel scaling: a 16-wide icon drawn 32 wide maps i = 0..31 to sx = i*16/32, so
      // each source column is used twice. A zero or negative w or h skips the loops, so these
      // divisions never see zero.
      int sx = i * icon.width / w;
      int sy = j * icon.height / h;
      std::uint32_t d = dst.at(tx, ty);
      std::uint32_t mask = icon.mask.at(sx, sy);
      // Without a color bitmap the mask is double height: the top half is the AND mask and the
      // half starting at icon.height is the XOR image.
      std::uint32_t image =
          icon.color ? icon.color->at(sx, sy) : icon.mask.at(sx, sy + icon.height);
      // On this path DI_MASK and the AND mask are ignored.
      if (has_alpha && (flags & DI_IMAGE)) {
        d = blend_straight(image, d);
      } else {
        // DI_MASK alone writes the mask itself. Combined with DI_IMAGE it is the AND-then-XOR
        // pair: all-ones mask bits keep the destination and zero bits clear it before the image is
        // XORed in. DI_IMAGE alone copies the image.
        if (flags & DI_MASK)
          d = (flags & DI_IMAGE) ? (d & mask) : mask;
        if (flags & DI_IMAGE)
          d = (flags & DI_MASK) ? (d ^ image) : image;
      }
      put(dst, dst_bpp, tx, ty, d);
    }
}

}  // namespace kestrano::win32::sim::detail

namespace {

// Returns the bitmap's pixels by value, or an empty Pixels for an unknown handle.
Pixels pixels_of(State& st, HBITMAP h) {
  Bitmap* b = find_bitmap(st, h);
  return b ? b->pixels : Pixels{};
}
}  // namespace

HICON WINAPI LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName) {
  SIM_ENTER_LOCKED("LoadIconW", nullptr);
  // Only the two system icon names with a null module resolve, and both return the one shared
  // system icon handle. Every other request fails with 1814.
  if (hInstance == nullptr && (lpIconName == IDI_APPLICATION || lpIconName == IDI_WINLOGO))
    return st.system_icon;
  SetLastError(1814);  // ERROR_RESOURCE_NAME_NOT_FOUND
  return nullptr;
}

HCURSOR WINAPI LoadCursorW(HINSTANCE hInstance, LPCWSTR lpCursorName) {
  SIM_ENTER_LOCKED("LoadCursorW", nullptr);
  // Only the arrow with a null module resolves. It returns the single shared arrow handle.
  if (hInstance == nullptr && lpCursorName == IDC_ARROW)
    return st.arrow_cursor;
  SetLastError(1814);  // ERROR_RESOURCE_NAME_NOT_FOUND
  return nullptr;
}

BOOL WINAPI GetIconInfo(HICON hIcon, PICONINFO piconinfo) {
  SIM_ENTER_LOCKED("GetIconInfo", FALSE);
  Icon* icon = find_icon(st, hIcon);
  if (icon == nullptr || piconinfo == nullptr) {
    SetLastError(ERROR_INVALID_CURSOR_HANDLE);
    return FALSE;
  }
  // The caller owns (and deletes) fresh copies of the bitmaps.
  piconinfo->fIcon = icon->is_icon;
  piconinfo->xHotspot = icon->hot_x;
  piconinfo->yHotspot = icon->hot_y;
  Icon copy = *icon;
  // The mask bitmap is 1 bpp with the mask's own size, which for a color-less icon is twice the
  // icon height.
  piconinfo->hbmMask = new_bitmap(st, copy.mask.width, copy.mask.height, 1);
  st.bitmaps[key(piconinfo->hbmMask)].pixels = copy.mask;
  // hbmColor is null for a monochrome icon.
  piconinfo->hbmColor = nullptr;
  if (copy.color) {
    piconinfo->hbmColor = new_bitmap(st, copy.width, copy.height, 32);
    st.bitmaps[key(piconinfo->hbmColor)].pixels = *copy.color;
  }
  return TRUE;
}

HICON WINAPI CreateIconIndirect(PICONINFO piconinfo) {
  SIM_ENTER_LOCKED("CreateIconIndirect", nullptr);
  // hbmMask must name a known bitmap. hbmColor may be null, which makes a monochrome icon whose
  // mask holds both halves.
  if (piconinfo == nullptr || find_bitmap(st, piconinfo->hbmMask) == nullptr ||
      (piconinfo->hbmColor != nullptr && find_bitmap(st, piconinfo->hbmColor) == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Icon icon;
  Pixels mask = pixels_of(st, piconinfo->hbmMask);
  for (auto& p : mask.px)
    p = to_mono(p);
  icon.is_icon = piconinfo->fIcon;
  if (piconinfo->hbmColor != nullptr) {
    Pixels color = pixels_of(st, piconinfo->hbmColor);
    // Only a 1 bpp color bitmap is reduced to mono values. Deeper color bitmaps keep their pixels.
    if (find_bitmap(st, piconinfo->hbmColor)->bpp == 1)
      for (auto& p : color.px)
        p = to_mono(p);
    icon.width = color.width;
    icon.height = color.height;
    // The mask is fitted to the color bitmap's size. The overlap is copied, and any area the given
    // mask does not cover stays white, so the AND step keeps the destination there.
    Pixels m = make_pixels(icon.width, icon.height, kWhite);
    for (int y = 0; y < icon.height && y < mask.height; ++y)
      for (int x = 0; x < icon.width && x < mask.width; ++x)
        m.at(x, y) = mask.at(x, y);
    icon.mask = std::move(m);
    icon.color = std::move(color);
  } else {
    icon.width = mask.width;
    // Without color the icon is half the mask's height: a 32x64 mask gives a 32x32 icon.
    icon.height = mask.height / 2;
    icon.mask = std::move(mask);
  }
  // Icons always get a centred hotspot (16,16 for 32x32). Only cursors keep the caller's hotspot.
  if (icon.is_icon) {
    icon.hot_x = static_cast<DWORD>(icon.width / 2);
    icon.hot_y = static_cast<DWORD>(icon.height / 2);
  } else {
    icon.hot_x = piconinfo->xHotspot;
    icon.hot_y = piconinfo->yHotspot;
  }
  auto h = make_handle<HICON>(st);
  st.icons[key(h)] = std::move(icon);
  return h;
}

namespace {
// DestroyIcon and DestroyCursor: the shared system objects stay. The system keeps its own copy of a
// cursor that is shown.
BOOL destroy_icon(HICON h) {
  State& st = state();
  std::lock_guard lk(st.mu);
  Icon* icon = find_icon(st, h);
  if (icon == nullptr) {
    SetLastError(ERROR_INVALID_CURSOR_HANDLE);
    return FALSE;
  }
  // Entries marked shared are left in place, yet the call still reports success.
  if (!icon->shared)
    st.icons.erase(key(h));
  return TRUE;
}
}  // namespace

BOOL WINAPI DestroyIcon(HICON hIcon) {
  SIM_ENTER("DestroyIcon", FALSE);
  return destroy_icon(hIcon);
}

BOOL WINAPI DestroyCursor(HCURSOR hCursor) {
  SIM_ENTER("DestroyCursor", FALSE);
  return destroy_icon(hCursor);
}

BOOL WINAPI DrawIconEx(HDC hdc, int xLeft, int yTop, HICON hIcon, int cxWidth, int cyWidth,
                       UINT istepIfAniCur, HBRUSH hbrFlickerFreeDraw, UINT diFlags) {
  (void)istepIfAniCur;
  SIM_ENTER_LOCKED("DrawIconEx", FALSE);
  Dc* dc = find_dc(st, hdc);
  Icon* icon = find_icon(st, hIcon);
  if (dc == nullptr || icon == nullptr) {
    SetLastError(dc == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_CURSOR_HANDLE);
    return FALSE;
  }
  // A flicker-free brush is refused, and at least one bit of DI_NORMAL (image or mask) must be
  // set.
  if (hbrFlickerFreeDraw != nullptr || (diFlags & DI_NORMAL) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A zero size means 32 with DI_DEFAULTSIZE, otherwise the icon's own size. A 16x16 icon with cx
  // = 0 and no flag draws 16 wide.
  int w = cxWidth != 0 ? cxWidth : ((diFlags & DI_DEFAULTSIZE) ? 32 : icon->width);
  int h = cyWidth != 0 ? cyWidth : ((diFlags & DI_DEFAULTSIZE) ? 32 : icon->height);
  int bpp = 32;
  // bpp starts at 32 and is passed for target_pixels to fill in.
  Pixels* target = target_pixels(st, *dc, &bpp);
  // When target_pixels finds no pixels for the DC, the call succeeds without drawing.
  if (target == nullptr)
    return TRUE;
  draw_icon(*icon, *target, bpp, xLeft, yTop, w, h, diFlags);
  return TRUE;
}

HCURSOR WINAPI SetCursor(HCURSOR hCursor) {
  if (enter("SetCursor"))
    return nullptr;
  State& st = state();
  std::lock_guard lk(st.mu);
  HCURSOR old = st.cursor.handle;
  Icon* icon = find_icon(st, hCursor);
  // A null handle is accepted and clears the cursor. An unknown non-null handle fails and leaves
  // the current cursor unchanged.
  if (hCursor != nullptr && icon == nullptr) {
    SetLastError(ERROR_INVALID_CURSOR_HANDLE);
    return nullptr;
  }
  st.cursor.handle = hCursor;
  // The icon is copied, so destroying the handle later does not change the stored cursor image.
  st.cursor.icon = icon ? *icon : Icon{};
  // Counts every successful call, including one that sets the same handle again.
  ++st.cursor_changes;
  return old;
}

HCURSOR WINAPI GetCursor() {
  State& st = state();
  std::lock_guard lk(st.mu);
  return st.cursor.handle;
}
