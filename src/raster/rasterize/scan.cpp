#include "raster/rasterize/scan.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/fatal.h"
#include "base/per_thread.h"

namespace kestrano::raster {
namespace {

// Consecutive rows give nearly sorted lists, for which an insertion sort is linear.
constexpr std::size_t kInsertionSortLimit = 20;

template <class T, class Key>
void sort_by(std::vector<T>& items, Key key) {
  if (items.size() > kInsertionSortLimit) {
    std::sort(items.begin(), items.end(), [&](const T& a, const T& b) { return key(a) < key(b); });
    return;
  }
  for (std::size_t i = 1; i < items.size(); ++i) {
    const auto k = key(items[i]);
    if (!(k < key(items[i - 1])))
      continue;  // already in place: the usual case
    T item = items[i];
    std::size_t j = i;
    for (; j > 0 && k < key(items[j - 1]); --j)
      items[j] = items[j - 1];
    items[j] = item;
  }
}

// Appends to storage reserved for every segment: no check for growth per edge.
[[gnu::always_inline]] inline void add_edge(Edge*& out, Point from, Point to) {
  if (from.y == to.y)
    return;  // horizontal segments contribute nothing
  const bool flipped = from.y > to.y;
  const Point top = flipped ? to : from;
  const Point bottom = flipped ? from : to;
  *out++ = Edge{top.x, top.y, bottom.x, bottom.y, static_cast<std::uint8_t>(flipped)};
}

// The coverage a signed area gives under the non-zero rule, saturated to 32 bits.
std::uint32_t coverage(std::int64_t signed_area) {
  const std::uint64_t magnitude = static_cast<std::uint64_t>(std::llabs(signed_area));
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(magnitude, std::numeric_limits<std::uint32_t>::max()));
}

// The rows and columns a sink can write: its image, cut by its clip.
template <class Sink>
Rect visible_area(const Sink& sink) {
  Rect area{0,
            static_cast<std::int32_t>(std::min<std::uint32_t>(
                sink.image.width, std::uint32_t{std::numeric_limits<std::int32_t>::max()})),
            0,
            static_cast<std::int32_t>(std::min<std::uint32_t>(
                sink.image.height, std::uint32_t{std::numeric_limits<std::int32_t>::max()}))};
  if (sink.clip) {
    area.x0 = std::max(area.x0, sink.clip->x0);
    area.x1 = std::min(area.x1, sink.clip->x1);
    area.y0 = std::max(area.y0, sink.clip->y0);
    area.y1 = std::min(area.y1, sink.clip->y1);
  }
  return area;
}

// Rows above and below the visible area, and the cells right of it, are not walked: the sink would
// write nothing there. Cells left of it still are, since they carry the winding number.
template <class Sink>
void fill_by_cells(ScanlineIter iter, const Sink& sink, const Rect& area) {
  iter.skip_to(area.y0);
  while (auto line = iter.next()) {
    const std::int32_t y = line->row;
    if (y >= area.y1)
      break;
    // The winding number times 65536 between cells.
    std::int64_t acc = 0;
    std::int32_t previous_end = std::numeric_limits<std::int32_t>::min();
    Cell cell;
    while (line->cells.next(cell)) {
      if (acc != 0)
        sink.fill_span(previous_end, cell.x, y, coverage(acc));
      if (cell.x >= area.x1)
        break;
      acc += static_cast<std::int64_t>(cell.cover) * 256;
      sink.fill_span(cell.x, cell.x + 1, y, coverage((2 * acc - cell.area) / 2));
      previous_end = cell.x + 1;
    }
  }
}

// The dense fill: the same cells, summed into a buffer that holds a band of rows of the shape's
// visible columns instead of being walked in order through sorted lists.
//
// The walk above splits every edge at each row's bottom line and, inside the row, at each
// column's right side, with the same interpolations for the same end points whatever the other
// edges do; a cell is the sum of the pieces in it. So each edge can be split on its own and its
// pieces added into their cells in any order. Per row, the fill gives pixel x the coverage
// |(2 * acc - area) / 2| with acc = 256 * (the covers of the cells up to x) and area that of the
// cell at x (0 between cells, where this is |acc|); both terms are linear, so the buffer keeps per
// column d = 512 * cover - area of its cell plus the area of the cell to its left, and a running
// sum over d gives 2 * acc - area at every pixel. A bit per slot says that the slot and the next
// one hold something (a cell's area goes to the slot to its right); the runs between the slots
// visited have the coverage of the running sum and are written whole. Visiting a slot that holds
// nothing writes what the run would have written there.
//
// Columns left of the visible area only pass their covers on (into the first slot); columns right
// of it write nothing and are dropped. Every pixel written lies inside the image and the clip, so
// the runs go straight into the image.
//
// Paths with coordinates beyond 2^30 or with more than 4096 edges take the walk above. With at
// most 4096 edges, a piece adding at most 2^18 in magnitude and the slot to its right at most
// 2^17, no slot or running sum reaches 2^31, and no cell of the walk overflows its 32 bits.
constexpr std::size_t kDenseMaxEdges = 1 << 12;
constexpr std::int32_t kDenseMaxCoordinate = 1 << 30;
constexpr std::int32_t kDenseMaxWidth = 1 << 16;
// A shape of at most 65536 slots (256 KiB, which stays in the second-level cache) is filled in one
// band, in one pass over its edges. A larger one is filled in bands of rows of about 8192 slots
// (32 KiB, the first-level cache). Up to 8 bands each look at all edges; more use the edges sorted
// by row. The buffers are kept per thread, so that a fill neither allocates nor clears them again.
constexpr std::int64_t kDenseSingleBandSlots = 1 << 16;
constexpr std::int32_t kDenseBandSlots = 1 << 13;
constexpr std::int32_t kDenseUnsortedBands = 8;

struct DenseEdge {
  // Where the edge enters the next row to be split.
  Point entry;
  Point top;
  Point bottom;
  std::int32_t last_row;
  bool leftward;
  // +1 when the cover of a piece is its exit y minus its entry y (left to right), -1 otherwise.
  std::int32_t sign;
};

// The pixel a sink writes for each pixel alpha.
using PixelTable = std::array<std::uint32_t, 256>;

// The slots and marks of the dense fill, kept per thread between fills. Every slot and mark is zero
// whenever no fill runs on the thread.
struct DenseScratch {
  std::vector<std::int32_t> sums;
  std::vector<std::uint64_t> marks;
};

DenseScratch& dense_scratch() {
  static base::PerThread<DenseScratch> scratch;
  return scratch.get();
}

class DenseBand {
 public:
  DenseBand(std::int32_t first_column, std::int32_t width, std::int32_t rows)
      : first_column_(first_column),
        width_(width),
        stride_(width + 2),
        words_(static_cast<std::size_t>(stride_ + 63) / 64) {
    // The buffers of the thread's previous fill are reused: emit() leaves them all zero, so only
    // what a larger shape adds needs clearing (which resize does).
    DenseScratch& scratch = dense_scratch();
    const std::size_t slots = static_cast<std::size_t>(stride_) * static_cast<std::size_t>(rows);
    const std::size_t words = words_ * static_cast<std::size_t>(rows);
    if (scratch.sums.size() < slots)
      scratch.sums.resize(slots, 0);
    if (scratch.marks.size() < words)
      scratch.marks.resize(words, 0);
    sums_ = scratch.sums.data();
    marks_ = scratch.marks.data();
  }
  DenseBand(const DenseBand&) = delete;
  DenseBand& operator=(const DenseBand&) = delete;

