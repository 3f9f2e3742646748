#include "setup/ui/draw/shadow.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "setup/ui/draw/primitives.hpp"

namespace kestrano {
namespace {

// The stated error of the shadow's erf (setup/ui/draw/shadow.cpp). Each row's coverage is half
// the difference of two erfs, and the row weights sum to at most one, so a shadow value lies
// within this of the same formula with the true erf (and a little more for float rounding).
constexpr float kErfError = 8.3e-4f;
constexpr float kShadowTolerance = kErfError + 1e-5f;

// The shadow at one point straight from the formula with the true erf, every term worked out for
// that point alone.
float reference_shadow(const ShadowSpec& spec, std::uint32_t samples, float x, float y, float half_width,
                       float half_height, float radius, float pixel_size) {
  const float hw = half_width + spec.spread;
  const float hh = half_height + spec.spread;
  if (!(hw > 0.0f) || !(hh > 0.0f)) return 0.0f;
  const float r = std::min(std::max(radius + spec.spread, 0.0f), std::min(hw, hh));
  const float dx = x - spec.offset_x;
  const float dy = y - spec.offset_y;
  if (spec.sigma < 0.3f) return clamp_coverage(0.5f - rounded_rect_distance(dx, dy, hw, hh, r) / pixel_size);
  const float sigma = spec.sigma;
  const float start = std::min(std::max(-3.0f * sigma, dy - hh), dy + hh);
  const float end = std::min(std::max(3.0f * sigma, dy - hh), dy + hh);
  const float h = (end - start) / static_cast<float>(samples);
  const float a = 0.70710677f / sigma;
  float sum = 0.0f;
  for (std::uint32_t k = 0; k < samples; ++k) {
    const float u = start + (static_cast<float>(k) + 0.5f) * h;
    const float into_corner = std::min(hh - r - std::fabs(dy - u), 0.0f);
    const float cw = hw - r + std::sqrt(std::max(r * r - into_corner * into_corner, 0.0f));
    const float across = 0.5f * (std::erf((dx + cw) * a) - std::erf((dx - cw) * a));
    sum += across * (std::exp(-(u * u) / (2.0f * sigma * sigma)) * (1.0f / (sigma * 2.5066283f)) * h);
  }
  return clamp_coverage(sum);
}

TEST(ShadowRow, GivesTheFormulasValueAtEveryPoint) {
  std::mt19937 random(17);
  const auto uniform = [&](float lo, float hi) {
    return std::uniform_real_distribution<float>(lo, hi)(random);
  };
  // The card's and the faces' shadows, then random ones, sharp ones among them.
  std::vector<ShadowSpec> specs = {{0, 30, 40, -20}, {0, 2, 3, 0}, {0, 16, 22, -18},
                                   {0, 20, 28, -16}, {0, 0, 0, 3}, {0, 0, 0, 6}};
  for (int i = 0; i < 30; ++i)
    specs.push_back({uniform(-5, 5), uniform(-30, 30), i % 6 == 0 ? uniform(0, 0.3f) : uniform(0.3f, 50),
                     uniform(-25, 10)});
  for (const ShadowSpec& spec : specs) {
    const float hw = uniform(5, 230), hh = uniform(5, 160), radius = uniform(0, 60);
    const float pixel = 1.0f / (1.0f + static_cast<float>(random() % 3) * 0.5f);
    for (std::uint32_t samples : {8u, 12u}) {
      for (int row = 0; row < 12; ++row) {
        const float y = uniform(-hh - 120, hh + 120);
        const ShadowRow shadows(spec, samples, y, hw, hh, radius, pixel);
        // A row's worth of points, evaluated one by one and all at once (counts that are not a
        // multiple of four included).
        std::vector<float> xs(static_cast<std::size_t>(row) * 3 + 1);
        for (float& x : xs) x = uniform(-hw - 120, hw + 120);
        std::vector<float> along(xs.size());
        shadows.along(xs.data(), along.data(), xs.size());
        for (std::size_t n = 0; n < xs.size(); ++n) {
          const float expected = reference_shadow(spec, samples, xs[n], y, hw, hh, radius, pixel);
          const float value = shadows.at(xs[n]);
          ASSERT_NEAR(value, expected, kShadowTolerance) << "at " << xs[n] << ", " << y;
          // The row's fast paths give the one value, bit for bit.
          ASSERT_EQ(along[n], value) << "at " << xs[n] << ", " << y << ", point " << n << " of the row";
          ASSERT_EQ(shadow_coverage(spec, samples, xs[n], y, hw, hh, radius, pixel), value);
        }
      }
    }
  }
}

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
