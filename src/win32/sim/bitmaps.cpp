// Bitmaps, brushes, regions as GDI objects, and drawing of the desktop model.
#include <algorithm>
#include <cstring>

#include "win32/sim/state.h"

using namespace kestrano::win32::sim::detail;

// ---------------------------------------------------------------------------------------------
// Bitmaps and objects.

namespace kestrano::win32::sim::detail {

// Creates a w-by-h pixel store filled with 0, records the bit depth and files the bitmap under a
// new handle's key in st.bitmaps. Callers check the size limits first.
HBITMAP new_bitmap(State& st, int w, int h, int bpp) {
  Bitmap b;
  b.pixels = make_pixels(w, h, 0);
  b.bpp = bpp;
  auto handle = make_handle<HBITMAP>(st);
  st.bitmaps[key(handle)] = std::move(b);
  return handle;
}

}  // namespace kestrano::win32::sim::detail

namespace {
bool too_big(int w, int h) {
  // The product is taken in long long so it cannot overflow int: 16384 x 16384 is exactly 1 << 28
  // and passes, while 16385 x 16384 is refused.
  return static_cast<long long>(w) * h > (1LL << 28);
}
}  // namespace

HBITMAP WINAPI CreateCompatibleBitmap(HDC hdc, int cx, int cy) {
  SIM_ENTER_LOCKED("CreateCompatibleBitmap", nullptr);
  Dc* dc = find_dc(st, hdc);
  if (dc == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (cx < 0 || cy < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A zero width or height returns the shared stock bitmap instead of a new one, and no error is
  // set.
  if (cx == 0 || cy == 0)
    return st.stock_bitmap;
  if (too_big(cx, cy)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Every DC other than a memory DC with a known selected bitmap gives 32 bits per pixel.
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
  SIM_ENTER_LOCKED("CreateBitmap", nullptr);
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
      // Monochrome source rows are padded to whole 16-bit words: a width of 20 needs 20 bits,
      // which round up to 32 bits, so the stride is 4 bytes.
      std::size_t stride = ((static_cast<std::size_t>(nWidth) + 15) / 16) * 2;  // WORD-aligned
      for (int y = 0; y < nHeight; ++y)
        for (int x = 0; x < nWidth; ++x) {
          // The highest bit of each byte is the leftmost pixel. For example, x = 10 reads byte 1
          // of the row at bit 7 - 2 = 5; a set bit becomes kWhite and a clear bit becomes 0.
          bool bit = (bytes[y * stride + x / 8] >> (7 - x % 8)) & 1;
          p.at(x, y) = bit ? kWhite : 0;
        }
    } else {
      std::memcpy(p.px.data(), bytes, p.px.size() * 4);
    }
  }
  return h;
}

// Only bitmaps and brushes can be selected; any other handle, regions included, fails with
// ERROR_INVALID_HANDLE.
HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h) {
  SIM_ENTER_LOCKED("SelectObject", nullptr);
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
    if (old == h)
      return old;
    // A bitmap can be selected into one memory DC at a time.
    if (!b->stock && b->selected_in != nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    // The outgoing bitmap is freed for use by other DCs. Stock bitmaps never record an owner, so
    // one stock bitmap can be selected into many DCs at once.
    if (Bitmap* ob = find_bitmap(st, old); ob != nullptr && !ob->stock)
      ob->selected_in = nullptr;
    if (!b->stock)
      b->selected_in = hdc;
    dc->bitmap = static_cast<HBITMAP>(h);
    return old;
  }
  // Brushes have no ownership check: the same brush can be selected into several DCs.
  if (st.brushes.count(key(h)) != 0) {
    HBRUSH old = dc->brush;
    dc->brush = static_cast<HBRUSH>(h);
    return old;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

BOOL WINAPI DeleteObject(HGDIOBJ ho) {
  SIM_ENTER_LOCKED("DeleteObject", FALSE);
  std::uintptr_t k = key(ho);
  if (auto it = st.bitmaps.find(k); it != st.bitmaps.end()) {
    // Deleting a stock object reports success but leaves the object in its table.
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
    // A brush that is still selected into any DC cannot be deleted; the caller must select another
    // brush first.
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
  SIM_ENTER_LOCKED("GetStockObject", nullptr);
  // The index selects from the stock brush table; an index outside it returns null without setting
  // the last error.
  if (i < 0 || i >= static_cast<int>(st.stock_brushes.size()))
    return nullptr;
  return st.stock_brushes[static_cast<std::size_t>(i)];
}

int WINAPI GetObjectW(HANDLE h, int c, LPVOID pv) {
  SIM_ENTER_LOCKED("GetObjectW", 0);
  Bitmap* b = find_bitmap(st, static_cast<HBITMAP>(h));
  if (b == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // A null buffer asks for the size needed, which is returned before c is checked.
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
  // Bytes per row: monochrome rows round up to whole 16-bit words, so a width of 17 gives (17 +
  // 15) / 16 * 2 = 4. 32-bit rows take width * 4 bytes.
  bm.bmWidthBytes = b->bpp == 1 ? ((b->pixels.width + 15) / 16) * 2 : b->pixels.width * 4;
  std::memcpy(pv, &bm, sizeof bm);
  return sizeof(BITMAP);
}

namespace {
// Shared checks of GetDIBits and SetDIBits: a 32-bit BI_RGB DIB of one plane.
bool dib_ok(const BITMAPINFO* bmi, UINT usage) {
  return bmi != nullptr && bmi->bmiHeader.biSize >= sizeof(BITMAPINFOHEADER) &&
         bmi->bmiHeader.biPlanes == 1 && bmi->bmiHeader.biBitCount == 32 &&
         bmi->bmiHeader.biCompression == BI_RGB && usage == DIB_RGB_COLORS &&
         bmi->bmiHeader.biWidth > 0 && bmi->bmiHeader.biHeight != 0;
}
}  // namespace

int WINAPI GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, LPVOID lpvBits,
                     LPBITMAPINFO lpbmi, UINT usage) {
  SIM_ENTER_LOCKED("GetDIBits", 0);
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
  // With no buffer, only biSizeImage is filled in, as width * height * 4 bytes, and the call
  // returns 1.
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
    // For a bottom-up DIB, scan 0 is the last bitmap row: with dib_h = 10, scan 0 reads row 9 and
    // scan 9 reads row 0.
    int row = top_down ? static_cast<int>(scan) : dib_h - 1 - static_cast<int>(scan);
    // Lines below the bitmap's height are skipped without being counted, and their part of the
    // buffer is left as it was.
    if (row >= b->pixels.height)
      continue;
    for (int x = 0; x < dib_w; ++x) {
      // Columns past the bitmap's width come back as 0, so every output line is exactly dib_w
      // pixels.
      std::uint32_t v = x < b->pixels.width ? b->pixels.at(x, row) : 0;
      out[static_cast<std::size_t>(k) * dib_w + x] = v;
    }
    ++copied;
  }
  return copied;
}

int WINAPI SetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, const VOID* lpBits,
                     const BITMAPINFO* lpbmi, UINT ColorUse) {
  SIM_ENTER_LOCKED("SetDIBits", 0);
  Bitmap* b = find_bitmap(st, hbm);
  // Unlike GetDIBits, a null hdc is allowed here; stock bitmaps cannot be written.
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
    if (row < b->pixels.height) {
      const std::uint32_t* line = in + static_cast<std::size_t>(k) * dib_w;
      // Only the overlap of the DIB width and the bitmap width is written; any extra pixels on
      // each line are dropped.
      const int n = std::min(dib_w, b->pixels.width);
      if (b->bpp == 32) {
        std::copy(line, line + n, &b->pixels.at(0, row));
      } else {
        for (int x = 0; x < n; ++x)
          put(b->pixels, b->bpp, x, row, line[x]);
      }
    }
    // Unlike GetDIBits, lines that fall below the bitmap still count as copied.
    ++copied;
  }
  return copied;
}

