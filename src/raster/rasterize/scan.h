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

  // The edges the iteration starts from, sorted by the pixel row of y_top.
  std::span<const Edge> edges() const { return edges_; }

 private:
  std::vector<ActiveEdge> active_;
  std::vector<Edge> edges_;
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

}  // namespace kestrano::raster
