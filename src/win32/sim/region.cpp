// GDI regions of the desktop model. A region is kept as GDI reports it: rectangles sorted by top
// and left, grouped in bands of equal top and bottom, no two rectangles of a band touching, and no
// two touching bands with the same spans. Combinations go through the grid of all edges, which is
// slower than a band sweep but obviously right; the model's regions stay small.
#include <algorithm>

#include "win32/sim/state.h"

namespace kestrano::win32::sim::detail {

namespace {

using Spans = std::vector<std::pair<LONG, LONG>>;

// Each cell comes from the grid of all edges, so it lies either wholly inside or wholly outside
// each rectangle. Containment by any single rectangle therefore decides whether the cell is
// covered.
bool covers(const std::vector<RECT>& rects, LONG x0, LONG x1, LONG y0, LONG y1) {
  for (const RECT& r : rects)
    if (r.left <= x0 && x1 <= r.right && r.top <= y0 && y1 <= r.bottom)
      return true;
  return false;
}

// An unknown mode keeps nothing. RGN_COPY looks only at `a`.
bool keep(int mode, bool a, bool b) {
  switch (mode) {
    case RGN_AND:
      return a && b;
    case RGN_OR:
      return a || b;
    case RGN_XOR:
      return a != b;
    case RGN_DIFF:
      return a && !b;
    case RGN_COPY:
      return a;
    default:
      return false;
  }
}

// For example, with `a = {0,0,10,10}`, `b = {5,5,15,15}` and RGN_OR, the edges are ys and xs
// {0,5,10,15}. The band 0–5 keeps x 0–10, the band 5–10 keeps x 0–15, and the band 10–15 keeps x
// 5–15. That gives three rectangles. The cost grows with cells times rectangles.
std::vector<RECT> build(const std::vector<RECT>& a, const std::vector<RECT>& b, int mode) {
  std::vector<LONG> ys;
  std::vector<LONG> xs;
  for (const auto* list : {&a, &b})
    for (const RECT& r : *list) {
      // Empty or inverted rectangles add no edges and so contribute nothing.
      if (r.left >= r.right || r.top >= r.bottom)
        continue;
      ys.push_back(r.top);
      ys.push_back(r.bottom);
      xs.push_back(r.left);
      xs.push_back(r.right);
    }
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  std::sort(xs.begin(), xs.end());
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());

  struct Band {
    LONG y0, y1;
    Spans spans;
  };
  std::vector<Band> bands;
  for (std::size_t i = 0; i + 1 < ys.size(); ++i) {
    LONG y0 = ys[i];
    LONG y1 = ys[i + 1];
    Spans spans;
    for (std::size_t j = 0; j + 1 < xs.size(); ++j) {
      LONG x0 = xs[j];
      LONG x1 = xs[j + 1];
      if (!keep(mode, covers(a, x0, x1, y0, y1), covers(b, x0, x1, y0, y1)))
        continue;
      // Adjacent kept cells merge into one span, so no two rectangles of a band touch.
      if (!spans.empty() && spans.back().second == x0)
        spans.back().second = x1;
      else
        spans.emplace_back(x0, x1);
    }
    // A band with no spans is skipped. This leaves a gap, so the band after it fails the `y1 ==
    // y0` test and starts a new band.
    if (spans.empty())
      continue;
    // A band merges into the previous one only when the two touch and have identical spans. This
    // is what makes the output canonical.
    if (!bands.empty() && bands.back().y1 == y0 && bands.back().spans == spans)
      bands.back().y1 = y1;
    else
      bands.push_back(Band{y0, y1, std::move(spans)});
  }
  std::vector<RECT> out;
  for (const Band& band : bands)
    for (auto [x0, x1] : band.spans)
      out.push_back(RECT{x0, band.y0, x1, band.y1});
  return out;
}

}  // namespace

std::vector<RECT> region_normalize(const std::vector<RECT>& rects) {
  // Combining with an empty list in COPY mode turns overlapping input rectangles into their union,
  // in banded form.
  return build(rects, {}, RGN_COPY);
}

std::vector<RECT> region_combine(const std::vector<RECT>& a, const std::vector<RECT>& b, int mode) {
  return build(a, b, mode);
}

RECT region_box(const std::vector<RECT>& rects) {
  // An empty region gives an all-zero box.
  if (rects.empty())
    return RECT{0, 0, 0, 0};
  RECT box = rects.front();
  for (const RECT& r : rects) {
    box.left = std::min(box.left, r.left);
    box.top = std::min(box.top, r.top);
    box.right = std::max(box.right, r.right);
    box.bottom = std::max(box.bottom, r.bottom);
  }
  return box;
}

// `r` is changed even when the result is empty, so its contents are only meaningful when this
// returns true.
bool intersect(RECT& r, const RECT& with) {
  r.left = std::max(r.left, with.left);
  r.top = std::max(r.top, with.top);
  r.right = std::min(r.right, with.right);
  r.bottom = std::min(r.bottom, with.bottom);
  return r.left < r.right && r.top < r.bottom;
}

