// Device contexts, bitmaps, drawing, screen composition, layered windows, icons and the cursor of
// the desktop model.
#include <algorithm>
#include <cstring>

#include "base/ascii.h"
#include "win32/sim/state.h"

namespace kestrano::win32::sim::detail {

namespace {

// White without alpha: the value that monochrome pixels and WHITENESS store, with 0 as black.
constexpr std::uint32_t kWhite = 0x00FFFFFF;

Pixels make_pixels(int w, int h, std::uint32_t value) {
  Pixels p;
  p.width = w;
  p.height = h;
  p.px.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), value);
  return p;
}

// The mean of the three colour bytes decides: 128 or more is white. Example: 0x00808080 averages
// 128 and gives white; 0x007F7F7F averages 127 and gives black. The alpha byte is dropped.
std::uint32_t to_mono(std::uint32_t c) {
  unsigned r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
  return (r + g + b) / 3 >= 128 ? kWhite : 0;
}

// Source-over of a premultiplied pixel onto another.
std::uint32_t blend_premultiplied(std::uint32_t src, std::uint32_t dst) {
  // Each of the four bytes, alpha included, becomes s + d * (255 - a) / 255 rounded and clamped to
  // 255. Example: 0x80400000 over 0xFF0000FF gives alpha 128 + 127 = 255, red 64, blue (255 * 127
  // + 127) / 255 = 127, so 0xFF40007F.
  unsigned a = src >> 24;
  std::uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    unsigned s = (src >> shift) & 0xFF;
    unsigned d = (dst >> shift) & 0xFF;
    unsigned v = s + (d * (255 - a) + 127) / 255;
    out |= std::min(v, 255u) << shift;
  }
  return out;
}

// Source-over of a straight-alpha pixel onto another (the result is premultiplied).
std::uint32_t blend_straight(std::uint32_t src, std::uint32_t dst) {
  // The colour bytes are multiplied by alpha with rounding while alpha is kept, then blended as
  // premultiplied. Example: 0x80FF0000 becomes 0x80800000, since (255 * 128 + 127) / 255 = 128.
  unsigned a = src >> 24;
  std::uint32_t pre = src & 0xFF000000;
  for (int shift = 0; shift < 24; shift += 8)
    pre |= ((((src >> shift) & 0xFF) * a + 127) / 255) << shift;
  return blend_premultiplied(pre, dst);
}

// The composition paints a window only if it is visible, not minimised, not cloaked and not
// message-only.
bool shown(const Window& w) {
  return (w.style & WS_VISIBLE) != 0 && (w.style & WS_MINIMIZE) == 0 && w.cloaked == 0 &&
         !w.message_only;
}

}  // namespace

namespace {

// Builds a key from everything compose_windows reads: the area, the layered flag, the pixel write
// counter, the desktop colour, and for each window in z-order its handle, rectangle, styles,
// cloak, message-only flag, fill and whether it has layered content. Changes to window pixels show
// only through window_pixel_writes, so every writer must bump it.
std::vector<std::uint64_t> screen_signature(const State& st, const RECT& area, bool with_layered) {
  // Packs two LONGs into one word with the first in the high half; casting through uint32_t keeps
  // a negative coordinate from sign-extending into the other half.
  auto word = [](LONG a, LONG b) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(a)) << 32) |
           static_cast<std::uint32_t>(b);
  };
  std::vector<std::uint64_t> out;
  out.reserve(4 + st.zorder.size() * 6);
  out.push_back(word(area.left, area.top));
  out.push_back(word(area.right, area.bottom));
  out.push_back(with_layered ? 1 : 0);
  out.push_back(st.window_pixel_writes);
  out.push_back(st.desktop_color);
  for (HWND hwnd : st.zorder) {
    const Window& win = st.windows.at(key(hwnd));
    out.push_back(key(hwnd));
    out.push_back(word(win.rect.left, win.rect.top));
    out.push_back(word(win.rect.right, win.rect.bottom));
    out.push_back(word(static_cast<LONG>(win.style), static_cast<LONG>(win.ex_style)));
    out.push_back(word(static_cast<LONG>(win.cloaked), win.message_only ? 1 : 0));
    out.push_back(word(static_cast<LONG>(win.fill), win.layered ? 1 : 0));
  }
  return out;
}

// Paints the windows bottom to top over the desktop colour, row by row.
Pixels compose_windows(const State& st, const RECT& area, bool with_layered) {
  // The 0L + makes the subtraction long, and an inverted area clamps to an empty picture instead
  // of a negative size.
  int w = std::max(0L + area.right - area.left, 0L);
  int h = std::max(0L + area.bottom - area.top, 0L);
  Pixels out = make_pixels(w, h, st.desktop_color);
  // zorder lists the topmost window first, so walking it backwards paints from the bottom and each
  // window covers the ones below it.
  for (auto it = st.zorder.rbegin(); it != st.zorder.rend(); ++it) {
    const Window& win = st.windows.at(key(*it));
    if (!shown(win))
      continue;
    bool layered = (win.ex_style & WS_EX_LAYERED) != 0;
    // Layered windows are painted only when the caller asks for them (CAPTUREBLT) and only once
    // they have presented content; otherwise they leave what lies beneath.
    if (layered && (!with_layered || !win.layered))
      continue;
    RECT r = win.rect;
    // r is clipped to the area, and windows entirely outside it are skipped.
    if (!intersect(r, area))
      continue;
    for (LONG y = r.top; y < r.bottom; ++y) {
      // wy and wx0 are the window-relative coordinates of the first clipped pixel in this row, and
      // d points at the matching output pixel.
      const int wy = y - win.rect.top;
      std::uint32_t* d = &out.at(r.left - area.left, y - area.top);
      const int wx0 = r.left - win.rect.left;
      const int n = r.right - r.left;
      if (layered) {
        const Pixels& src = *win.layered;
        for (int i = 0; i < n; ++i) {
          // Layered content smaller than the window leaves the rest of its rectangle showing what
          // lies beneath.
          if (wx0 + i < src.width && wy < src.height)
            d[i] = blend_premultiplied(src.at(wx0 + i, wy), d[i]);
        }
        continue;
      }
      // Pixels where the window has them, its fill colour beyond.
      int copied = 0;
      if (!win.pixels.px.empty() && wy < win.pixels.height && wx0 < win.pixels.width) {
        // Example: window pixels 80 wide and a clipped row starting at wx0 = 50 with n = 40: 30
        // pixels are copied and the last 10 get the fill colour.
        copied = std::min(n, win.pixels.width - wx0);
        std::copy_n(&win.pixels.px[static_cast<std::size_t>(wy) * win.pixels.width + wx0], copied,
                    d);
      }
      std::fill(d + copied, d + n, win.fill);
    }
  }
  return out;
}

}  // namespace

