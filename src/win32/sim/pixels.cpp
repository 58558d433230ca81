// Pixel buffers, raster operations, the screen's composition, the system's stock objects, and
// the lookups of device contexts and bitmaps, shared by the desktop model's GDI functions.
#include <algorithm>
#include <cstring>

#include "win32/sim/state.h"

namespace kestrano::win32::sim::detail {

// Allocates `w * h` pixels in row-major order, so `at(x, y)` reads index `y * width + x`; for
// example, `make_pixels(2, 3, v)` holds 6 copies of `v`. Both sizes are widened to `size_t` before
// multiplying, so the product is not computed in `int`.
Pixels make_pixels(int w, int h, std::uint32_t value) {
  Pixels p;
  p.width = w;
  p.height = h;
  p.px.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), value);
  return p;
}

// Averages red, green and blue with integer division and ignores the alpha byte. An average of 128
// or more gives `kWhite`, which has alpha 0; anything less gives 0. For example, 0x808080 averages
// to 128 and becomes white, while 0x7F7F7F averages to 127 and becomes black.
std::uint32_t to_mono(std::uint32_t c) {
  unsigned r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
  return (r + g + b) / 3 >= 128 ? kWhite : 0;
}

// Source-over of a premultiplied pixel onto another.
std::uint32_t blend_premultiplied(std::uint32_t src, std::uint32_t dst) {
  // All four bytes, alpha included, are blended as `s + d * (255 - a) / 255`, rounded to nearest
  // and clamped at 255. For example, with source alpha 0x80, source red 0x40 and destination red
  // 0xFF: 64 + (255 * 127 + 127) / 255 = 64 + 127 = 191.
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
  // Premultiplies each colour byte by the alpha with rounding and keeps the alpha byte as it is.
  // For example, alpha 0x80 on a channel of 0xFF gives (255 * 128 + 127) / 255 = 128.
  unsigned a = src >> 24;
  std::uint32_t pre = src & 0xFF000000;
  for (int shift = 0; shift < 24; shift += 8)
    pre |= ((((src >> shift) & 0xFF) * a + 127) / 255) << shift;
  return blend_premultiplied(pre, dst);
}

