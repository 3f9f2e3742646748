#include "setup/ui/draw/primitives.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace kestrano {
namespace {

constexpr Rgba white{1, 1, 1, 1};

struct Channels {
  int r, g, b, a;
  bool operator==(const Channels&) const = default;
};

Channels channels(Pixel p) { return {pixel_r(p), pixel_g(p), pixel_b(p), pixel_a(p)}; }

std::ostream& operator<<(std::ostream& out, const Channels& c) {
  return out << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}

int alpha(const Canvas& canvas, std::uint32_t x, std::uint32_t y) { return pixel_a(canvas.at(x, y)); }

// Every pixel outside [x0, x1) x [y0, y1) still holds `expected`.
void expect_untouched_outside(const Canvas& canvas, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1,
                              std::uint32_t y1, Pixel expected = 0) {
  for (std::uint32_t y = 0; y < canvas.height; ++y)
    for (std::uint32_t x = 0; x < canvas.width; ++x)
      if (x < x0 || x >= x1 || y < y0 || y >= y1) {
        ASSERT_EQ(canvas.at(x, y), expected) << "pixel " << x << ", " << y;
      }
}

TEST(BlendPixel, PremultipliedSourceOverRoundedHalfUp) {
  struct Case {
    const char* name;
    Pixel old;
    Rgba colour;
    float alpha;
    Channels expected;
  };
  const Case cases[] = {
      {"white at half over transparent", 0, white, 0.5f, {128, 128, 128, 128}},
      {"alpha 1 replaces", make_pixel(10, 20, 30, 40), {0.2f, 0.4f, 0.6f, 1}, 1.0f, {51, 102, 153, 255}},
      {"black at half over opaque white",
       make_pixel(255, 255, 255, 255),
       {0, 0, 0, 1},
       0.5f,
       {128, 128, 128, 255}},
      {"red at quarter over opaque blue", make_pixel(0, 0, 255, 255), {1, 0, 0, 1}, 0.25f, {64, 0, 191, 255}},
      {"alpha above 1 saturates", make_pixel(0, 0, 0, 0), {0.5f, 0.5f, 0.5f, 1}, 3.0f, {255, 255, 255, 255}},
  };
  for (const Case& c : cases) {
    Pixel p = c.old;
    blend_pixel(p, c.colour, c.alpha);
    EXPECT_EQ(channels(p), c.expected) << c.name;
  }
}

TEST(FillRoundedRect, NothingForEmptySizeOrTransparentColour) {
  struct Case {
    float w, h;
    float a;
  };
  const Case cases[] = {{0, 4, 1}, {4, 0, 1},     {-3, 4, 1},  {4, -1, 1},
                        {4, 4, 0}, {4, 4, -0.5f}, {NAN, 4, 1}, {4, 4, NAN}};
  for (const Case& c : cases) {
    Canvas canvas = Canvas::make(8, 8, 1.0f);
    std::fill(canvas.pixels.begin(), canvas.pixels.end(), make_pixel(10, 20, 30, 40));
    fill_rounded_rect(canvas, {1, 1, 1, c.a}, 2, 2, c.w, c.h, 0);
    expect_untouched_outside(canvas, 0, 0, 0, 0, make_pixel(10, 20, 30, 40));
  }
}

TEST(FillRoundedRect, PixelAlignedSquareCoversInsideExactlyAndNothingElse) {
  // At scale 1 the rectangle (2, 3, 4, 2) is device pixels 2..5 x 3..4; at 1.5 the rectangle
  // (2, 2, 4, 2) is device pixels 3..8 x 3..5.
  struct Case {
    float scale, x, y, w, h;
    std::uint32_t x0, y0, x1, y1;
  };
  const Case cases[] = {{1.0f, 2, 3, 4, 2, 2, 3, 6, 5}, {1.5f, 2, 2, 4, 2, 3, 3, 9, 6}};
  for (const Case& c : cases) {
    Canvas canvas = Canvas::make(12, 10, c.scale);
    fill_rounded_rect(canvas, {0.2f, 0.4f, 0.6f, 0.6f}, c.x, c.y, c.w, c.h, 0);
    for (std::uint32_t y = c.y0; y < c.y1; ++y)
      for (std::uint32_t x = c.x0; x < c.x1; ++x)
        ASSERT_EQ(channels(canvas.at(x, y)), (Channels{31, 61, 92, 153}))
            << "scale " << c.scale << " pixel " << x << ", " << y;
    expect_untouched_outside(canvas, c.x0, c.y0, c.x1, c.y1);
  }
}

TEST(FillRoundedRect, CoverageOnTheOutlineIsHalf) {
  // Edges at 0.5 and 3.5 put the centres of columns 0 and 3 exactly on the outline.
  Canvas canvas = Canvas::make(5, 3, 1.0f);
  fill_rounded_rect(canvas, white, 0.5f, 0, 3, 3, 0);
  EXPECT_EQ(channels(canvas.at(0, 1)), (Channels{128, 128, 128, 128}));
  EXPECT_EQ(alpha(canvas, 1, 1), 255);
  EXPECT_EQ(alpha(canvas, 2, 1), 255);
  EXPECT_EQ(alpha(canvas, 3, 1), 128);
  EXPECT_EQ(alpha(canvas, 4, 1), 0);
}

TEST(FillRoundedRect, RadiusIsCutToHalfTheSmallerSide) {
  for (float scale : {1.0f, 1.5f}) {
    // A 44 x 26 pill: radius 13 and any larger radius draw the same pixels.
    Canvas pill = Canvas::make(70, 50, scale);
    Canvas larger = pill;
    fill_rounded_rect(pill, white, 3, 4, 44, 26, 13);
    fill_rounded_rect(larger, white, 3, 4, 44, 26, 500);
    EXPECT_EQ(pill.pixels, larger.pixels) << "scale " << scale;

    // A square with radius half its side is a disc: the corner of its box stays empty while the
    // middle of each side is fully inside, and the disc is symmetric about both axes.
    Canvas disc = Canvas::make(16, 16, scale);
    fill_rounded_rect(disc, white, 0, 0, 10, 10, 5);
    Canvas cut = Canvas::make(16, 16, scale);
    fill_rounded_rect(cut, white, 0, 0, 10, 10, 80);
    EXPECT_EQ(disc.pixels, cut.pixels);
    const auto n = static_cast<std::uint32_t>(std::lround(10 * scale));
    EXPECT_EQ(alpha(disc, 0, 0), 0);
    EXPECT_EQ(alpha(disc, n - 1, n - 1), 0);
    EXPECT_EQ(alpha(disc, n / 2, 1), 255);
    for (std::uint32_t y = 0; y < n; ++y)
      for (std::uint32_t x = 0; x < n; ++x) {
        ASSERT_EQ(disc.at(x, y), disc.at(n - 1 - x, y)) << x << ", " << y;
        ASSERT_EQ(disc.at(x, y), disc.at(y, x)) << x << ", " << y;
      }
  }
  // A square with radius 0 fills its corner, which the disc left empty.
  Canvas square = Canvas::make(16, 16, 1.0f);
  fill_rounded_rect(square, white, 0, 0, 10, 10, 0);
  EXPECT_EQ(alpha(square, 0, 0), 255);
}

TEST(FillRoundedRect, BlendsOverWhatIsThere) {
  Canvas canvas = Canvas::make(4, 4, 1.0f);
  fill_rounded_rect(canvas, {0, 0, 1, 1}, 0, 0, 4, 4, 0);
  fill_rounded_rect(canvas, {1, 0, 0, 0.5f}, 1, 1, 2, 2, 0);
  EXPECT_EQ(channels(canvas.at(1, 1)), (Channels{128, 0, 128, 255}));
  EXPECT_EQ(channels(canvas.at(0, 0)), (Channels{0, 0, 255, 255}));
}

// The formula itself, pixel by pixel: the distance and the blend for every pixel of the scan box.
void reference_rounded_rect(Canvas& canvas, const Rgba& colour, float x, float y, float w, float h,
                            float radius) {
  if (!(colour.a > 0.0f) || !(w > 0.0f) || !(h > 0.0f)) return;
  const float hw = w / 2.0f, hh = h / 2.0f;
  const float r = std::min({radius, hw, hh});
  const float s = canvas.scale;
  paint_coverage(canvas, colour, x, y, x + w, y + h, [&](float px, float py) {
    return clamp_coverage(0.5f - rounded_rect_distance(px - (x + hw), py - (y + hh), hw, hh, r) * s) *
           colour.a;
  });
}

TEST(FillRoundedRect, SameBytesAsTheFormulaOnVariedShapes) {
  std::mt19937 random(5);
  const auto uniform = [&](float lo, float hi) {
    return std::uniform_real_distribution<float>(lo, hi)(random);
  };
  for (float scale : {1.0f, 1.25f, 1.5f, 2.0f, 2.75f, 3.0f}) {
    for (int n = 0; n < 40; ++n) {
      Canvas canvas =
          Canvas::make(static_cast<std::uint32_t>(90 * scale), static_cast<std::uint32_t>(70 * scale), scale);
      // A plain background with a patch of noise, so runs of one value and mixed pixels both occur.
      for (std::size_t i = 0; i < canvas.pixels.size(); ++i) {
        const auto a = static_cast<std::uint8_t>(i % 7 == 0 ? random() % 256 : 200);
        canvas.pixels[i] = make_pixel(static_cast<std::uint8_t>(random() % (a + 1u)), a / 2, a / 3, a);
      }
      Canvas expected = canvas;
      const Rgba colour{uniform(0, 1), uniform(0, 1), uniform(0, 1),
                        n % 5 == 0 ? uniform(1, 2) : uniform(0.01f, 1)};
      const float x = uniform(-20, 60), y = uniform(-20, 50);
      const float w = uniform(0.2f, 80), h = uniform(0.2f, 60), radius = uniform(-2, 30);
      fill_rounded_rect(canvas, colour, x, y, w, h, radius);
      reference_rounded_rect(expected, colour, x, y, w, h, radius);
      ASSERT_EQ(canvas.pixels, expected.pixels)
          << "scale " << scale << " rect " << x << ", " << y << ", " << w << " x " << h << " r " << radius;
    }
  }
}

TEST(DrawDivider, MiddleColumnsAndFadeAtScaleOne) {
  Canvas canvas = Canvas::make(600, 40, 1.0f);
  draw_divider(canvas, white, 10, 75, 1);
  // Centres 299.5 and 300.5 get 1 - 0.5 / 75, 298.5 gets 1 - 1.5 / 75, 225.5 gets 0.5 / 75.
  EXPECT_EQ(alpha(canvas, 299, 10), 253);
  EXPECT_EQ(alpha(canvas, 300, 10), 253);
  EXPECT_EQ(alpha(canvas, 298, 10), 250);
  EXPECT_EQ(alpha(canvas, 225, 10), 2);
  EXPECT_EQ(alpha(canvas, 374, 10), 2);
  EXPECT_EQ(canvas.at(299, 10), canvas.at(300, 10));
  // Centres 75 or more from the middle are not written, and only row 10 is painted.
  expect_untouched_outside(canvas, 225, 10, 375, 11);
}

TEST(DrawDivider, PartialRowAtScaleOneAndAHalf) {
  // y = 10 .. 11 is device rows 15 .. 16.5: row 15 fully covered, row 16 half.
  Canvas canvas = Canvas::make(900, 30, 1.5f);
  draw_divider(canvas, white, 10, 75, 1);
  // Column 449 has its centre at 299.67: factor 1 - 0.33 / 75.
  EXPECT_EQ(alpha(canvas, 449, 15), 254);
  EXPECT_EQ(alpha(canvas, 449, 16), 127);
  EXPECT_EQ(alpha(canvas, 449, 14), 0);
  EXPECT_EQ(alpha(canvas, 449, 17), 0);
}

TEST(DrawDivider, OpacityAndColourAlphaMultiply) {
  Canvas canvas = Canvas::make(600, 4, 1.0f);
  draw_divider(canvas, {1, 1, 1, 0.5f}, 1, 75, 0.4f);
  // 0.5 x 0.4 x (1 - 0.5 / 75) of white.
  EXPECT_EQ(channels(canvas.at(300, 1)), (Channels{51, 51, 51, 51}));

  // A negative opacity gives alpha below 0 everywhere: nothing is written.
  Canvas untouched = Canvas::make(600, 4, 1.0f);
  std::fill(untouched.pixels.begin(), untouched.pixels.end(), make_pixel(1, 2, 3, 4));
  draw_divider(untouched, white, 1, 75, -1);
  expect_untouched_outside(untouched, 0, 0, 0, 0, make_pixel(1, 2, 3, 4));
}

TEST(DrawLine, DotHasADiameterOfOneLogicalPixel) {
  // At scale 1 a dot on a pixel centre is that pixel alone.
  Canvas one = Canvas::make(10, 10, 1.0f);
  draw_line(one, white, 5.5f, 5.5f, 5.5f, 5.5f);
  EXPECT_EQ(alpha(one, 5, 5), 255);
  expect_untouched_outside(one, 5, 5, 6, 6);

  // At scale 2 a dot on a device pixel corner touches the four pixels around it, each centre
  // 0.354 logical pixels away: alpha 0.5 - (0.354 - 0.5) x 2.
  Canvas two = Canvas::make(20, 20, 2.0f);
  draw_line(two, white, 5, 5, 5, 5);
  for (auto [x, y] : {std::pair{9u, 9u}, {10u, 9u}, {9u, 10u}, {10u, 10u}}) EXPECT_EQ(alpha(two, x, y), 202);
  expect_untouched_outside(two, 9, 9, 11, 11);
}

TEST(DrawLine, HorizontalSegmentCoversItsCapsule) {
  // Scale 1: (2, 5.5)-(8, 5.5) covers [1.5, 8.5] x [5, 6]: columns 1 and 8 are half covered.
  Canvas one = Canvas::make(12, 10, 1.0f);
  draw_line(one, white, 2, 5.5f, 8, 5.5f);
  EXPECT_EQ(alpha(one, 1, 5), 128);
  for (std::uint32_t x = 2; x <= 7; ++x) EXPECT_EQ(alpha(one, x, 5), 255) << x;
  EXPECT_EQ(alpha(one, 8, 5), 128);
  expect_untouched_outside(one, 1, 5, 9, 6);

  // Scale 1.5: y = 5 is the centre of device row 7; rows 6 and 8 are 2/3 logical pixel away and
  // get a quarter each.
  Canvas half = Canvas::make(16, 12, 1.5f);
  draw_line(half, white, 2, 5, 8, 5);
  EXPECT_EQ(alpha(half, 7, 7), 255);
  EXPECT_EQ(alpha(half, 7, 6), 64);
  EXPECT_EQ(alpha(half, 7, 8), 64);
  EXPECT_EQ(alpha(half, 7, 5), 0);
  EXPECT_EQ(alpha(half, 7, 9), 0);
}

TEST(DrawLine, DiagonalIsSymmetricAndEndsAreRound) {
  Canvas canvas = Canvas::make(12, 12, 1.0f);
  draw_line(canvas, {1, 0, 0, 1}, 2, 2, 9, 9);
  for (std::uint32_t y = 0; y < 12; ++y)
    for (std::uint32_t x = 0; x < 12; ++x) ASSERT_EQ(canvas.at(x, y), canvas.at(y, x)) << x << ", " << y;
  EXPECT_EQ(channels(canvas.at(5, 5)), (Channels{255, 0, 0, 255}));
  // Beyond the end (2, 2) the round cap reaches pixel (1, 1), centre 0.707 away, but not (0, 0).
  EXPECT_EQ(alpha(canvas, 1, 1), 75);
  EXPECT_EQ(alpha(canvas, 0, 0), 0);
  // The line is direction-blind.
  Canvas reversed = Canvas::make(12, 12, 1.0f);
  draw_line(reversed, {1, 0, 0, 1}, 9, 9, 2, 2);
  EXPECT_EQ(canvas.pixels, reversed.pixels);
}

TEST(Primitives, OneByOneCanvasTakesOnlyItsPixel) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    void (*draw)(Canvas&);
    int expected_alpha;  // -1: not checked beyond "a valid pixel"
  };
  const Case cases[] = {
      {"rect covering", [](Canvas& c) { fill_rounded_rect(c, white, -5, -5, 20, 20, 3); }, 255},
      {"rect far right", [](Canvas& c) { fill_rounded_rect(c, white, 50, 0, 4, 4, 0); }, 0},
      {"rect far left", [](Canvas& c) { fill_rounded_rect(c, white, -50, -50, 4, 4, 0); }, 0},
      {"rect huge", [](Canvas& c) { fill_rounded_rect(c, white, -1e30f, -1e30f, 3e30f, 3e30f, 1e30f); }, -1},
      {"rect infinite", [](Canvas& c) { fill_rounded_rect(c, white, -inf, 0, inf, inf, 0); }, -1},
      {"rect NaN origin", [](Canvas& c) { fill_rounded_rect(c, white, NAN, NAN, 4, 4, 0); }, 0},
      {"line through", [](Canvas& c) { draw_line(c, white, -10, 0.5f, 10, 0.5f); }, -1},
      {"line far", [](Canvas& c) { draw_line(c, white, 100, 100, 200, 200); }, 0},
      {"line NaN", [](Canvas& c) { draw_line(c, white, NAN, 0, 0, NAN); }, 0},
      {"divider", [](Canvas& c) { draw_divider(c, white, 0, 75, 1); }, 0},
      {"divider wide", [](Canvas& c) { draw_divider(c, white, 0, 1e9f, 1); }, -1},
      {"divider NaN", [](Canvas& c) { draw_divider(c, white, NAN, NAN, 1); }, 0},
  };
  for (float scale : {1.0f, 1.5f}) {
    for (const Case& c : cases) {
      Canvas canvas = Canvas::make(1, 1, scale);
      c.draw(canvas);
      ASSERT_EQ(canvas.pixels.size(), 1u) << c.name;
      const Pixel p = canvas.at(0, 0);
      EXPECT_LE(pixel_r(p), pixel_a(p)) << c.name;
      if (c.expected_alpha >= 0) {
        EXPECT_EQ(pixel_a(p), c.expected_alpha) << c.name << " at scale " << scale;
      }
    }
  }
}

TEST(Primitives, DefaultCanvasIsOneTransparentPixel) {
  Canvas canvas;
  fill_rounded_rect(canvas, white, 0, 0, 1, 1, 0);
  ASSERT_EQ(canvas.pixels.size(), 1u);
  EXPECT_EQ(alpha(canvas, 0, 0), 255);
}

TEST(RoundedRectDistance, SignedDistanceToTheOutline) {
  // Half sizes 10 x 5, radius 2, relative to the centre.
  EXPECT_FLOAT_EQ(rounded_rect_distance(0, 0, 10, 5, 2), -5);
  EXPECT_FLOAT_EQ(rounded_rect_distance(12, 0, 10, 5, 2), 2);
  EXPECT_FLOAT_EQ(rounded_rect_distance(0, -5, 10, 5, 2), 0);
  // The corner circle is centred at (8, 3) with radius 2.
  EXPECT_NEAR(rounded_rect_distance(11, 7, 10, 5, 2), 5 - 2, 1e-5);
  EXPECT_NEAR(rounded_rect_distance(-8 - std::sqrt(2.0f), 3 + std::sqrt(2.0f), 10, 5, 2), 0, 1e-5);
}

}  // namespace
}  // namespace kestrano
