/*
 * Drives the outline builder by hand, the way a font parser would, and compares the verbs and
 * points it collects. The first test replays short call lists from a table and reads the
 * unfinished path. The second ends each builder with finish, which gives up the path or nothing.
 * Verbs and points are two flat lists tied together by order alone, so both are compared.
 */
#include "setup/ui/text/outline.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace kestrano {
namespace {

using V = PathVerb;

struct OutlineCase {
  std::string name;
  std::function<void(OutlineToPath&)> calls;
  // A move or line owns one point, a quad two, a cubic three and a close none; that is how points
  // are matched to verbs.
  std::vector<PathVerb> verbs;
  std::vector<PathPoint> points;
};

TEST(OutlineToPath, BuildsCommandsAsTheParserCallsThem) {
  const std::vector<OutlineCase> cases = {
      {"empty", [](OutlineToPath&) {}, {}, {}},
      {"closed triangle",
       [](OutlineToPath& p) {
         p.move_to(0, 0);
         p.line_to(10, 0);
         p.line_to(5, 8);
         p.close();
       },
       {V::MoveTo, V::LineTo, V::LineTo, V::Close},
       {{0, 0}, {10, 0}, {5, 8}}},
      {"every segment kind keeps its points in order",
       [](OutlineToPath& p) {
         p.move_to(1, 2);
         p.quad_to(3, 4, 5, 6);
         p.curve_to(7, 8, 9, 10, 11, 12);
         p.close();
       },
       {V::MoveTo, V::QuadTo, V::CubicTo, V::Close},
       {{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}, {11, 12}}},
      {"a second move replaces the first",
       [](OutlineToPath& p) {
         p.move_to(1, 1);
         p.move_to(2, 2);
         p.line_to(3, 3);
       },
       {V::MoveTo, V::LineTo},
       {{2, 2}, {3, 3}}},
      {"a segment without a move starts at the origin",
       [](OutlineToPath& p) { p.line_to(4, 5); },
       {V::MoveTo, V::LineTo},
       {{0, 0}, {4, 5}}},
      {"a segment after close starts at the last contour's start",
       [](OutlineToPath& p) {
         p.move_to(7, 7);
         p.line_to(9, 7);
         p.close();
         // After close no contour is open, so the quad first gets a move to (7, 7). The start
         // point therefore stands in the list twice.
         p.quad_to(8, 9, 7, 9);
       },
       {V::MoveTo, V::LineTo, V::Close, V::MoveTo, V::QuadTo},
       {{7, 7}, {9, 7}, {7, 7}, {8, 9}, {7, 9}}},
      {"close on an empty path adds nothing", [](OutlineToPath& p) { p.close(); }, {}, {}},
      {"close twice adds one close",
       [](OutlineToPath& p) {
         p.move_to(0, 0);
         p.line_to(1, 0);
         p.close();
         p.close();
       },
       {V::MoveTo, V::LineTo, V::Close},
       {{0, 0}, {1, 0}}},
      {"close after a bare move closes it and needs a new contour",
       [](OutlineToPath& p) {
         p.move_to(3, 3);
         p.close();
         // The bare move still counts as the contour's start, so the line begins at (3, 3) and not
         // at the origin.
         p.line_to(4, 4);
       },
       {V::MoveTo, V::Close, V::MoveTo, V::LineTo},
       {{3, 3}, {3, 3}, {4, 4}}},
  };
  for (const OutlineCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new builder per case, since an open contour would carry over into the next one.
    OutlineToPath path;
    c.calls(path);
    EXPECT_EQ(path.path().verbs, c.verbs);
    EXPECT_EQ(path.path().points, c.points);
  }
}

TEST(OutlineToPath, FinishKeepsOnlyDrawableOutlines) {
  OutlineToPath empty;
  // finish is called on an rvalue and uses up the builder, so each case here has its own.
  EXPECT_FALSE(std::move(empty).finish().has_value());

  OutlineToPath lone_move;
  lone_move.move_to(1, 1);
  EXPECT_FALSE(std::move(lone_move).finish().has_value());

  OutlineToPath not_finite;
  not_finite.move_to(0, 0);
  // Apart from the infinite x this is a drawable closed contour, so the coordinate alone must
  // cause the refusal.
  not_finite.line_to(std::numeric_limits<float>::infinity(), 1);
  not_finite.close();
  EXPECT_FALSE(std::move(not_finite).finish().has_value());

  // An open contour is enough: one segment makes it drawable, with no close added.
  OutlineToPath line;
  line.move_to(0, 0);
  line.line_to(1, 1);
  const std::optional<GlyphPath> finished = std::move(line).finish();
  ASSERT_TRUE(finished.has_value());
  EXPECT_EQ(finished->verbs, (std::vector<PathVerb>{V::MoveTo, V::LineTo}));
}

}  // namespace
}  // namespace kestrano