namespace {

// A window takes part in the composition only if it is visible, not minimized, not cloaked and not
// message-only.
bool shown(const Window& w) {
  return (w.style & WS_VISIBLE) != 0 && (w.style & WS_MINIMIZE) == 0 && w.cloaked == 0 &&
         !w.message_only;
}

std::vector<std::uint64_t> screen_signature(const State& st, const RECT& area, bool with_layered) {
  // Packs two LONGs into the high and low halves of one word. Going through `uint32_t` keeps a
  // negative low value from sign-extending into the high half.
  auto word = [](LONG a, LONG b) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(a)) << 32) |
           static_cast<std::uint32_t>(b);
  };
  std::vector<std::uint64_t> out;
  out.reserve(4 + st.zorder.size() * 6);
  out.push_back(word(area.left, area.top));
  out.push_back(word(area.right, area.bottom));
  out.push_back(with_layered ? 1 : 0);
  // Pixel content is not part of the signature itself, so this write counter stands for it: any
  // drawing into a window changes the signature.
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
  // An inverted area clamps to an empty buffer. `0L +` makes both arguments of `std::max` long.
  int w = std::max(0L + area.right - area.left, 0L);
  int h = std::max(0L + area.bottom - area.top, 0L);
  Pixels out = make_pixels(w, h, st.desktop_color);
  // `zorder` is topmost first, so walking it in reverse paints the bottom window first and lets
  // each window above overwrite it.
  for (auto it = st.zorder.rbegin(); it != st.zorder.rend(); ++it) {
    const Window& win = st.windows.at(key(*it));
    if (!shown(win))
      continue;
    bool layered = (win.ex_style & WS_EX_LAYERED) != 0;
    // A layered window is drawn only when the caller asks for layered windows and the window has
    // presented content. Otherwise it leaves no trace.
    if (layered && (!with_layered || !win.layered))
      continue;
    // `r` is the clipped copy; `win.rect` is still needed below to turn screen positions into
    // window offsets.
    RECT r = win.rect;
    if (!intersect(r, area))
      continue;
    for (LONG y = r.top; y < r.bottom; ++y) {
      const int wy = y - win.rect.top;
      std::uint32_t* d = &out.at(r.left - area.left, y - area.top);
      const int wx0 = r.left - win.rect.left;
      const int n = r.right - r.left;
      if (layered) {
        const Pixels& src = *win.layered;
        for (int i = 0; i < n; ++i) {
          // Layered content may be smaller than the window; columns or rows beyond it keep
          // whatever lies below.
          if (wx0 + i < src.width && wy < src.height)
            d[i] = blend_premultiplied(src.at(wx0 + i, wy), d[i]);
        }
        continue;
      }
      // Pixels where the window has them, its fill colour beyond.
      int copied = 0;
      // If the window is 100 wide, its pixels are 60 wide, and `wx0 = 50` with `n = 50`, then
      // `copied = min(50, 10) = 10` and the other 40 columns take `fill`.
      if (!win.pixels.px.empty() && wy < win.pixels.height && wx0 < win.pixels.width) {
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

// Composes again only when the signature differs. The returned reference points into the cache, so
// the next call with another area replaces what it refers to.
const Pixels& compose(State& st, const RECT& area, bool with_layered) {
  std::vector<std::uint64_t> signature = screen_signature(st, area, with_layered);
  if (signature != st.screen_cache.signature) {
    st.screen_cache.pixels = compose_windows(st, area, with_layered);
    st.screen_cache.signature = std::move(signature);
  }
  return st.screen_cache.pixels;
}

void install_system_objects(State& st) {
  // The stock bitmap is 1 x 1, monochrome and black.
  st.stock_bitmap = make_handle<HBITMAP>(st);
  Bitmap stock;
  stock.pixels = make_pixels(1, 1, 0);
  stock.bpp = 1;
  stock.stock = true;
  st.bitmaps[key(st.stock_bitmap)] = stock;
  // Six stock brushes are created and appended to `stock_brushes` in this order, so a stock brush
  // is found by its index in this list.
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
      // A pixel is inside the disc when its strict distance from (16, 16) is below radius 14.
      // Inside, the colour is opaque and the mask bit is 0 (drawn); outside, the mask is `kWhite`,
      // which means transparent.
      bool in = dx * dx + dy * dy < 14 * 14;
      icon.color->at(x, y) = in ? 0xFF2060C0 : 0x00000000;
      icon.mask.at(x, y) = in ? 0 : kWhite;
    }
  icon.shared = true;
  st.system_icon = make_handle<HICON>(st);
  st.icons[key(st.system_icon)] = icon;
  // The arrow cursor: a black triangle with a white edge, hot spot at its tip.
  Icon arrow;
  arrow.width = arrow.height = 32;
  arrow.is_icon = FALSE;
  // The mask starts fully transparent, and only the triangle's pixels are cleared to opaque. The
  // hot spot keeps its default of (0, 0).
  arrow.mask = make_pixels(32, 32, kWhite);
  arrow.color = make_pixels(32, 32, 0);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x <= y / 2 + 1 && x < 12; ++x) {
      arrow.mask.at(x, y) = 0;
      arrow.color->at(x, y) = (x == 0 || x == y / 2 + 1 || y == 19) ? 0xFFFFFFFF : 0xFF000000;
    }
  arrow.shared = true;
  st.arrow_cursor = make_handle<HCURSOR>(st);
  st.icons[key(st.arrow_cursor)] = arrow;
}

// The copy holds its own buffers, since `Pixels` stores a vector and `color` is an optional. It is
// marked as not shared.
Icon copy_icon(const Icon& icon) {
  Icon c = icon;
  c.shared = false;
  return c;
}

// The returned pointer into `std::map` stays valid until that entry is erased.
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
  // A memory DC draws into its selected bitmap at that bitmap's depth and gives null if no bitmap
  // is found. Screen and Display DCs always give null.
  if (dc.kind == DcKind::Memory) {
    Bitmap* b = find_bitmap(st, dc.bitmap);
    if (b == nullptr)
      return nullptr;
    *bpp = b->bpp;
    return &b->pixels;
  }
  if (dc.kind == DcKind::Window) {
    Window* w = find_window(st, dc.hwnd);
    // Layered windows take content only through their presented layered pixels, so drawing into
    // them through a DC gives null.
    if (w == nullptr || (w->ex_style & WS_EX_LAYERED) != 0)
      return nullptr;
    int ww = w->rect.right - w->rect.left, wh = w->rect.bottom - w->rect.top;
    // If the window's size has changed, its old content is discarded and replaced by a buffer of
    // `fill`.
    if (w->pixels.width != ww || w->pixels.height != wh)
      w->pixels = make_pixels(ww, wh, w->fill);
    // The counter is raised before the caller draws anything, so the cached composition is dropped
    // even if the caller ends up writing nothing.
    ++st.window_pixel_writes;
    return &w->pixels;
  }
  return nullptr;
}

// The pixels a DC reads from, for an area of the DC's coordinates.
std::optional<Pixels> source_pixels(State& st, Dc& dc, int x, int y, int w, int h,
                                    bool with_layered) {
  // For a memory DC, the w x h block is copied from the bitmap; positions outside the bitmap stay
  // 0.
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
  // Every other kind of DC reads the composed screen at the DC's origin, so a window DC also sees
  // any windows that overlap it.
  RECT area{dc.origin.x + x, dc.origin.y + y, dc.origin.x + x + w, dc.origin.y + y + h};
  Pixels out = compose(st, area, with_layered);
  // The screen has no alpha channel: captures read 0 there.
  for (auto& p : out.px)
    p &= 0x00FFFFFF;
  // The returned `Pixels` is built from the cached composition, so stripping alpha here leaves the
  // cache untouched.
  return out;
}

std::uint32_t apply_rop(DWORD rop, std::uint32_t src, std::uint32_t dst) {
  // The CAPTUREBLT bit is masked off before matching. An unknown operation leaves the destination
  // unchanged; `known_rop` accepts exactly the same six codes so that callers can reject the
  // others. WHITENESS gives `kWhite`, which has alpha 0.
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

// Writes outside the buffer are dropped, and 1-bpp targets are reduced to black or white with
// `to_mono`.
void put(Pixels& dst, int bpp, int x, int y, std::uint32_t value) {
  if (x < 0 || y < 0 || x >= dst.width || y >= dst.height)
    return;
  dst.at(x, y) = bpp == 1 ? to_mono(value) : value;
}

}  // namespace kestrano::win32::sim::detail
