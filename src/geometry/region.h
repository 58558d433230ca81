// Band regions: sets of pixels stored as horizontal bands of x ranges, built from rectangles and
// joined by union. Pure data, no Win32 call.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace kestrano::geometry {

// x0 <= x < x1 and y0 <= y < y1; empty when x0 >= x1 or y0 >= y1.
struct Rect {
  std::int32_t x0 = 0;
  std::int32_t x1 = 0;
  std::int32_t y0 = 0;
  std::int32_t y1 = 0;

  bool empty() const { return x0 >= x1 || y0 >= y1; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// An x range, start inclusive, end exclusive.
struct Span {
  std::int32_t start = 0;
  std::int32_t end = 0;
  friend bool operator==(const Span&, const Span&) = default;
};

// Rows [y0, y1) covered by sorted, disjoint, non-touching spans.
struct Band {
  std::vector<Span> spans;
  std::int32_t y0 = 0;
  std::int32_t y1 = 0;
  friend bool operator==(const Band&, const Band&) = default;
};

class Region {
 public:
  Region() = default;
  explicit Region(std::vector<Band> bands) : bands_(std::move(bands)) {}

  static Region from_rect(const Rect& rect);
  // Every pixel of either region. (`union` in the design, which C++ reserves.)
  static Region union_(Region a, Region b);

  // The smallest rectangle around the region; nothing for a region without spans.
  std::optional<Rect> bounding_box() const;
  Region clone() const { return *this; }

  const std::vector<Band>& bands() const { return bands_; }
  std::vector<Band> into_bands() && { return std::move(bands_); }
  bool is_empty() const { return bands_.empty(); }
  friend bool operator==(const Region&, const Region&) = default;

 private:
  std::vector<Band> bands_;
};

// Which parts a combination keeps: only in the first operand, in both, only in the second.
struct TruthTable {
  bool first_only = false;
  bool both = false;
  bool second_only = false;
};

inline constexpr TruthTable kUnion{true, true, true};

// The spans of two bands over the same rows, combined by the table.
std::vector<Span> combine_spans(std::vector<Span> a, std::vector<Span> b, TruthTable table);

// The sweep in y of one combination.
class RegionOp {
 public:
  RegionOp(Region a, Region b, TruthTable table);

  // The next output band, or nothing at the end.
  std::optional<Band> next_band();

 private:
  struct Operand {
    std::deque<Band> rest;
    std::optional<Band> current;
  };
  // Hands out the operand's current band when `keep` is set (else drops it) and loads the next.
  std::optional<Band> take_band(Operand& operand, bool keep);
  static void load(Operand& operand);

  TruthTable table_;
  Operand first_;
  Operand second_;
  std::optional<Band> pending_;
};

}  // namespace kestrano::geometry