  // Adds the pieces of the part of an edge inside one row, from its left end to its right end.
  void add_row_piece(std::int32_t row, Point left, Point right, std::int32_t sign) {
    const Row cells = row_at(row);
    std::int32_t column = left.x.pixel();
    std::int32_t r = (column + 1) * 256;
    Point entry = left;
    for (;;) {
      if (right.x.value <= r) {
        // For short edges usually the only piece: no division.
        add_cell(cells, column, sign * (right.y.value - entry.y.value),
                 (entry.x.value - column * 256) + (right.x.value - column * 256));
        return;
      }
      const Point exit{Fixed{r}, Fixed{interpolate(left.y.value, right.y.value, left.x.value,
                                                   right.x.value, r)}};
      add_cell(cells, column, sign * (exit.y.value - entry.y.value),
               (entry.x.value - column * 256) + 256);
      entry = exit;
      ++column;
      r += 256;
    }
  }

  // Writes the band's rows, the first of them pixel row `y0`, and clears them. Pixels of coverage 0
  // are not written (a coverage above 0 can still give the pixel alpha 0, which is written). The
  // sinks replace pixels, so each pixel and run goes straight into the image.
  template <class Sink>
  void emit(std::int32_t y0, std::int32_t rows, const Sink& sink, const PixelTable& pixels) {
    const ImageView& image = sink.image;
    const std::uint8_t color_alpha = sink.color.a;
    const auto pixel_of = [&](std::uint32_t coverage) {
      return pixels[detail::pixel_alpha(coverage, color_alpha)];
    };
    for (std::int32_t row = 0; row < rows; ++row) {
      std::int32_t* sums = &sums_[static_cast<std::size_t>(row) * stride_];
      std::uint64_t* marks = &marks_[static_cast<std::size_t>(row) * words_];
      const std::int32_t y = y0 + row;
      std::uint8_t* const line = image.data + static_cast<std::size_t>(y) * image.width * 4;
      std::int32_t running = 0;  // 2 * acc - area
      std::int32_t next = 0;     // the first slot not written yet
      std::uint64_t carry = 0;   // the slot after a mark in the previous word's last bit
      for (std::size_t w = 0; w < words_; ++w) {
        const std::uint64_t marked = marks[w];
        marks[w] = 0;
        std::uint64_t bits = marked | (marked << 1) | carry;
        carry = marked >> 63;
        while (bits != 0) {
          const auto slot = static_cast<std::int32_t>(w * 64 + std::countr_zero(bits));
          bits &= bits - 1;
          if (slot > next && running != 0) {
            const std::uint32_t between = coverage(running / 2);
            if (between != 0)
              detail::write_run(image, column_of(next), column_of(slot), y, pixel_of(between));
          }
          running += sums[slot];
          sums[slot] = 0;
          if (slot >= 1 && slot <= width_) {
            const std::uint32_t cell = coverage(running / 2);
            if (cell != 0) {
              const std::uint32_t pixel = pixel_of(cell);
              std::memcpy(line + static_cast<std::size_t>(column_of(slot)) * 4, &pixel, 4);
            }
          }
          next = slot + 1;
        }
      }
      // Cells right of the visible area were dropped; the run up to them is still inside.
      if (next <= width_ && running != 0) {
        const std::uint32_t rest = coverage(running / 2);
        if (rest != 0)
          detail::write_run(image, column_of(std::max(next, 1)), column_of(width_) + 1, y,
                            pixel_of(rest));
      }
    }
  }

