#include "raster/rasterize/scan.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "base/fatal.h"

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

void add_edge(std::vector<Edge>& edges, Point from, Point to) {
  if (from.y == to.y)
    return;  // horizontal segments contribute nothing
  if (from.y > to.y) {
    edges.push_back({to.x, to.y, from.x, from.y, 1});
  } else {
    edges.push_back({from.x, from.y, to.x, to.y, 0});
  }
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
void fill(ScanlineIter iter, const Sink& sink) {
  const Rect area = visible_area(sink);
  if (area.x0 >= area.x1 || area.y0 >= area.y1)
    return;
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

ScanlineIter::ScanlineIter(std::vector<Edge> edges) : edges_(std::move(edges)) {
  sort_edges_by_row(edges_);
}

std::optional<Scanline> ScanlineIter::next() {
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
  std::vector<Edge> edges;
  edges.reserve(commands.size());
  Point start = commands[0].point();
  Point last = start;
  bool has_segments = false;
  for (std::size_t i = 1; i < commands.size(); ++i) {
    const PathCommand& command = commands[i];
    switch (command.kind) {
      case CommandKind::LineTo:
        add_edge(edges, last, command.point());
        has_segments = true;
        last = command.point();
        break;
      case CommandKind::Close:
        add_edge(edges, last, start);
        has_segments = false;
        last = start;
        break;
      case CommandKind::MoveTo:
        if (has_segments)
          add_edge(edges, last, start);  // an open subpath closes implicitly
        start = command.point();
        last = start;
        has_segments = false;
        break;
    }
  }
  if (has_segments)
    add_edge(edges, last, start);
  return ScanlineIter(std::move(edges));
}

void rasterize(ScanlineIter iter, const ColorSink& sink) {
  fill(std::move(iter), sink);
}

void rasterize_premultiplied(ScanlineIter iter, const PremultipliedColorSink& sink) {
  fill(std::move(iter), sink);
}

}  // namespace kestrano::raster
