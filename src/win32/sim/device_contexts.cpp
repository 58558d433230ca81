// Device contexts of the desktop model.
#include <algorithm>
#include <cstring>

#include "base/ascii.h"
#include "win32/sim/state.h"

using namespace kestrano::win32::sim::detail;

// ---------------------------------------------------------------------------------------------
// Device contexts.

HDC WINAPI GetDC(HWND hWnd) {
  SIM_ENTER_LOCKED("GetDC", nullptr);
  // A null window gives a screen DC; a window DC takes the window's top-left corner as its origin,
  // so its coordinates are relative to the window rectangle.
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
  // Every new DC starts with the stock white brush, found by indexing stock_brushes with
  // WHITE_BRUSH, which relies on the brushes being stored in stock-object order.
  dc.brush = static_cast<HBRUSH>(st.stock_brushes[WHITE_BRUSH]);
  // The handle is registered in st.dcs under its key until ReleaseDC or DeleteDC erases that
  // entry.
  auto h = make_handle<HDC>(st);
  st.dcs[key(h)] = dc;
  return h;
}

int WINAPI ReleaseDC(HWND hWnd, HDC hDC) {
  SIM_ENTER_LOCKED("ReleaseDC", 0);
  Dc* dc = find_dc(st, hDC);
  // Only screen and window DCs are released here, and only with the window they were obtained for
  // (null for a screen DC); anything else fails with ERROR_INVALID_HANDLE and keeps the entry.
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
  SIM_ENTER_LOCKED("CreateDCW", nullptr);
  Dc dc;
  dc.kind = DcKind::Display;
  dc.brush = static_cast<HBRUSH>(st.stock_brushes[WHITE_BRUSH]);
  bool found = false;
  // A device name selects the monitor whose name matches (ASCII, case-insensitive) and uses its
  // top-left corner as the origin; without a device only the driver name "display" is accepted,
  // keeping the default origin.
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
  SIM_ENTER_LOCKED("CreateCompatibleDC", nullptr);
  // A null reference DC is allowed; a non-null one only has to exist, and its kind does not change
  // the new memory DC.
  if (hdc != nullptr && find_dc(st, hdc) == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  Dc dc;
  dc.kind = DcKind::Memory;
  // A fresh memory DC holds the stock bitmap (1 x 1, monochrome), so bitmaps made compatible with
  // it come out monochrome.
  dc.bitmap = st.stock_bitmap;
  dc.brush = static_cast<HBRUSH>(st.stock_brushes[WHITE_BRUSH]);
  auto h = make_handle<HDC>(st);
  st.dcs[key(h)] = dc;
  return h;
}

BOOL WINAPI DeleteDC(HDC hdc) {
  SIM_ENTER_LOCKED("DeleteDC", FALSE);
  Dc* dc = find_dc(st, hdc);
  // Contexts of GetDC are released with ReleaseDC, never deleted.
  if (dc == nullptr || dc->kind == DcKind::Screen || dc->kind == DcKind::Window) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The DC's bitmap stops being marked as selected, so DeleteObject accepts it afterwards; the
  // stock bitmap is not tracked.
  if (Bitmap* b = find_bitmap(st, dc->bitmap); b != nullptr && !b->stock)
    b->selected_in = nullptr;
  st.dcs.erase(key(hdc));
  return TRUE;
}
