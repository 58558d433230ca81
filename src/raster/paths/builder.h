// The only way paths are made: a builder that merges while appending, so that every subpath starts
// with exactly one MoveTo, consecutive identical points collapse, a zero-length first segment
// survives only while it is the subpath's only segment, and Close follows at least one segment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "raster/paths/path.h"

namespace kestrano::raster {

class PathBuilder {
 public:
  // A path holding the single MoveTo of (x, y).
  PathBuilder(Fixed x, Fixed y);
  explicit PathBuilder(Point p) : PathBuilder(p.x, p.y) {}

  void line_to(Fixed x, Fixed y);
  void line_to(Point p) { line_to(p.x, p.y); }
  void move_to(Fixed x, Fixed y);
  void move_to(Point p) { move_to(p.x, p.y); }
  void close();

  // Room for `count` more commands, for callers that know the size in advance.
  void reserve(std::size_t count) { commands_.reserve(commands_.size() + count); }

  const Path& commands() const { return commands_; }
  Point start() const { return start_; }
  Point current() const { return current_; }
  // Segments in the current subpath.
  std::uint64_t count() const { return count_; }

  // Hands the commands over; the builder is left empty.
  Path into_path() && { return std::move(commands_); }

 private:
  Path commands_;
  Point start_;
  Point current_;
  std::uint64_t count_ = 0;
};

// Inline: the curves and strokes append thousands of points in tight loops.
inline void PathBuilder::line_to(Fixed x, Fixed y) {
  const Point p{x, y};
  if (p == current_ && count_ != 0)
    return;
  if (count_ == 1 && current_ == start_) {
    // The only segment so far has zero length: the new one replaces it.
    commands_.pop_back();
  } else {
    ++count_;
  }
  commands_.push_back(PathCommand::line_to(p));
  current_ = p;
}

}  // namespace kestrano::raster