BOOL WINAPI BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop) {
  SIM_ENTER_LOCKED("BitBlt", FALSE);
  Dc* dst = find_dc(st, hdc);
  // BLACKNESS and WHITENESS ignore the source whether or not CAPTUREBLT is set, so only these two
  // may pass a null or unknown hdcSrc.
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
  // The fast path handles a plain copy into a 32-bit target from any DC that is not a memory DC.
  // Every other case goes pixel by pixel through apply_rop.
  if ((rop & ~CAPTUREBLT) == SRCCOPY && bpp == 32 && src->kind != DcKind::Memory) {
    // A capture: the composed screen copied by rows, without its alpha bytes (the screen has no
    // alpha channel: captures read 0 there).
    RECT area{src->origin.x + x1, src->origin.y + y1, src->origin.x + x1 + cx,
              src->origin.y + y1 + cy};
    const Pixels& screen = compose(st, area, (rop & CAPTUREBLT) != 0);
    // i0 and i1 clip the columns to the target. With x = -3 and cx = 10 on a target 5 pixels wide,
    // i0 = 3 and i1 = min(10, 8) = 8, so target columns 0 to 4 are written.
    const int i0 = std::max(0, -x);
    const int i1 = std::min(cx, target->width - x);
    for (int j = std::max(0, -y); j < cy && y + j < target->height; ++j) {
      const std::uint32_t* from = &screen.px[static_cast<std::size_t>(j) * cx];
      std::uint32_t* row = &target->at(0, y + j);
      for (int i = i0; i < i1; ++i)
        row[x + i] = from[i] & 0x00FFFFFF;
    }
    if (dst->kind == DcKind::Window)
      ++st.window_pixel_writes;
    return TRUE;
  }
  // source_pixels is asked for the cx-by-cy area at (x1, y1), and an empty result is reported as a
  // bad handle. Without a source, apply_rop is given 0 in its place.
  std::optional<Pixels> source;
  if (needs_source) {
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
      std::uint32_t s = source ? source->at(i, j) : 0;
      put(*target, bpp, tx, ty, apply_rop(rop, s, target->at(tx, ty)));
    }
  if (dst->kind == DcKind::Window)
    ++st.window_pixel_writes;  // after the writes: a composition made above is out of date
  return TRUE;
}

// Every drawing call shown here writes into the model before it returns, so there is nothing to
// flush.
BOOL WINAPI GdiFlush() {
  return TRUE;
}