 private:
  std::int32_t column_of(std::int32_t slot) const { return first_column_ + slot - 1; }

  // The slots and marks of one row of the band.
  struct Row {
    std::int32_t* sums;
    std::uint64_t* marks;
  };
  Row row_at(std::int32_t row) const {
    const auto index = static_cast<std::size_t>(row);
    return {sums_ + index * static_cast<std::size_t>(stride_), marks_ + index * words_};
  }

  // Marks the slot and the one after it.
  static void mark(const Row& cells, std::int32_t slot) {
    const auto index = static_cast<std::uint32_t>(slot);
    cells.marks[index / 64] |= std::uint64_t{1} << (index % 64);
  }

  void add_cell(const Row& cells, std::int32_t column, std::int32_t cover, std::int32_t offsets) {
    const std::int32_t area = cover * offsets;
    if (column < first_column_) {
      cells.sums[0] += 512 * cover;
      mark(cells, 0);
      return;
    }
    const std::int32_t slot = column - first_column_ + 1;
    if (slot > width_)
      return;
    cells.sums[slot] += 512 * cover - area;
    cells.sums[slot + 1] += area;
    mark(cells, slot);
  }

  std::int32_t first_column_;
  std::int32_t width_;
  std::int32_t stride_;
  std::size_t words_;
  std::int32_t* sums_;
  std::uint64_t* marks_;
};

// Splits an edge over the rows from its entry down to `last` (at most its last row).
inline void add_edge_rows(DenseEdge& e, std::int32_t last, std::int32_t band_top, DenseBand& band) {
  for (std::int32_t row = e.entry.y.pixel(); row <= last; ++row) {
    const std::int32_t b = (row + 1) * 256;
    Point exit = e.bottom;
    if (e.bottom.y.value > b) {
      exit = {
          Fixed{interpolate(e.top.x.value, e.bottom.x.value, e.top.y.value, e.bottom.y.value, b)},
          Fixed{b}};
    }
    if (e.leftward) {
      band.add_row_piece(row - band_top, exit, e.entry, e.sign);
    } else {
      band.add_row_piece(row - band_top, e.entry, exit, e.sign);
    }
    e.entry = exit;
  }
}

// The edge as the dense fill walks it from the row `first_row` on; none when it ends above.
inline std::optional<DenseEdge> dense_edge(const Edge& e, std::int32_t first_row) {
  const std::int32_t last_row = (e.y_bottom.value - 1) >> 8;
  if (last_row < first_row)
    return std::nullopt;
  const Point top{e.x_top, e.y_top};
  const Point bottom{e.x_bottom, e.y_bottom};
  Point entry = top;
  if (e.y_top.pixel() < first_row) {
    // Starts above: where it crosses that row's top line.
    const std::int32_t t = first_row * 256;
    entry = {Fixed{interpolate(top.x.value, bottom.x.value, top.y.value, bottom.y.value, t)},
             Fixed{t}};
  }
  const bool leftward = e.x_top > e.x_bottom;
  return DenseEdge{entry, top, bottom, last_row, leftward, ((e.flipped != 0) == leftward) ? 1 : -1};
}

// The dense fill; false, with nothing written, for paths it does not take.
template <class Sink>
bool fill_dense(const ScanlineIter& iter, const Sink& sink, const Rect& area) {
  const std::span<const Edge> any_order = iter.edges_in_any_order();
  if (any_order.size() > kDenseMaxEdges)
    return false;
  if (any_order.empty())
    return true;
  std::int32_t min_x = std::numeric_limits<std::int32_t>::max();
  std::int32_t max_x = std::numeric_limits<std::int32_t>::min();
  std::int32_t min_y = min_x;
  std::int32_t max_y = max_x;
  for (const Edge& e : any_order) {
    const auto [left, right] = std::minmax(e.x_top.value, e.x_bottom.value);
    min_x = std::min(min_x, left);
    max_x = std::max(max_x, right);
    min_y = std::min(min_y, e.y_top.value);
    max_y = std::max(max_y, e.y_bottom.value);
  }
  if (min_x < -kDenseMaxCoordinate || max_x > kDenseMaxCoordinate || min_y < -kDenseMaxCoordinate ||
      max_y > kDenseMaxCoordinate)
    return false;
  const std::int32_t first_row = std::max(area.y0, min_y >> 8);
  const std::int32_t end_row = std::min(area.y1, ((max_y - 1) >> 8) + 1);
  const std::int32_t first_column = std::max(area.x0, min_x >> 8);
  const std::int32_t end_column = std::min(area.x1, (max_x >> 8) + 1);
  if (first_row >= end_row || first_column >= end_column)
    return true;  // nothing of the shape is visible
  const std::int32_t width = end_column - first_column;
  if (width > kDenseMaxWidth)
    return false;
  const std::int32_t rows = end_row - first_row;

  const std::int32_t band_rows =
      std::int64_t{rows} * (width + 2) <= kDenseSingleBandSlots
          ? rows
          : std::clamp(kDenseBandSlots / (width + 2), std::int32_t{1}, rows);
  DenseBand band(first_column, width, band_rows);
  // The 4 bytes of every pixel alpha the color can give (at most its own alpha), computed once
  // for the many cells and runs.
  PixelTable pixels;
  for (std::uint32_t a = 0; a <= sink.color.a; ++a)
    pixels[a] = sink.pixel(static_cast<std::uint8_t>(a));

  if ((rows + band_rows - 1) / band_rows <= kDenseUnsortedBands) {
    // A few bands: each takes what it needs from all edges, in any order.
    for (std::int32_t band_top = first_row; band_top < end_row; band_top += band_rows) {
      const std::int32_t band_end = std::min(band_top + band_rows, end_row);
      for (const Edge& edge : any_order) {
        const std::int32_t top_row = edge.y_top.pixel();
        if (top_row >= band_end)
          continue;  // below the band
        const std::int32_t last_row = (edge.y_bottom.value - 1) >> 8;
        if (last_row < band_top)
          continue;  // above the band
        const bool leftward = edge.x_top > edge.x_bottom;
        const Point top{edge.x_top, edge.y_top};
        const Point bottom{edge.x_bottom, edge.y_bottom};
        const std::int32_t sign = ((edge.flipped != 0) == leftward) ? 1 : -1;
        if (top_row == last_row) {
          // Inside one row (the usual case for short edges): no split at a row's line.
          band.add_row_piece(top_row - band_top, leftward ? bottom : top, leftward ? top : bottom,
                             sign);
          continue;
        }
        if (last_row == top_row + 1 && top_row >= band_top && last_row < band_end) {
          // Across one row's line inside the band (the other usual case): split there, as
          // add_edge_rows does.
          const std::int32_t b = (top_row + 1) * 256;
          const Point middle{
              Fixed{interpolate(top.x.value, bottom.x.value, top.y.value, bottom.y.value, b)},
              Fixed{b}};
          const std::int32_t row = top_row - band_top;
          band.add_row_piece(row, leftward ? middle : top, leftward ? top : middle, sign);
          band.add_row_piece(row + 1, leftward ? bottom : middle, leftward ? middle : bottom, sign);
          continue;
        }
        if (auto e = dense_edge(edge, band_top))
          add_edge_rows(*e, std::min(e->last_row, band_end - 1), band_top, band);
      }
      band.emit(band_top, band_end - band_top, sink, pixels);
    }
    return true;
  }

  // Many bands: the edges sorted by row, each activated once.
  const std::span<const Edge> edges = iter.edges();
  std::vector<DenseEdge> active;
  std::size_t next_edge = 0;
  for (std::int32_t band_top = first_row; band_top < end_row; band_top += band_rows) {
    const std::int32_t band_end = std::min(band_top + band_rows, end_row);
    for (; next_edge < edges.size() && edges[next_edge].y_top.pixel() < band_end; ++next_edge) {
      if (auto e = dense_edge(edges[next_edge], band_top))
        active.push_back(*e);
    }
    for (std::size_t i = 0; i < active.size();) {
      DenseEdge& e = active[i];
      add_edge_rows(e, std::min(e.last_row, band_end - 1), band_top, band);
      if (e.last_row < band_end) {
        e = active.back();
        active.pop_back();
      } else {
        ++i;
      }
    }
    band.emit(band_top, band_end - band_top, sink, pixels);
  }
  return true;
}

template <class Sink>
void fill(ScanlineIter iter, const Sink& sink) {
  const Rect area = visible_area(sink);
  if (area.x0 >= area.x1 || area.y0 >= area.y1)
    return;
  if (iter.at_start() && fill_dense(iter, sink, area))
    return;
  fill_by_cells(std::move(iter), sink, area);
}

}  // namespace

