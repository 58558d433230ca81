// The scan converter: fills a path with the non-zero winding rule and exact area coverage, row by
// row, in integer 24.8 arithmetic, keeping only the edges that cross the current row.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "raster/paths/path.h"
#include "raster/rasterize/edge.h"
#include "raster/sink.h"
#include "raster/subpixel.h"

namespace kestrano::raster {

// One row and its cells. The cells borrow from the ScanlineIter that made the row and are valid
// until its next call to next().
struct Scanline {
  std::int32_t row;
  CellIter cells;
};

// The rows of a path, top to bottom, skipping rows without an edge.
class ScanlineIter {
 public:
  explicit ScanlineIter(std::vector<Edge> edges);

  ScanlineIter(ScanlineIter&&) = default;
  ScanlineIter& operator=(ScanlineIter&&) = default;
  ScanlineIter(const ScanlineIter&) = delete;
  ScanlineIter& operator=(const ScanlineIter&) = delete;

  std::optional<Scanline> next();

  // Moves on so that the next row produced is not above `row`, with the same edge state as if
  // every row before it had been produced (the crossing points follow from each edge's end points
  // alone). The fill uses it to skip the rows above the visible area.
  void skip_to(std::int32_t row);

  // True until the first next() or skip_to().
  bool at_start() const {
    return next_edge_ == 0 && next_row_ == std::numeric_limits<std::int32_t>::min();
  }

  // The edges the iteration starts from, sorted by the pixel row of y_top.
  std::span<const Edge> edges() const {
    sort_once();
    return edges_;
  }
  // The same edges, not necessarily sorted: the sort waits until the rows are walked, which a
  // fill that does not need the order never does.
  std::span<const Edge> edges_in_any_order() const { return edges_; }

 private:
  void sort_once() const;

  std::vector<ActiveEdge> active_;
  mutable std::vector<Edge> edges_;
  mutable bool sorted_ = false;
  std::size_t next_edge_ = 0;
  std::int32_t next_row_ = std::numeric_limits<std::int32_t>::min();
  std::vector<CellPiece> pieces_;
};

// The edges of a path's subpaths, each subpath closed (an open one implicitly). The path must start
// with a MoveTo ("Bug: path does not start with MoveTo" otherwise, also for an empty path).
ScanlineIter build_edges(std::span<const PathCommand> commands);

// Fill the whole path into the sink's image.
void rasterize(ScanlineIter iter, const ColorSink& sink);
void rasterize_premultiplied(ScanlineIter iter, const PremultipliedColorSink& sink);

// A path whose edges and visible columns fit (the usual shapes: at most 16384 edges, coordinates
// within 2^30, at most 65536 visible columns) is filled through a dense buffer of cells, one band
// of rows at a time; any other path, or an iterator that has already moved, through the row and
// cell iterators. Both write exactly the same pixels.
namespace detail {
// The fill through the row and cell iterators alone.
void rasterize_by_cells(ScanlineIter iter, const ColorSink& sink);
// The dense fill; false, with nothing written, when the path does not qualify.
bool rasterize_dense(const ScanlineIter& iter, const ColorSink& sink);
}  // namespace detail

}  // namespace kestrano::raster
