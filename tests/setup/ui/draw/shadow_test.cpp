#include "setup/ui/draw/shadow.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "setup/ui/draw/primitives.hpp"

namespace kestrano {
namespace {

TEST(ShadowCoverage, ShrunkAwayByANegativeSpreadIsNothing) {
  // Spread -20 on a half width of 15: no shadow anywhere, however wide the other side.
  const ShadowSpec spec{0, 30, 40, -20};
  for (float x : {-30.0f, 0.0f, 5.0f, 30.0f})
    for (float y : {-200.0f, 0.0f, 30.0f, 120.0f})
      for (std::uint32_t samples : {8u, 12u})
        EXPECT_EQ(shadow_coverage(spec, samples, x, y, 15, 150, 44, 1), 0.0f);
  // Just enough spread left to keep it (half width 21 - 20 = 1).
  EXPECT_GT(shadow_coverage(spec, 12, 0, 30, 21, 150, 44, 1), 0.0f);
}

TEST(ShadowCoverage, SharpBelowSigmaPointThreeIsTheAntiAliasedOffsetShape) {
  // Half sizes 20 x 10 grown by spread 2 (22 x 12, radius 6 + 2), moved by (3, -4).
  const ShadowSpec spec{3, -4, 0.2f, 2};
  struct Case {
    float x, y, pixel_size;
    float expected;
  };
  const Case cases[] = {
      {3, -4, 1, 1},          // centre
      {3 + 22, -4, 1, 0.5f},  // right edge
      {3, -4 - 12, 1, 0.5f},  // top edge
      {3 + 22.25f, -4, 1, 0.25f},
      {3 + 22.25f, -4, 0.5f, 0},  // at scale 2 the ramp is half as wide
      {3 + 21.9f, -4, 0.5f, 0.7f},
      {3 + 23, -4, 1, 0},
      {3 + 22, -4 + 12, 1, 0},  // the corner is rounded away
  };
  for (const Case& c : cases)
    EXPECT_NEAR(shadow_coverage(spec, 8, c.x, c.y, 20, 10, 6, c.pixel_size), c.expected, 1e-5)
        << c.x << ", " << c.y << " / " << c.pixel_size;
  // The corner circle: centre (3 + 14, -4 + 4), radius 8.
  const float along = 8.0f / std::sqrt(2.0f);
  EXPECT_NEAR(shadow_coverage(spec, 8, 17 + along, 0 + along, 20, 10, 6, 1), 0.5f, 1e-5);
  // A sharp shadow matches fill_rounded_rect's coverage for the same shape.
  EXPECT_NEAR(shadow_coverage(spec, 8, 10, 5, 20, 10, 6, 1),
              std::clamp(0.5f - rounded_rect_distance(10 - 3, 5 + 4, 22, 12, 8), 0.0f, 1.0f), 1e-6);
}

TEST(ShadowCoverage, NothingBeyondThreeSigmaAndNearlyFullDeepInside) {
  const ShadowSpec spec{0, 0, 3, 0};
  // More than 3 sigma above or below the shape the integration range is empty.
  EXPECT_EQ(shadow_coverage(spec, 12, 0, 50 + 9.5f, 100, 50, 10, 1), 0.0f);
  EXPECT_EQ(shadow_coverage(spec, 12, 0, -50 - 9.5f, 100, 50, 10, 1), 0.0f);
  EXPECT_EQ(shadow_coverage(spec, 12, 0, 500, 100, 50, 10, 1), 0.0f);
  EXPECT_NEAR(shadow_coverage(spec, 12, 0, 0, 100, 50, 10, 1), 1.0f, 0.01f);
  EXPECT_NEAR(shadow_coverage(spec, 8, 0, 0, 100, 50, 10, 1), 1.0f, 0.01f);
  // Half way across a long straight edge.
  EXPECT_NEAR(shadow_coverage(spec, 12, 100, 0, 100, 50, 10, 1), 0.5f, 0.01f);
  EXPECT_NEAR(shadow_coverage(spec, 12, 0, 50, 100, 50, 10, 1), 0.5f, 0.01f);
}

TEST(ShadowCoverage, NoSamplesIsNothing) {
  EXPECT_EQ(shadow_coverage(ShadowSpec{0, 0, 3, 0}, 0, 0, 0, 100, 50, 10, 1), 0.0f);
}

// The same shadow by brute force: the rounded rectangle's indicator convolved with a 2-D Gaussian
// on a fine grid.
double reference_shadow(const ShadowSpec& spec, double x, double y, double half_width, double half_height,
                        double radius) {
  const double hw = half_width + spec.spread;
  const double hh = half_height + spec.spread;
  const double r = std::clamp(radius + spec.spread, 0.0, std::min(hw, hh));
  const double sigma = spec.sigma;
  const double step = sigma / 40.0;
  const double reach = 5.0 * sigma;
  double sum = 0.0;
  for (double u = -reach; u <= reach; u += step)
    for (double v = -reach; v <= reach; v += step) {
      const double px = std::fabs(x - spec.offset_x - u) - (hw - r);
      const double py = std::fabs(y - spec.offset_y - v) - (hh - r);
      const bool inside = (px <= 0 || py <= 0) ? (px <= r && py <= r) : (px * px + py * py <= r * r);
      if (inside) sum += std::exp(-(u * u + v * v) / (2 * sigma * sigma));
    }
  return sum * step * step / (2 * M_PI * sigma * sigma);
}

TEST(ShadowCoverage, MatchesABruteForceGaussianBlur) {
  struct Case {
    ShadowSpec spec;
    float x, y;
  };
  // The card's two shadows and a button face's, at points along edges and around corners.
  const float hw = 60, hh = 40, radius = 20;
  const Case cases[] = {
      {{0, 2, 3, 0}, 60, 0},      {{0, 2, 3, 0}, 0, 43},    {{0, 2, 3, 0}, 50, 35},
      {{0, 2, 3, 0}, 48, 36},     {{0, 2, 3, 0}, -52, -34}, {{0, 16, 22, -18}, 30, 50},
      {{0, 16, 22, -18}, 55, 60}, {{0, 16, 22, -18}, 0, 0}, {{0, 30, 10, -4}, 58, 70},
  };
  for (const Case& c : cases) {
    const double expected = reference_shadow(c.spec, c.x, c.y, hw, hh, radius);
    EXPECT_NEAR(shadow_coverage(c.spec, 12, c.x, c.y, hw, hh, radius, 1), expected, 0.01)
        << "sigma " << c.spec.sigma << " at " << c.x << ", " << c.y;
    EXPECT_NEAR(shadow_coverage(c.spec, 8, c.x, c.y, hw, hh, radius, 1), expected, 0.02)
        << "8 samples, sigma " << c.spec.sigma << " at " << c.x << ", " << c.y;
  }
}

}  // namespace
}  // namespace kestrano