// Sorts the edges by the pixel row of y_top. That is all the scan needs: an edge is activated in
// its row, the jump goes to the row of the next edge, and the active edges are sorted by x in
// every row, so the order among edges that start in the same row changes nothing. Many edges are
// distributed over their rows by a counting sort (linear); rows spread far wider than the edge
// count (a path reaching the limits of the 24.8 range) take the general sort instead.
void sort_edges_by_row(std::vector<Edge>& edges) {
  const auto row = [](const Edge& e) { return e.y_top.pixel(); };
  if (edges.size() <= kInsertionSortLimit) {
    sort_by(edges, row);
    return;
  }
  std::int32_t first_row = std::numeric_limits<std::int32_t>::max();
  std::int32_t last_row = std::numeric_limits<std::int32_t>::min();
  for (const Edge& e : edges) {
    first_row = std::min(first_row, e.y_top.pixel());
    last_row = std::max(last_row, e.y_top.pixel());
  }
  const std::size_t rows = static_cast<std::size_t>(std::int64_t{last_row} - first_row) + 1;
  if (rows > 4 * edges.size() + 4096) {
    std::sort(edges.begin(), edges.end(),
              [&](const Edge& a, const Edge& b) { return row(a) < row(b); });
    return;
  }
  std::vector<std::uint32_t> starts(rows + 1, 0);
  for (const Edge& e : edges)
    ++starts[static_cast<std::size_t>(row(e) - first_row) + 1];
  for (std::size_t r = 1; r <= rows; ++r)
    starts[r] += starts[r - 1];
  std::vector<Edge> sorted(edges.size());
  for (const Edge& e : edges)
    sorted[starts[static_cast<std::size_t>(row(e) - first_row)]++] = e;
  edges.swap(sorted);
}

