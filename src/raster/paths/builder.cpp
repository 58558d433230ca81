/*
 * Starts a path with one MoveTo and handles moves and closes, resetting the start, current point
 * and segment count that line_to checks.
 */
#include "raster/paths/builder.h"

namespace kestrano::raster {

PathBuilder::PathBuilder(Fixed x, Fixed y) : start_{x, y}, current_{x, y} {
  commands_.reserve(1);
  commands_.push_back(PathCommand::move_to(start_));
}

void PathBuilder::move_to(Fixed x, Fixed y) {
  const Point p{x, y};
  if (p == current_)
    return;
  // A MoveTo with no segment after it is dropped, so only the last of several consecutive moves
  // remains.
  if (!commands_.empty() && commands_.back().kind == CommandKind::MoveTo)
    commands_.pop_back();
  commands_.push_back(PathCommand::move_to(p));
  start_ = p;
  current_ = p;
  count_ = 0;
}

void PathBuilder::close() {
  if (count_ != 0)
    commands_.push_back(PathCommand::close());
  count_ = 0;
  current_ = start_;
}

}  // namespace kestrano::raster