namespace {
int region_type(const std::vector<RECT>& rects) {
  return rects.empty() ? NULLREGION : rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}
}  // namespace

}  // namespace kestrano::win32::sim::detail

using namespace kestrano::win32::sim::detail;

HRGN WINAPI CreateRectRgn(int x1, int y1, int x2, int y2) {
  SIM_ENTER_LOCKED("CreateRectRgn", nullptr);
  // Reversed corners are swapped: `CreateRectRgn(10, 0, 0, 5)` gives `{0, 0, 10, 5}`. A zero width
  // or height still gets a handle, but for an empty region.
  if (x1 > x2)
    std::swap(x1, x2);
  if (y1 > y2)
    std::swap(y1, y2);
  Region region;
  if (x1 < x2 && y1 < y2)
    region.rects.push_back(RECT{x1, y1, x2, y2});
  auto h = make_handle<HRGN>(st);
  st.regions[key(h)] = std::move(region);
  return h;
}

int WINAPI CombineRgn(HRGN hrgnDst, HRGN hrgnSrc1, HRGN hrgnSrc2, int iMode) {
  SIM_ENTER_LOCKED("CombineRgn", ERROR);
  auto dst = st.regions.find(key(hrgnDst));
  auto a = st.regions.find(key(hrgnSrc1));
  // With RGN_COPY the second handle is never looked up, so its value does not matter.
  auto b = iMode == RGN_COPY ? a : st.regions.find(key(hrgnSrc2));
  // Handle errors are reported before the mode check.
  if (dst == st.regions.end() || a == st.regions.end() || b == st.regions.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return ERROR;
  }
  if (iMode < RGN_AND || iMode > RGN_COPY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return ERROR;
  }
  // `region_combine` builds a new list before the assignment, so the destination may also be one
  // of the sources.
  dst->second.rects = region_combine(a->second.rects, b->second.rects, iMode);
  return region_type(dst->second.rects);
}

int WINAPI GetRgnBox(HRGN hrgn, LPRECT lprc) {
  SIM_ENTER_LOCKED("GetRgnBox", ERROR);
  auto it = st.regions.find(key(hrgn));
  if (it == st.regions.end() || lprc == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return ERROR;
  }
  *lprc = region_box(it->second.rects);
  return region_type(it->second.rects);
}

// A null buffer only asks for the size. For example, three rectangles with the 32-byte header need
// 32 + 48 = 80 bytes.
DWORD WINAPI GetRegionData(HRGN hrgn, DWORD nCount, LPRGNDATA lpRgnData) {
  SIM_ENTER_LOCKED("GetRegionData", 0);
  auto it = st.regions.find(key(hrgn));
  if (it == st.regions.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  const auto& rects = it->second.rects;
  DWORD needed = static_cast<DWORD>(sizeof(RGNDATAHEADER) + rects.size() * sizeof(RECT));
  if (lpRgnData == nullptr)
    return needed;
  if (nCount < needed) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  lpRgnData->rdh.dwSize = sizeof(RGNDATAHEADER);
  lpRgnData->rdh.iType = RDH_RECTANGLES;
  lpRgnData->rdh.nCount = static_cast<DWORD>(rects.size());
  lpRgnData->rdh.nRgnSize = static_cast<DWORD>(rects.size() * sizeof(RECT));
  lpRgnData->rdh.rcBound = region_box(rects);
  // The rectangles are copied directly after the header, in the stored banded order.
  auto* bytes = reinterpret_cast<unsigned char*>(lpRgnData) + sizeof(RGNDATAHEADER);
  std::copy_n(reinterpret_cast<const unsigned char*>(rects.data()), rects.size() * sizeof(RECT),
              bytes);
  // On success this returns `nCount`, the caller's buffer size, not `needed`.
  return nCount;
}

BOOL WINAPI EqualRgn(HRGN hrgn1, HRGN hrgn2) {
  SIM_ENTER_LOCKED("EqualRgn", ERROR);
  auto a = st.regions.find(key(hrgn1));
  auto b = st.regions.find(key(hrgn2));
  if (a == st.regions.end() || b == st.regions.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return ERROR;
  }
  const auto& ra = a->second.rects;
  const auto& rb = b->second.rects;
  // An element-by-element comparison is enough because every stored list is either a single
  // rectangle, an empty list or the canonical output of `build`, so equal areas give identical
  // lists.
  if (ra.size() != rb.size())
    return FALSE;
  for (std::size_t i = 0; i < ra.size(); ++i)
    if (ra[i].left != rb[i].left || ra[i].top != rb[i].top || ra[i].right != rb[i].right ||
        ra[i].bottom != rb[i].bottom)
      return FALSE;
  return TRUE;
}