ScanlineIter::ScanlineIter(std::vector<Edge> edges) : edges_(std::move(edges)) {}

void ScanlineIter::sort_once() const {
  if (!sorted_) {
    sort_edges_by_row(edges_);
    sorted_ = true;
  }
}

std::optional<Scanline> ScanlineIter::next() {
  sort_once();
  const std::int32_t top = Fixed::from_int(next_row_).value;
  std::erase_if(active_, [top](const ActiveEdge& e) { return e.y_bottom.value <= top; });

  std::int32_t row;
  if (active_.empty()) {
    if (next_edge_ == edges_.size())
      return std::nullopt;
    row = edges_[next_edge_].y_top.pixel();  // skip the rows without an edge
  } else {
    row = next_row_;
  }
  next_row_ = row + 1;

  while (next_edge_ < edges_.size() && edges_[next_edge_].y_top.pixel() < row + 1) {
    const Edge& e = edges_[next_edge_++];
    const Point top_point{e.x_top, e.y_top};
    active_.push_back(
        {top_point, top_point, top_point, e.x_bottom, e.y_bottom, e.flipped, e.x_top > e.x_bottom});
  }

  const std::int32_t bottom = Fixed::from_int(row + 1).value;
  for (ActiveEdge& e : active_) {
    Point exit;
    if (e.y_bottom.value > bottom) {
      exit = {Fixed{interpolate(e.top.x.value, e.x_bottom.value, e.top.y.value, e.y_bottom.value,
                                bottom)},
              Fixed{bottom}};
    } else {
      exit = {e.x_bottom, e.y_bottom};
    }
    if (e.leftward) {
      e.right = e.left;
      e.left = exit;
    } else {
      e.left = e.right;
      e.right = exit;
    }
  }
  sort_by(active_, [](const ActiveEdge& e) { return e.left.x.value; });
  return Scanline{row, CellIter(active_, pieces_)};
}

