#pragma once
// Glyph outlines as the font parser walks them, kept in font units (y upwards), untransformed.
#include <cstddef>
#include <optional>
#include <vector>

namespace kestrano {

enum class PathVerb : unsigned char { MoveTo, LineTo, QuadTo, CubicTo, Close };

struct PathPoint {
  float x = 0;
  float y = 0;
  bool operator==(const PathPoint&) const = default;
};

// A finished outline. Each verb takes its points from `points` in order: MoveTo and LineTo one,
// QuadTo two (control, end), CubicTo three (control, control, end), Close none. Every contour
// begins with a MoveTo.
struct GlyphPath {
  std::vector<PathVerb> verbs;
  std::vector<PathPoint> points;
  bool operator==(const GlyphPath&) const = default;
};

// The receiver of one outline walk. Segments that arrive while no contour is open (at the start,
// or after close) first open one at the previous contour's start (the origin when there is none),
// so a path always begins with a MoveTo; two moves in a row keep only the second; close is
// appended once, never to an empty path.
class OutlineToPath {
 public:
  void move_to(float x, float y);
  void line_to(float x, float y);
  void quad_to(float x1, float y1, float x, float y);
  void curve_to(float x1, float y1, float x2, float y2, float x, float y);
  void close();

  // The path so far, as it would be finished.
  const GlyphPath& path() const { return path_; }

  // The outline when it is drawable: at least two commands and finite points; none otherwise.
  std::optional<GlyphPath> finish() &&;

 private:
  void open_contour_if_needed();

  GlyphPath path_;
  PathPoint contour_start_;
  bool new_contour_required_ = true;
};

}  // namespace kestrano