// Recomposes only when the signature differs, otherwise reuses the single cached picture, so
// alternating areas recompose each time. The reference points into st.screen_cache and stays valid
// only until the next compose.
const Pixels& compose(State& st, const RECT& area, bool with_layered) {
  std::vector<std::uint64_t> signature = screen_signature(st, area, with_layered);
  if (signature != st.screen_cache.signature) {
    st.screen_cache.pixels = compose_windows(st, area, with_layered);
    st.screen_cache.signature = std::move(signature);
  }
  return st.screen_cache.pixels;
}

void install_system_objects(State& st) {
  // The stock bitmap is 1 x 1, monochrome and black, and is marked stock so that selection
  // tracking and DeleteObject leave it alone.
  st.stock_bitmap = make_handle<HBITMAP>(st);
  Bitmap stock;
  stock.pixels = make_pixels(1, 1, 0);
  stock.bpp = 1;
  stock.stock = true;
  st.bitmaps[key(st.stock_bitmap)] = stock;
  // Pushed in order, so GetStockObject(i) answers the brush at position i: white, light grey,
  // grey, dark grey, black, and a sixth black one. Each is marked stock.
  const COLORREF brush_colors[] = {RGB(255, 255, 255), RGB(192, 192, 192), RGB(128, 128, 128),
                                   RGB(64, 64, 64),    RGB(0, 0, 0),       RGB(0, 0, 0)};
  for (COLORREF c : brush_colors) {
    auto h = make_handle<HBRUSH>(st);
    st.brushes[key(h)] = Brush{c, true};
    st.stock_brushes.push_back(h);
  }
  // The application icon: a 32 x 32 blue disc with alpha on a transparent background.
  Icon icon;
  icon.width = icon.height = 32;
  icon.hot_x = icon.hot_y = 16;
  icon.mask = make_pixels(32, 32, 0);
  icon.color = make_pixels(32, 32, 0);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      int dx = x - 16, dy = y - 16;
      // Pixels whose squared distance from (16, 16) is below 196 form the disc, with opaque colour
      // and mask 0 (drawn); outside it the colour is transparent and the mask white (transparent).
      bool in = dx * dx + dy * dy < 14 * 14;
      icon.color->at(x, y) = in ? 0xFF2060C0 : 0x00000000;
      icon.mask.at(x, y) = in ? 0 : kWhite;
    }
  // Shared icons survive DestroyIcon and DestroyCursor.
  icon.shared = true;
  st.system_icon = make_handle<HICON>(st);
  st.icons[key(st.system_icon)] = icon;
  // The arrow cursor: a black triangle with a white edge, hot spot at its tip.
  Icon arrow;
  arrow.width = arrow.height = 32;
  arrow.is_icon = FALSE;
  arrow.mask = make_pixels(32, 32, kWhite);
  arrow.color = make_pixels(32, 32, 0);
  // Row y covers x from 0 to y / 2 + 1 (at most 11), a triangle that widens downwards over 20
  // rows; its left column, right edge and last row are white and the inside black, and the mask is
  // 0 only there.
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x <= y / 2 + 1 && x < 12; ++x) {
      arrow.mask.at(x, y) = 0;
      arrow.color->at(x, y) = (x == 0 || x == y / 2 + 1 || y == 19) ? 0xFFFFFFFF : 0xFF000000;
    }
  arrow.shared = true;
  st.arrow_cursor = make_handle<HCURSOR>(st);
  st.icons[key(st.arrow_cursor)] = arrow;
}

// The copy is not shared, so destroy_icon can remove it even when it was copied from a system
// object.
Icon copy_icon(const Icon& icon) {
  Icon c = icon;
  c.shared = false;
  return c;
}

namespace {

Dc* find_dc(State& st, HDC hdc) {
  auto it = st.dcs.find(key(hdc));
  return it == st.dcs.end() ? nullptr : &it->second;
}
Bitmap* find_bitmap(State& st, HBITMAP h) {
  auto it = st.bitmaps.find(key(h));
  return it == st.bitmaps.end() ? nullptr : &it->second;
}

// The pixels a DC draws into: the selected bitmap of a memory DC, the pixels of a plain window.
Pixels* target_pixels(State& st, Dc& dc, int* bpp) {
  *bpp = 32;
  if (dc.kind == DcKind::Memory) {
    Bitmap* b = find_bitmap(st, dc.bitmap);
    if (b == nullptr)
      return nullptr;
    *bpp = b->bpp;
    return &b->pixels;
  }
  if (dc.kind == DcKind::Window) {
    Window* w = find_window(st, dc.hwnd);
    if (w == nullptr || (w->ex_style & WS_EX_LAYERED) != 0)
      return nullptr;
    int ww = w->rect.right - w->rect.left, wh = w->rect.bottom - w->rect.top;
    // A window's pixel buffer is remade in its fill colour whenever its size differs from the
    // rectangle, so earlier drawing is lost after a resize.
    if (w->pixels.width != ww || w->pixels.height != wh)
      w->pixels = make_pixels(ww, wh, w->fill);
    // Counted before the caller writes, so any composition cached from here on has a new
    // signature.
    ++st.window_pixel_writes;
    return &w->pixels;
  }
  return nullptr;
}

// The pixels a DC reads from, for an area of the DC's coordinates.
std::optional<Pixels> source_pixels(State& st, Dc& dc, int x, int y, int w, int h,
                                    bool with_layered) {
  // A memory DC copies the requested rectangle from its bitmap, with 0 where it reaches outside
  // the bitmap. Any other DC reads the composed screen at its origin plus (x, y).
  if (dc.kind == DcKind::Memory) {
    Bitmap* b = find_bitmap(st, dc.bitmap);
    if (b == nullptr)
      return std::nullopt;
    Pixels out = make_pixels(w, h, 0);
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) {
        int sx = x + i, sy = y + j;
        if (sx >= 0 && sy >= 0 && sx < b->pixels.width && sy < b->pixels.height)
          out.at(i, j) = b->pixels.at(sx, sy);
      }
    return out;
  }
  // Example: a window DC at origin (100, 50) reading (10, 0) at 20 x 5 composes the screen area
  // (110, 50)-(130, 55).
  RECT area{dc.origin.x + x, dc.origin.y + y, dc.origin.x + x + w, dc.origin.y + y + h};
  Pixels out = compose(st, area, with_layered);
  // The screen has no alpha channel: captures read 0 there.
  for (auto& p : out.px)
    p &= 0x00FFFFFF;
  return out;
}