void ScanlineIter::skip_to(std::int32_t row) {
  if (row <= next_row_)
    return;
  sort_once();
  const std::int32_t top = Fixed::from_int(row).value;
  std::erase_if(active_, [top](const ActiveEdge& e) { return e.y_bottom.value <= top; });
  for (; next_edge_ < edges_.size() && edges_[next_edge_].y_top.value < top; ++next_edge_) {
    const Edge& e = edges_[next_edge_];
    if (e.y_bottom.value <= top)
      continue;  // ends above the row
    const Point top_point{e.x_top, e.y_top};
    active_.push_back(
        {top_point, top_point, top_point, e.x_bottom, e.y_bottom, e.flipped, e.x_top > e.x_bottom});
  }
  // Where each edge crosses the row's top line: the exit of the row above.
  for (ActiveEdge& e : active_) {
    const Point crossing{
        Fixed{interpolate(e.top.x.value, e.x_bottom.value, e.top.y.value, e.y_bottom.value, top)},
        Fixed{top}};
    if (e.leftward) {
      e.left = crossing;
    } else {
      e.right = crossing;
    }
  }
  next_row_ = row;
}

ScanlineIter build_edges(std::span<const PathCommand> commands) {
  if (commands.empty() || commands[0].kind != CommandKind::MoveTo) {
    base::fatal("Bug: path does not start with MoveTo");
  }
  // Each command after the first adds at most one edge, and the implicit close one more.
  std::vector<Edge> edges(commands.size());
  Edge* out = edges.data();
  Point start = commands[0].point();
  Point last = start;
  bool has_segments = false;
  for (std::size_t i = 1; i < commands.size(); ++i) {
    const PathCommand& command = commands[i];
    switch (command.kind) {
      case CommandKind::LineTo:
        add_edge(out, last, command.point());
        has_segments = true;
        last = command.point();
        break;
      case CommandKind::Close:
        add_edge(out, last, start);
        has_segments = false;
        last = start;
        break;
      case CommandKind::MoveTo:
        if (has_segments)
          add_edge(out, last, start);  // an open subpath closes implicitly
        start = command.point();
        last = start;
        has_segments = false;
        break;
    }
  }
  if (has_segments)
    add_edge(out, last, start);
  edges.resize(static_cast<std::size_t>(out - edges.data()));
  return ScanlineIter(std::move(edges));
}

void rasterize(ScanlineIter iter, const ColorSink& sink) {
  fill(std::move(iter), sink);
}

void rasterize_premultiplied(ScanlineIter iter, const PremultipliedColorSink& sink) {
  fill(std::move(iter), sink);
}

namespace detail {

void rasterize_by_cells(ScanlineIter iter, const ColorSink& sink) {
  const Rect area = visible_area(sink);
  if (area.x0 >= area.x1 || area.y0 >= area.y1)
    return;
  fill_by_cells(std::move(iter), sink, area);
}

bool rasterize_dense(const ScanlineIter& iter, const ColorSink& sink) {
  const Rect area = visible_area(sink);
  if (area.x0 >= area.x1 || area.y0 >= area.y1)
    return true;
  return iter.at_start() && fill_dense(iter, sink, area);
}

}  // namespace detail

}  // namespace kestrano::raster
