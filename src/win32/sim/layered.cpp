// Layered windows of the desktop model.
#include <algorithm>
#include <cstring>

#include "win32/sim/state.h"

using namespace kestrano::win32::sim::detail;

// ---------------------------------------------------------------------------------------------
// Layered windows.

BOOL WINAPI UpdateLayeredWindow(HWND hWnd, HDC hdcDst, POINT* pptDst, SIZE* psize, HDC hdcSrc,
                                POINT* pptSrc, COLORREF crKey, BLENDFUNCTION* pblend,
                                DWORD dwFlags) {
  (void)hdcDst;
  (void)crKey;
  SIM_ENTER_WINDOW("UpdateLayeredWindow", FALSE, hWnd);
  // Only WS_EX_LAYERED windows are accepted, and color keying is refused. crKey and hdcDst are
  // never read.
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
  // With a null hdcSrc, content stays empty and the window keeps its previous pixels. Only
  // position and size change.
  std::optional<Pixels> content;
  if (hdcSrc != nullptr) {
    Dc* src = find_dc(st, hdcSrc);
    if (src == nullptr || src->kind != DcKind::Memory) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    Bitmap* b = find_bitmap(st, src->bitmap);
    POINT origin = pptSrc ? *pptSrc : POINT{0, 0};
    // The source rectangle must lie entirely inside the bitmap selected into the memory DC.
    if (b == nullptr || origin.x < 0 || origin.y < 0 || origin.x + width > b->pixels.width ||
        origin.y + height > b->pixels.height) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // The window's previous contents are reused when the size is the same (the overlay presents a
    // full-screen canvas many times a second).
    if (w->layered && w->layered->width == width && w->layered->height == height) {
      content = std::move(w->layered);
      // Moving out of an optional leaves it engaged, so the reset is needed to leave the window
      // without pixels until content is stored back.
      w->layered.reset();
    } else {
      content = make_pixels(width, height, 0);
    }
    unsigned constant = pblend ? pblend->SourceConstantAlpha : 255;
    // Per-pixel alpha needs both ULW_ALPHA and AC_SRC_ALPHA. plain_copy is the fast path that
    // copies rows unchanged when nothing alters them.
    bool per_pixel = (dwFlags & ULW_ALPHA) != 0 && pblend && (pblend->AlphaFormat & AC_SRC_ALPHA);
    bool plain_copy = per_pixel && constant == 255 && (dwFlags & ULW_OPAQUE) == 0 && width > 0;
    for (int yy = 0; yy < height && plain_copy; ++yy) {
      const std::uint32_t* line = &b->pixels.at(origin.x, origin.y + yy);
      std::copy(line, line + width, &content->at(0, yy));
    }
    for (int yy = 0; yy < height && !plain_copy; ++yy)
      for (int xx = 0; xx < width; ++xx) {
        std::uint32_t p = b->pixels.at(origin.x + xx, origin.y + yy);
        // Without per-pixel alpha, or with ULW_OPAQUE, the alpha byte is forced to 0xFF.
        if (!per_pixel)
          p |= 0xFF000000;
        if ((dwFlags & ULW_OPAQUE) != 0)
          p |= 0xFF000000;
        // Constant alpha scales all four channels with rounding. A channel of 0xFF with constant
        // 128 gives (255*128+127)/255 = 128.
        if (constant != 255) {
          std::uint32_t q = 0;
          for (int shift = 0; shift < 32; shift += 8)
            q |= ((((p >> shift) & 0xFF) * constant + 127) / 255) << shift;
          p = q;
        }
        content->at(xx, yy) = p;
      }
  }
  if (pptDst) {
    // A destination point moves the window and keeps its width and height. psize then resizes it
    // from the new left/top.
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
  // Counted on every success, even when no pixels were supplied.
  ++st.window_pixel_writes;
  return TRUE;
}