std::uint32_t apply_rop(DWORD rop, std::uint32_t src, std::uint32_t dst) {
  // CAPTUREBLT is masked off because it only chooses whether layered windows are composed. The
  // operations work on whole 32-bit values, alpha byte included.
  switch (rop & ~CAPTUREBLT) {
    case SRCCOPY:
      return src;
    case SRCAND:
      return src & dst;
    case SRCINVERT:
      return src ^ dst;
    case SRCPAINT:
      return src | dst;
    case BLACKNESS:
      return 0;
    case WHITENESS:
      return kWhite;
    default:
      return dst;
  }
}

bool known_rop(DWORD rop) {
  switch (rop & ~CAPTUREBLT) {
    case SRCCOPY:
    case SRCAND:
    case SRCINVERT:
    case SRCPAINT:
    case BLACKNESS:
    case WHITENESS:
      return true;
    default:
      return false;
  }
}

// Writes outside the pixels are dropped, and a 1-bit target stores only black or white through
// to_mono.
void put(Pixels& dst, int bpp, int x, int y, std::uint32_t value) {
  if (x < 0 || y < 0 || x >= dst.width || y >= dst.height)
    return;
  dst.at(x, y) = bpp == 1 ? to_mono(value) : value;
}

}  // namespace

}  // namespace kestrano::win32::sim::detail

using namespace kestrano::win32::sim::detail;

// ---------------------------------------------------------------------------------------------
// Device contexts.

HDC WINAPI GetDC(HWND hWnd) {
  SIM_ENTER("GetDC", nullptr);
  State& st = state();
  std::lock_guard lk(st.mu);
  Dc dc;
  if (hWnd == nullptr) {
    dc.kind = DcKind::Screen;
  } else {
    Window* w = own_window(st, hWnd);
    if (w == nullptr)
      return nullptr;
    dc.kind = DcKind::Window;
    dc.hwnd = hWnd;
    dc.origin = POINT{w->rect.left, w->rect.top};
  }
  // The DC holds this brush until another one is selected, and DeleteObject refuses a brush that
  // any DC still holds.
  dc.brush = static_cast<HBRUSH>(st.stock_brushes[WHITE_BRUSH]);
  auto h = make_handle<HDC>(st);
  st.dcs[key(h)] = dc;
  return h;
}

int WINAPI ReleaseDC(HWND hWnd, HDC hDC) {
  SIM_ENTER("ReleaseDC", 0);
  State& st = state();
  std::lock_guard lk(st.mu);
  Dc* dc = find_dc(st, hDC);
  if (dc == nullptr || (dc->kind != DcKind::Screen && dc->kind != DcKind::Window) ||
      dc->hwnd != hWnd) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  st.dcs.erase(key(hDC));
  return 1;
}

HDC WINAPI CreateDCW(LPCWSTR pwszDriver, LPCWSTR pwszDevice, LPCWSTR pszPort, const DEVMODEW* pdm) {
  (void)pszPort;
  (void)pdm;
  SIM_ENTER("CreateDCW", nullptr);
  State& st = state();
  std::lock_guard lk(st.mu);
  Dc dc;
  dc.kind = DcKind::Display;
  dc.brush = static_cast<HBRUSH>(st.stock_brushes[WHITE_BRUSH]);
  bool found = false;
  if (pwszDevice != nullptr) {
    for (HMONITOR m : st.monitor_order) {
      const Monitor& mon = st.monitors[key(m)];
      if (kestrano::base::ascii_iequals(mon.device, pwszDevice)) {
        dc.origin = POINT{mon.rect.left, mon.rect.top};
        found = true;
        break;
      }
    }
  } else if (pwszDriver != nullptr && kestrano::base::ascii_iequals(pwszDriver, u"display")) {
    found = true;
  }
  if (!found) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto h = make_handle<HDC>(st);
  st.dcs[key(h)] = dc;
  return h;
}

