/*
 * Records the moves, segments and closes of a glyph walk as a GlyphPath, one list of verbs and one
 * of points. Segment methods call open_contour_if_needed first, which keeps the two lists in step
 * with each contour's MoveTo.
 */
#include "setup/ui/text/outline.hpp"

#include <cmath>
#include <utility>

namespace kestrano {

void OutlineToPath::move_to(float x, float y) {
  if (!path_.verbs.empty() && path_.verbs.back() == PathVerb::MoveTo) {
    // The last point belongs to that earlier move, so overwriting it is enough and no verb is
    // added.
    path_.points.back() = {x, y};
  } else {
    path_.verbs.push_back(PathVerb::MoveTo);
    path_.points.push_back({x, y});
  }
  contour_start_ = {x, y};
  new_contour_required_ = false;
}

void OutlineToPath::open_contour_if_needed() {
  if (!new_contour_required_) return;
  path_.verbs.push_back(PathVerb::MoveTo);
  path_.points.push_back(contour_start_);
  new_contour_required_ = false;
}

void OutlineToPath::line_to(float x, float y) {
  open_contour_if_needed();
  path_.verbs.push_back(PathVerb::LineTo);
  path_.points.push_back({x, y});
}

void OutlineToPath::quad_to(float x1, float y1, float x, float y) {
  open_contour_if_needed();
  path_.verbs.push_back(PathVerb::QuadTo);
  path_.points.push_back({x1, y1});
  path_.points.push_back({x, y});
}

void OutlineToPath::curve_to(float x1, float y1, float x2, float y2, float x, float y) {
  open_contour_if_needed();
  path_.verbs.push_back(PathVerb::CubicTo);
  path_.points.push_back({x1, y1});
  path_.points.push_back({x2, y2});
  path_.points.push_back({x, y});
}

void OutlineToPath::close() {
  // A second close in a row adds nothing, yet the next segment still has to open a contour.
  if (!path_.verbs.empty() && path_.verbs.back() != PathVerb::Close) {
    path_.verbs.push_back(PathVerb::Close);
  }
  new_contour_required_ = true;
}

std::optional<GlyphPath> OutlineToPath::finish() && {
  // A lone MoveTo draws nothing. The rvalue call moves the path out, so the recorder is spent
  // afterwards.
  if (path_.verbs.size() < 2) return std::nullopt;
  for (const PathPoint& point : path_.points) {
    if (!std::isfinite(point.x) || !std::isfinite(point.y)) return std::nullopt;
  }
  return std::move(path_);
}

}  // namespace kestrano
