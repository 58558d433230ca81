// The column walk of one row of the scan converter: the pieces of the row's active edges inside
// each pixel column, summed into a cell with its signed cover and area.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "raster/rasterize/edge.h"

namespace kestrano::raster {

// An active edge inside the current pixel column.
struct CellPiece {
  const ActiveEdge* edge = nullptr;
  // The end points, in x order, of the part of the edge inside the current pixel.
  Point entry;
  Point exit;
};

// One pixel column of a row. A full pixel of coverage is 65536 (256 x 256).
struct Cell {
  std::int32_t x = 0;
  // The sum of the signed vertical extents of the pieces, in 1/256 pixel.
  std::int32_t cover = 0;
  // The sum over the pieces of that extent times the sum of their entry and exit x offsets from
  // the column's left side.
  std::int32_t area = 0;

  friend bool operator==(const Cell&, const Cell&) = default;
};

// The cells of one row, left to right, over the row's active edges (sorted by left.x). It borrows
// the edges and a piece buffer from its ScanlineIter and is valid until that iterator moves on.
class CellIter {
 public:
  CellIter(std::span<const ActiveEdge> edges, std::vector<CellPiece>& pieces)
      : edges_(edges), pieces_(&pieces) {
    pieces_->clear();
  }

  std::optional<Cell> next() {
    Cell cell;
    if (!next(cell))
      return std::nullopt;
    return cell;
  }

  // The same, writing into `cell`; false when the row has no more cells. The scan converter's
  // inner loop uses this form, which the compiler keeps in registers.
  [[gnu::always_inline]] bool next(Cell& cell) {
    std::vector<CellPiece>& pieces = *pieces_;
    const std::int32_t left_side = Fixed::from_int(next_column_).value;
    std::erase_if(pieces, [left_side](const CellPiece& piece) {
      return piece.edge->right.x.value <= left_side;
    });

    std::int32_t column;
    if (pieces.empty()) {
      if (next_edge_ == edges_.size())
        return false;
      column = edges_[next_edge_].left.x.pixel();  // skip the columns without an edge
    } else {
      column = next_column_;
    }
    next_column_ = column + 1;

    while (next_edge_ < edges_.size() && edges_[next_edge_].left.x.pixel() < column + 1) {
      const ActiveEdge& edge = edges_[next_edge_++];
      pieces.push_back({&edge, edge.left, edge.left});
    }

    const std::int32_t r = Fixed::from_int(column + 1).value;
    std::int32_t cover = 0;
    std::int32_t area = 0;
    for (CellPiece& piece : pieces) {
      const ActiveEdge& edge = *piece.edge;
      piece.entry = piece.exit;
      if (edge.right.x.value > r) {
        piece.exit = {Fixed{r}, Fixed{interpolate(edge.left.y.value, edge.right.y.value,
                                                  edge.left.x.value, edge.right.x.value, r)}};
      } else {
        piece.exit = edge.right;
      }
      // The vertical extent in the direction in which the path ran.
      const std::int32_t dy = ((edge.flipped != 0) == edge.leftward)
                                  ? piece.exit.y.value - piece.entry.y.value
                                  : piece.entry.y.value - piece.exit.y.value;
      const std::int32_t column_left = piece.entry.x.value & ~0xFF;
      cover += dy;
      area += dy * ((piece.entry.x.value - column_left) + (piece.exit.x.value - column_left));
    }
    cell = {column, cover, area};
    return true;
  }

 private:
  std::span<const ActiveEdge> edges_;
  std::size_t next_edge_ = 0;
  std::vector<CellPiece>* pieces_;
  std::int32_t next_column_ = std::numeric_limits<std::int32_t>::min();
};

}  // namespace kestrano::raster