HDC WINAPI CreateCompatibleDC(HDC hdc) {
  SIM_ENTER("CreateCompatibleDC", nullptr);
  State& st = state();
  std::lock_guard lk(st.mu);
  if (hdc != nullptr && find_dc(st, hdc) == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  Dc dc;
  dc.kind = DcKind::Memory;
  dc.bitmap = st.stock_bitmap;
  dc.brush = static_cast<HBRUSH>(st.stock_brushes[WHITE_BRUSH]);
  auto h = make_handle<HDC>(st);
  st.dcs[key(h)] = dc;
  return h;
}

BOOL WINAPI DeleteDC(HDC hdc) {
  SIM_ENTER("DeleteDC", FALSE);
  State& st = state();
  std::lock_guard lk(st.mu);
  Dc* dc = find_dc(st, hdc);
  // Contexts of GetDC are released with ReleaseDC, never deleted.
  if (dc == nullptr || dc->kind == DcKind::Screen || dc->kind == DcKind::Window) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Only non-stock bitmaps record their DC, and clearing that record lets DeleteObject delete the
  // bitmap afterwards.
  if (Bitmap* b = find_bitmap(st, dc->bitmap); b != nullptr && !b->stock)
    b->selected_in = nullptr;
  st.dcs.erase(key(hdc));
  return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Bitmaps and objects.

namespace {
// A new bitmap starts all zero (black) and is not selected into any DC.
HBITMAP new_bitmap(State& st, int w, int h, int bpp) {
  Bitmap b;
  b.pixels = make_pixels(w, h, 0);
  b.bpp = bpp;
  auto handle = make_handle<HBITMAP>(st);
  st.bitmaps[key(handle)] = std::move(b);
  return handle;
}
bool too_big(int w, int h) {
  // More than 2^28 pixels (1 GiB at 4 bytes each) are refused; the product is taken in long long
  // so large sizes cannot overflow int.
  return static_cast<long long>(w) * h > (1LL << 28);
}
}  // namespace

HBITMAP WINAPI CreateCompatibleBitmap(HDC hdc, int cx, int cy) {
  SIM_ENTER("CreateCompatibleBitmap", nullptr);
  State& st = state();
  std::lock_guard lk(st.mu);
  Dc* dc = find_dc(st, hdc);
  if (dc == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Negative sizes fail, while a zero width or height answers the shared stock bitmap rather than
  // a new object; DeleteObject accepts it and keeps it.
  if (cx < 0 || cy < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (cx == 0 || cy == 0)
    return st.stock_bitmap;
  if (too_big(cx, cy)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  int bpp = 32;
  // Compatible with a memory DC means the format of its selected bitmap: monochrome for a fresh
  // one.
  if (dc->kind == DcKind::Memory)
    if (Bitmap* sel = find_bitmap(st, dc->bitmap))
      bpp = sel->bpp;
  return new_bitmap(st, cx, cy, bpp);
}

HBITMAP WINAPI CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitCount,
                            const VOID* lpBits) {
  SIM_ENTER("CreateBitmap", nullptr);
  State& st = state();
  std::lock_guard lk(st.mu);
  // Only one-plane bitmaps of 1 or 32 bits are accepted.
  if (nWidth < 0 || nHeight < 0 || nPlanes != 1 || (nBitCount != 1 && nBitCount != 32)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (nWidth == 0 || nHeight == 0)
    return st.stock_bitmap;
  if (too_big(nWidth, nHeight)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  HBITMAP h = new_bitmap(st, nWidth, nHeight, static_cast<int>(nBitCount));
  if (lpBits != nullptr) {
    Pixels& p = st.bitmaps[key(h)].pixels;
    const auto* bytes = static_cast<const std::uint8_t*>(lpBits);
    if (nBitCount == 1) {
      // Monochrome rows have WORD-aligned strides, the most significant bit first, and set bits
      // become white. Example: width 20 gives a stride of 4 bytes, so pixel (9, 1) is bit 6 of
      // byte 5.
      std::size_t stride = ((static_cast<std::size_t>(nWidth) + 15) / 16) * 2;  // WORD-aligned
      for (int y = 0; y < nHeight; ++y)
        for (int x = 0; x < nWidth; ++x) {
          bool bit = (bytes[y * stride + x / 8] >> (7 - x % 8)) & 1;
          p.at(x, y) = bit ? kWhite : 0;
        }
    } else {
      // 32-bit bits are copied as they are, width * height * 4 bytes, rows from the top with no
      // padding.
      std::memcpy(p.px.data(), bytes, p.px.size() * 4);
    }
  }
  return h;
}

// A bitmap handle is tried first, then a brush; any other handle, regions included, fails with
// ERROR_INVALID_HANDLE.
HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h) {
  SIM_ENTER("SelectObject", nullptr);
  State& st = state();
  std::lock_guard lk(st.mu);
  Dc* dc = find_dc(st, hdc);
  if (dc == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (Bitmap* b = find_bitmap(st, static_cast<HBITMAP>(h))) {
    if (dc->kind != DcKind::Memory) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    HBITMAP old = dc->bitmap;
    // Reselecting the current bitmap answers it unchanged, before the one-DC check could refuse
    // it.
    if (old == h)
      return old;
    // A bitmap can be selected into one memory DC at a time.
    if (!b->stock && b->selected_in != nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    // The previous bitmap is released for other DCs and returned, so the caller can select it back
    // before deleting the new one.
    if (Bitmap* ob = find_bitmap(st, old); ob != nullptr && !ob->stock)
      ob->selected_in = nullptr;
    if (!b->stock)
      b->selected_in = hdc;
    dc->bitmap = static_cast<HBITMAP>(h);
    return old;
  }
  // Brush selection is not recorded on the brush; DeleteObject instead scans every DC for it.
  if (st.brushes.count(key(h)) != 0) {
    HBRUSH old = dc->brush;
    dc->brush = static_cast<HBRUSH>(h);
    return old;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

BOOL WINAPI DeleteObject(HGDIOBJ ho) {
  SIM_ENTER("DeleteObject", FALSE);
  State& st = state();
  std::lock_guard lk(st.mu);
  std::uintptr_t k = key(ho);
  // Stock bitmaps and brushes answer TRUE and remain, and regions are erased without any check.
  if (auto it = st.bitmaps.find(k); it != st.bitmaps.end()) {
    if (it->second.stock)
      return TRUE;
    if (it->second.selected_in != nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;  // still selected into a DC
    }
    st.bitmaps.erase(it);
    return TRUE;
  }
  if (auto it = st.regions.find(k); it != st.regions.end()) {
    st.regions.erase(it);
    return TRUE;
  }
  if (auto it = st.brushes.find(k); it != st.brushes.end()) {
    if (it->second.stock)
      return TRUE;
    for (auto& [dk, dc] : st.dcs)
      if (key(dc.brush) == k) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
    st.brushes.erase(it);
    return TRUE;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

HGDIOBJ WINAPI GetStockObject(int i) {
  SIM_ENTER("GetStockObject", nullptr);
  State& st = state();
  std::lock_guard lk(st.mu);
  // Only indices within stock_brushes are stock objects; any other index answers null and sets no
  // error.
  if (i < 0 || i >= static_cast<int>(st.stock_brushes.size()))
    return nullptr;
  return st.stock_brushes[static_cast<std::size_t>(i)];
}

int WINAPI GetObjectW(HANDLE h, int c, LPVOID pv) {
  SIM_ENTER("GetObjectW", 0);
  State& st = state();
  std::lock_guard lk(st.mu);
  Bitmap* b = find_bitmap(st, static_cast<HBITMAP>(h));
  if (b == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // Without a buffer the answer is the size needed.
  if (pv == nullptr)
    return sizeof(BITMAP);
  if (c < static_cast<int>(sizeof(BITMAP))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  BITMAP bm{};
  bm.bmWidth = b->pixels.width;
  bm.bmHeight = b->pixels.height;
  bm.bmPlanes = 1;
  bm.bmBitsPixel = static_cast<WORD>(b->bpp);
  // 1-bit rows are WORD-aligned and 32-bit rows take 4 bytes a pixel. Example: a 20-pixel-wide
  // monochrome bitmap reports 4 bytes.
  bm.bmWidthBytes = b->bpp == 1 ? ((b->pixels.width + 15) / 16) * 2 : b->pixels.width * 4;
  std::memcpy(pv, &bm, sizeof bm);
  return sizeof(BITMAP);
}

namespace {
// Shared checks of GetDIBits and SetDIBits: a 32-bit BI_RGB DIB of one plane.
bool dib_ok(const BITMAPINFO* bmi, UINT usage) {
  // Anything but 32 bits, BI_RGB, DIB_RGB_COLORS, a positive width and a non-zero height is
  // refused, so the buffers can be handled as unpadded arrays of 0xAARRGGBB words.
  return bmi != nullptr && bmi->bmiHeader.biSize >= sizeof(BITMAPINFOHEADER) &&
         bmi->bmiHeader.biPlanes == 1 && bmi->bmiHeader.biBitCount == 32 &&
         bmi->bmiHeader.biCompression == BI_RGB && usage == DIB_RGB_COLORS &&
         bmi->bmiHeader.biWidth > 0 && bmi->bmiHeader.biHeight != 0;
}
}  // namespace

int WINAPI GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, LPVOID lpvBits,
                     LPBITMAPINFO lpbmi, UINT usage) {
  SIM_ENTER("GetDIBits", 0);
  State& st = state();
  std::lock_guard lk(st.mu);
  Bitmap* b = find_bitmap(st, hbm);
  if (find_dc(st, hdc) == nullptr || b == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (!dib_ok(lpbmi, usage)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  BITMAPINFOHEADER& hdr = lpbmi->bmiHeader;
  int dib_w = hdr.biWidth;
  int dib_h = hdr.biHeight < 0 ? -hdr.biHeight : hdr.biHeight;
  bool top_down = hdr.biHeight < 0;
  // Without a buffer only biSizeImage is filled in, and the answer is 1.
  if (lpvBits == nullptr) {
    hdr.biSizeImage = static_cast<DWORD>(dib_w) * static_cast<DWORD>(dib_h) * 4;
    return 1;
  }
  auto* out = static_cast<std::uint32_t*>(lpvBits);
  int copied = 0;
  for (UINT k = 0; k < cLines; ++k) {
    long long scan = static_cast<long long>(start) + k;
    if (scan >= dib_h)
      break;
    // Scan lines beyond the DIB height end the copy. Rows beyond the bitmap are skipped without
    // being written or counted, and columns beyond it read 0.
    int row = top_down ? static_cast<int>(scan) : dib_h - 1 - static_cast<int>(scan);
    if (row >= b->pixels.height)
      continue;
    for (int x = 0; x < dib_w; ++x) {
      std::uint32_t v = x < b->pixels.width ? b->pixels.at(x, row) : 0;
      // The buffer is indexed by k, the position within this call, so the first requested scan
      // line lands at the start of the buffer.
      out[static_cast<std::size_t>(k) * dib_w + x] = v;
    }
    ++copied;
  }
  return copied;
}

int WINAPI SetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, const VOID* lpBits,
                     const BITMAPINFO* lpbmi, UINT ColorUse) {
  SIM_ENTER("SetDIBits", 0);
  State& st = state();
  std::lock_guard lk(st.mu);
  Bitmap* b = find_bitmap(st, hbm);
  // The stock bitmap cannot be written, and a null DC is accepted here, unlike in GetDIBits.
  if ((hdc != nullptr && find_dc(st, hdc) == nullptr) || b == nullptr || b->stock) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (!dib_ok(lpbmi, ColorUse) || lpBits == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const BITMAPINFOHEADER& hdr = lpbmi->bmiHeader;
  int dib_w = hdr.biWidth;
  int dib_h = hdr.biHeight < 0 ? -hdr.biHeight : hdr.biHeight;
  bool top_down = hdr.biHeight < 0;
  const auto* in = static_cast<const std::uint32_t*>(lpBits);
  int copied = 0;
  for (UINT k = 0; k < cLines; ++k) {
    long long scan = static_cast<long long>(start) + k;
    if (scan >= dib_h)
      break;
    int row = top_down ? static_cast<int>(scan) : dib_h - 1 - static_cast<int>(scan);
    // Rows beyond the bitmap still count as set here, unlike in GetDIBits, and columns beyond it
    // are dropped. 32-bit bitmaps take the words unchanged; monochrome ones go through put's
    // black-and-white conversion.
    if (row < b->pixels.height) {
      const std::uint32_t* line = in + static_cast<std::size_t>(k) * dib_w;
      const int n = std::min(dib_w, b->pixels.width);
      if (b->bpp == 32) {
        std::copy(line, line + n, &b->pixels.at(0, row));
      } else {
        for (int x = 0; x < n; ++x)
          put(b->pixels, b->bpp, x, row, line[x]);
      }
    }
    ++copied;
  }
  return copied;
}

BOOL WINAPI BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop) {
  SIM_ENTER("BitBlt", FALSE);
  State& st = state();
  std::lock_guard lk(st.mu);
  Dc* dst = find_dc(st, hdc);
  // BLACKNESS and WHITENESS need no source DC; every other known operation does.
  bool needs_source = (rop & ~CAPTUREBLT) != BLACKNESS && (rop & ~CAPTUREBLT) != WHITENESS;
  Dc* src = hdcSrc ? find_dc(st, hdcSrc) : nullptr;
  if (dst == nullptr || (needs_source && src == nullptr)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!known_rop(rop) || cx < 0 || cy < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int bpp = 32;
  Pixels* target = target_pixels(st, *dst, &bpp);
  if (target == nullptr)
    return TRUE;  // drawing onto the screen itself: nothing the model keeps
  // A capture: SRCCOPY from a screen, display or window DC into a 32-bit target copies rows of the
  // composed picture directly, without the per-pixel operation.
  if ((rop & ~CAPTUREBLT) == SRCCOPY && bpp == 32 && src->kind != DcKind::Memory) {
    // A capture: the composed screen copied by rows, without its alpha bytes (the screen has no
    // alpha channel: captures read 0 there).
    RECT area{src->origin.x + x1, src->origin.y + y1, src->origin.x + x1 + cx,
              src->origin.y + y1 + cy};
    const Pixels& screen = compose(st, area, (rop & CAPTUREBLT) != 0);
    // The loops clip to the target: a negative x or y skips leading source columns or rows, and
    // pixels past the right or bottom edge are dropped. Example: x = -5 and cx = 20 on a 10-wide
    // target run i from 5 to 14, writing target columns 0 to 9.
    const int i0 = std::max(0, -x);
    const int i1 = std::min(cx, target->width - x);
    for (int j = std::max(0, -y); j < cy && y + j < target->height; ++j) {
      // The composed picture is exactly cx wide, so source row j starts at j * cx.
      const std::uint32_t* from = &screen.px[static_cast<std::size_t>(j) * cx];
      std::uint32_t* row = &target->at(0, y + j);
      for (int i = i0; i < i1; ++i)
        row[x + i] = from[i] & 0x00FFFFFF;
    }
    if (dst->kind == DcKind::Window)
      ++st.window_pixel_writes;
    return TRUE;
  }
  std::optional<Pixels> source;
  if (needs_source) {
    // The source is copied out before any write, so a blit from a DC onto itself reads the old
    // pixels.
    source = source_pixels(st, *src, x1, y1, cx, cy, (rop & CAPTUREBLT) != 0);
    if (!source) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
  }
  for (int j = 0; j < cy; ++j)
    for (int i = 0; i < cx; ++i) {
      int tx = x + i, ty = y + j;
      if (tx < 0 || ty < 0 || tx >= target->width || ty >= target->height)
        continue;
      // Without a source (BLACKNESS, WHITENESS) the operation ignores s.
      std::uint32_t s = source ? source->at(i, j) : 0;
      put(*target, bpp, tx, ty, apply_rop(rop, s, target->at(tx, ty)));
    }
  if (dst->kind == DcKind::Window)
    ++st.window_pixel_writes;  // after the writes: a composition made above is out of date
  return TRUE;
}

// Drawing takes effect at once in the model, so there is nothing to flush.
BOOL WINAPI GdiFlush() {
  return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Layered windows.

BOOL WINAPI UpdateLayeredWindow(HWND hWnd, HDC hdcDst, POINT* pptDst, SIZE* psize, HDC hdcSrc,
                                POINT* pptSrc, COLORREF crKey, BLENDFUNCTION* pblend,
                                DWORD dwFlags) {
  (void)hdcDst;
  (void)crKey;
  SIM_ENTER("UpdateLayeredWindow", FALSE);
  State& st = state();
  std::lock_guard lk(st.mu);
  Window* w = own_window(st, hWnd);
  if (w == nullptr)
    return FALSE;
  // Only windows with WS_EX_LAYERED are accepted and colour keys are refused; hdcDst and crKey
  // play no part.
  if ((w->ex_style & WS_EX_LAYERED) == 0 || (dwFlags & ULW_COLORKEY) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Without psize the window's current size is used.
  LONG width = psize ? psize->cx : w->rect.right - w->rect.left;
  LONG height = psize ? psize->cy : w->rect.bottom - w->rect.top;
  if (width < 0 || height < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // With no source DC the call only moves or resizes the window and keeps whatever content it has.
  std::optional<Pixels> content;
  if (hdcSrc != nullptr) {
    Dc* src = find_dc(st, hdcSrc);
    if (src == nullptr || src->kind != DcKind::Memory) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    Bitmap* b = find_bitmap(st, src->bitmap);
    POINT origin = pptSrc ? *pptSrc : POINT{0, 0};
    // The source rectangle must lie wholly inside the selected bitmap.
    if (b == nullptr || origin.x < 0 || origin.y < 0 || origin.x + width > b->pixels.width ||
        origin.y + height > b->pixels.height) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // The window's previous contents are reused when the size is the same (the overlay presents a
    // full-screen canvas many times a second).
    if (w->layered && w->layered->width == width && w->layered->height == height) {
      content = std::move(w->layered);
      w->layered.reset();
    } else {
      content = make_pixels(width, height, 0);
    }
    unsigned constant = pblend ? pblend->SourceConstantAlpha : 255;
    // per_pixel needs both ULW_ALPHA and AC_SRC_ALPHA. plain_copy is the case in which the bitmap
    // words are stored unchanged as premultiplied pixels.
    bool per_pixel = (dwFlags & ULW_ALPHA) != 0 && pblend && (pblend->AlphaFormat & AC_SRC_ALPHA);
    bool plain_copy = per_pixel && constant == 255 && (dwFlags & ULW_OPAQUE) == 0 && width > 0;
    // Having plain_copy in both loop conditions makes exactly one of the two loops run.
    for (int yy = 0; yy < height && plain_copy; ++yy) {
      const std::uint32_t* line = &b->pixels.at(origin.x, origin.y + yy);
      std::copy(line, line + width, &content->at(0, yy));
    }
    for (int yy = 0; yy < height && !plain_copy; ++yy)
      for (int xx = 0; xx < width; ++xx) {
        std::uint32_t p = b->pixels.at(origin.x + xx, origin.y + yy);
        // Without per-pixel alpha, or with ULW_OPAQUE, each pixel becomes opaque; a constant alpha
        // below 255 then scales all four bytes. Example: 0xFF804020 with constant 128 becomes
        // 0x80402010.
        if (!per_pixel)
          p |= 0xFF000000;
        if ((dwFlags & ULW_OPAQUE) != 0)
          p |= 0xFF000000;
        if (constant != 255) {
          std::uint32_t q = 0;
          for (int shift = 0; shift < 32; shift += 8)
            q |= ((((p >> shift) & 0xFF) * constant + 127) / 255) << shift;
          p = q;
        }
        content->at(xx, yy) = p;
      }
  }
  // A destination point moves the window and keeps its size; psize then sets the size from the new
  // top-left corner.
  if (pptDst) {
    w->rect.right = pptDst->x + (w->rect.right - w->rect.left);
    w->rect.bottom = pptDst->y + (w->rect.bottom - w->rect.top);
    w->rect.left = pptDst->x;
    w->rect.top = pptDst->y;
  }
  if (psize) {
    w->rect.right = w->rect.left + width;
    w->rect.bottom = w->rect.top + height;
  }
  if (content)
    w->layered = std::move(content);
  // The signature records only whether layered content exists, so this count is what lets the next
  // composition see the new content.
  ++st.window_pixel_writes;
  return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Icons and cursors.

namespace {
Icon* find_icon(State& st, HICON h) {
  auto it = st.icons.find(key(h));
  return it == st.icons.end() ? nullptr : &it->second;
}

// Draws an icon into pixels, scaled to w x h (nearest pixel), with the DrawIconEx flags.
void draw_icon(const Icon& icon, Pixels& dst, int dst_bpp, int x0, int y0, int w, int h,
               UINT flags) {
  // An icon whose colour pixels have any non-zero alpha byte is alpha-blended; any other icon is
  // drawn the classic way, AND mask then XOR image.
  bool has_alpha = false;
  if (icon.color)
    for (auto p : icon.color->px)
      has_alpha |= (p >> 24) != 0;
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      int tx = x0 + i, ty = y0 + j;
      if (tx < 0 || ty < 0 || tx >= dst.width || ty >= dst.height)
        continue;
      // Nearest-pixel scaling: offset i maps to i * icon.width / w. Example: a 32-pixel icon drawn
      // 16 wide reads source columns 0, 2, 4 and so on.
      int sx = i * icon.width / w;
      int sy = j * icon.height / h;
      std::uint32_t d = dst.at(tx, ty);
      std::uint32_t mask = icon.mask.at(sx, sy);
      // A black-and-white icon keeps its XOR image as the lower half of a double-height mask, read
      // at sy + icon.height.
      std::uint32_t image =
          icon.color ? icon.color->at(sx, sy) : icon.mask.at(sx, sy + icon.height);
      if (has_alpha && (flags & DI_IMAGE)) {
        d = blend_straight(image, d);
      } else {
        // DI_MASK alone paints the mask and DI_IMAGE alone the image; with both (DI_NORMAL) the
        // mask is ANDed into the destination and the image XORed over it. Example: mask 0 shows
        // the image's colour, and mask white with image 0 keeps the destination.
        if (flags & DI_MASK)
          d = (flags & DI_IMAGE) ? (d & mask) : mask;
        if (flags & DI_IMAGE)
          d = (flags & DI_MASK) ? (d ^ image) : image;
      }
      put(dst, dst_bpp, tx, ty, d);
    }
}

// An unknown handle gives empty pixels; CreateIconIndirect checks its handles before calling this.
Pixels pixels_of(State& st, HBITMAP h) {
  Bitmap* b = find_bitmap(st, h);
  return b ? b->pixels : Pixels{};
}
}  // namespace

HICON WINAPI LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName) {
  SIM_ENTER("LoadIconW", nullptr);
  State& st = state();
  std::lock_guard lk(st.mu);
  // With a null instance only the two predefined names load, and both give the one shared system
  // icon; any other name fails.
  if (hInstance == nullptr && (lpIconName == IDI_APPLICATION || lpIconName == IDI_WINLOGO))
    return st.system_icon;
  SetLastError(1814);  // ERROR_RESOURCE_NAME_NOT_FOUND
  return nullptr;
}

HCURSOR WINAPI LoadCursorW(HINSTANCE hInstance, LPCWSTR lpCursorName) {
  SIM_ENTER("LoadCursorW", nullptr);
  State& st = state();
  std::lock_guard lk(st.mu);
  if (hInstance == nullptr && lpCursorName == IDC_ARROW)
    return st.arrow_cursor;
  SetLastError(1814);  // ERROR_RESOURCE_NAME_NOT_FOUND
  return nullptr;
}

BOOL WINAPI GetIconInfo(HICON hIcon, PICONINFO piconinfo) {
  SIM_ENTER("GetIconInfo", FALSE);
  State& st = state();
  std::lock_guard lk(st.mu);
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
  // The mask bitmap is 1-bit and holds the whole mask, including the lower XOR half of a
  // black-and-white icon; a colour bitmap is made only for colour icons.
  piconinfo->hbmMask = new_bitmap(st, copy.mask.width, copy.mask.height, 1);
  st.bitmaps[key(piconinfo->hbmMask)].pixels = copy.mask;
  piconinfo->hbmColor = nullptr;
  if (copy.color) {
    piconinfo->hbmColor = new_bitmap(st, copy.width, copy.height, 32);
    st.bitmaps[key(piconinfo->hbmColor)].pixels = *copy.color;
  }
  return TRUE;
}

HICON WINAPI CreateIconIndirect(PICONINFO piconinfo) {
  SIM_ENTER("CreateIconIndirect", nullptr);
  State& st = state();
  std::lock_guard lk(st.mu);
  if (piconinfo == nullptr || find_bitmap(st, piconinfo->hbmMask) == nullptr ||
      (piconinfo->hbmColor != nullptr && find_bitmap(st, piconinfo->hbmColor) == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Icon icon;
  Pixels mask = pixels_of(st, piconinfo->hbmMask);
  // Mask pixels are reduced to black and white, whatever the bitmap's depth.
  for (auto& p : mask.px)
    p = to_mono(p);
  icon.is_icon = piconinfo->fIcon;
  if (piconinfo->hbmColor != nullptr) {
    Pixels color = pixels_of(st, piconinfo->hbmColor);
    if (find_bitmap(st, piconinfo->hbmColor)->bpp == 1)
      for (auto& p : color.px)
        p = to_mono(p);
    icon.width = color.width;
    icon.height = color.height;
    // The mask is fitted to the colour image: missing mask pixels are white (transparent) and
    // extra ones are dropped.
    Pixels m = make_pixels(icon.width, icon.height, kWhite);
    for (int y = 0; y < icon.height && y < mask.height; ++y)
      for (int x = 0; x < icon.width && x < mask.width; ++x)
        m.at(x, y) = mask.at(x, y);
    icon.mask = std::move(m);
    icon.color = std::move(color);
  } else {
    icon.width = mask.width;
    // Without a colour bitmap the mask holds the AND half above the XOR half, so the icon is half
    // as tall: a 32 x 64 mask gives a 32 x 32 icon.
    icon.height = mask.height / 2;
    icon.mask = std::move(mask);
  }
  // Icons get their centre as the hot spot; cursors keep the hot spot they were given.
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
  // Shared system objects answer TRUE and stay. SetCursor keeps its own copy of the Icon, so
  // destroying the shown cursor leaves current_cursor intact.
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
  SIM_ENTER("DrawIconEx", FALSE);
  State& st = state();
  std::lock_guard lk(st.mu);
  Dc* dc = find_dc(st, hdc);
  Icon* icon = find_icon(st, hIcon);
  if (dc == nullptr || icon == nullptr) {
    SetLastError(dc == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_CURSOR_HANDLE);
    return FALSE;
  }
  // A flicker-free brush is refused, and at least one of DI_IMAGE and DI_MASK must be set.
  if (hbrFlickerFreeDraw != nullptr || (diFlags & DI_NORMAL) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A zero size becomes 32 with DI_DEFAULTSIZE, or the icon's own size without it.
  int w = cxWidth != 0 ? cxWidth : ((diFlags & DI_DEFAULTSIZE) ? 32 : icon->width);
  int h = cyWidth != 0 ? cyWidth : ((diFlags & DI_DEFAULTSIZE) ? 32 : icon->height);
  int bpp = 32;
  Pixels* target = target_pixels(st, *dc, &bpp);
  // Drawing onto the screen, a display DC or a layered window answers TRUE and changes nothing.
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
  if (hCursor != nullptr && icon == nullptr) {
    SetLastError(ERROR_INVALID_CURSOR_HANDLE);
    return nullptr;
  }
  st.cursor.handle = hCursor;
  // The Icon itself is copied, so the shown picture survives DestroyCursor of the handle; a null
  // cursor stores an empty Icon. Every successful call counts as a change, even one that sets the
  // same cursor again.
  st.cursor.icon = icon ? *icon : Icon{};
  ++st.cursor_changes;
  return old;
}

HCURSOR WINAPI GetCursor() {
  State& st = state();
  std::lock_guard lk(st.mu);
  return st.cursor.handle;
}

// ---------------------------------------------------------------------------------------------
// Test controls.

namespace kestrano::win32::sim {

namespace {
Image to_image(const Pixels& p) {
  return Image{p.width, p.height, p.px};
}
}  // namespace

Image read_screen(RECT area) {
  State& st = state();
  std::lock_guard lk(st.mu);
  // The cached picture is copied here, so setting every alpha byte to 255 leaves the cache
  // untouched; layered windows are included as with CAPTUREBLT.
  Pixels p = compose(st, area, true);
  for (auto& v : p.px)
    v |= 0xFF000000;
  return to_image(p);
}

Image read_screen() {
  // The rectangle is built from the virtual screen's origin and size as GetSystemMetrics reports
  // them.
  RECT v{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN), 0, 0};
  v.right = v.left + GetSystemMetrics(SM_CXVIRTUALSCREEN);
  v.bottom = v.top + GetSystemMetrics(SM_CYVIRTUALSCREEN);
  return read_screen(v);
}

std::optional<Image> layered_content(HWND hwnd) {
  State& st = state();
  std::lock_guard lk(st.mu);
  Window* w = find_window(st, hwnd);
  if (w == nullptr || !w->layered)
    return std::nullopt;
  return to_image(*w->layered);
}

HICON make_icon(const Image& color, const std::vector<bool>& mask) {
  State& st = state();
  std::lock_guard lk(st.mu);
  Icon icon;
  icon.width = color.width;
  icon.height = color.height;
  // The hot spot is the centre, and mask entries beyond the vector stay 0 (drawn).
  icon.hot_x = static_cast<DWORD>(color.width / 2);
  icon.hot_y = static_cast<DWORD>(color.height / 2);
  icon.mask = make_pixels(color.width, color.height, 0);
  for (std::size_t i = 0; i < icon.mask.px.size() && i < mask.size(); ++i)
    icon.mask.px[i] = mask[i] ? kWhite : 0;
  if (!color.pixels.empty()) {
    Pixels c = make_pixels(color.width, color.height, 0);
    c.px = color.pixels;
    icon.color = std::move(c);
  } else {
    // Black and white: the XOR half is black.
    Pixels m = make_pixels(color.width, color.height * 2, 0);
    std::copy(icon.mask.px.begin(), icon.mask.px.end(), m.px.begin());
    icon.mask = std::move(m);
  }
  auto h = make_handle<HICON>(st);
  st.icons[key(h)] = std::move(icon);
  return h;
}

Image icon_image(HICON hicon) {
  State& st = state();
  std::lock_guard lk(st.mu);
  Icon* icon = find_icon(st, hicon);
  if (icon == nullptr)
    return {};
  // Example: a pixel with a white mask and an image of 0 stays 0, fully transparent, because the
  // background is 0.
  Pixels p = make_pixels(icon->width, icon->height, 0);
  draw_icon(*icon, p, 32, 0, 0, icon->width, icon->height, DI_NORMAL);
  return to_image(p);
}

CursorInfo current_cursor() {
  State& st = state();
  std::lock_guard lk(st.mu);
  CursorInfo info;
  info.handle = st.cursor.handle;
  info.changes = st.cursor_changes;
  const Icon& icon = st.cursor.icon;
  // Width 0 means no cursor is shown (SetCursor(nullptr) stores an empty Icon), so the image stays
  // empty and the hot spot stays (0, 0).
  if (icon.width > 0) {
    Pixels p = make_pixels(icon.width, icon.height, 0);
    draw_icon(icon, p, 32, 0, 0, icon.width, icon.height, DI_NORMAL);
    info.image = to_image(p);
    info.hotspot = POINT{static_cast<LONG>(icon.hot_x), static_cast<LONG>(icon.hot_y)};
  }
  return info;
}

}  // namespace kestrano::win32::sim
