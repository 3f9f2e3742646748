#include "setup/ui/draw/blur.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "setup/ui/draw/primitives.hpp"

namespace kestrano {
namespace {

const Pixel opaque_white = make_pixel(255, 255, 255, 255);

Image uniform_image(std::uint32_t width, std::uint32_t height, Pixel p) {
  return Image{std::vector<Pixel>(std::size_t{width} * height, p), width, height};
}

std::vector<int> alphas(const std::vector<Pixel>& pixels) {
  std::vector<int> out;
  for (Pixel p : pixels) out.push_back(pixel_a(p));
  return out;
}

TEST(BoxBlurPass, OnePixelSpreadsIntoThree) {
  std::vector<Pixel> line(7, 0);
  line[3] = opaque_white;
  std::vector<Pixel> out(7, make_pixel(1, 1, 1, 1));
  box_blur_pass(line, out, 7, 1, 1, 1, 7);
  // trunc(255 / 3 + 0.5) = 85 in every channel.
  EXPECT_EQ(out, (std::vector<Pixel>{0, 0, make_pixel(85, 85, 85, 85), make_pixel(85, 85, 85, 85),
                                     make_pixel(85, 85, 85, 85), 0, 0}));
}

TEST(BoxBlurPass, EndsOfAUniformLineFadeAndChannelsStaySeparate) {
  // k = 2 keeps the divisor 5 where the window is cut: 3 / 5 and 4 / 5 of the value at the ends.
  const Pixel orange = make_pixel(255, 128, 0, 255);
  const std::vector<Pixel> line(7, orange);
  std::vector<Pixel> out(7, 0);
  box_blur_pass(line, out, 7, 1, 2, 1, 7);
  const Pixel three_fifths = make_pixel(153, 77, 0, 153);
  const Pixel four_fifths = make_pixel(204, 102, 0, 204);
  EXPECT_EQ(out, (std::vector<Pixel>{three_fifths, four_fifths, orange, orange, orange, four_fifths,
                                     three_fifths}));
}

TEST(BoxBlurPass, RadiusBeyondTheLineAveragesTheWholeLine) {
  const std::vector<Pixel> line = {opaque_white, 0, 0};
  for (std::uint64_t k : {std::uint64_t{3}, std::uint64_t{1} << 40, ~std::uint64_t{0}}) {
    std::vector<Pixel> out(3, 0);
    box_blur_pass(line, out, 3, 1, k, 1, 3);
    // Each window holds the whole line; the divisor 2k + 1 makes it all but vanish for huge k.
    const int expected = k == 3 ? 36 : 0;  // trunc(255 / 7 + 0.5)
    EXPECT_EQ(alphas(out), (std::vector<int>{expected, expected, expected})) << k;
  }
}

// Straight from the definition: each output channel is the window's sum over 2k + 1, the pixels
// beyond the line's ends counting as transparent, rounded half up in f32.
std::vector<Pixel> reference_pass(const std::vector<Pixel>& line, std::uint64_t k) {
  const float f = 1.0f / (2.0f * static_cast<float>(k) + 1.0f);
  const auto n = static_cast<std::int64_t>(line.size());
  std::vector<Pixel> out;
  for (std::int64_t j = 0; j < n; ++j) {
    std::uint32_t sums[4] = {};
    for (std::int64_t i = std::max<std::int64_t>(0, j - static_cast<std::int64_t>(k));
         i <= std::min<std::int64_t>(n - 1, j + static_cast<std::int64_t>(k)); ++i) {
      sums[0] += pixel_r(line[i]);
      sums[1] += pixel_g(line[i]);
      sums[2] += pixel_b(line[i]);
      sums[3] += pixel_a(line[i]);
    }
    const auto avg = [&](std::uint32_t sum) { return to_byte(static_cast<float>(sum) * f + 0.5f); };
    out.push_back(make_pixel(avg(sums[0]), avg(sums[1]), avg(sums[2]), avg(sums[3])));
  }
  return out;
}

TEST(BoxBlurPass, MatchesTheDefinitionForManyRadii) {
  std::mt19937 random(11);
  for (std::uint32_t length : {1u, 2u, 7u, 40u, 700u}) {
    std::vector<Pixel> line(length);
    for (Pixel& p : line) {
      const auto a = static_cast<std::uint8_t>(random() % 256);
      p = make_pixel(static_cast<std::uint8_t>(random() % (a + 1u)),
                     static_cast<std::uint8_t>(random() % (a + 1u)),
                     static_cast<std::uint8_t>(random() % (a + 1u)), a);
    }
    for (std::uint64_t k : {1, 2, 3, 6, 13, 128, 129, 300, 5000}) {
      std::vector<Pixel> out(length, 0);
      box_blur_pass(line, out, length, 1, k, 1, length);
      ASSERT_EQ(out, reference_pass(line, k)) << "length " << length << ", k " << k;
    }
  }

  // Along the columns of a 37 x 23 image: every column as if blurred on its own.
  const std::uint32_t width = 37, height = 23;
  std::vector<Pixel> image(width * height);
  for (Pixel& p : image) p = make_pixel(0, static_cast<std::uint8_t>(random() % 128), 0, 128);
  for (std::uint64_t k : {1, 4, 30}) {
    std::vector<Pixel> out(image.size(), 0);
    box_blur_pass(image, out, height, width, k, width, 1);
    for (std::uint32_t x = 0; x < width; ++x) {
      std::vector<Pixel> column, blurred;
      for (std::uint32_t y = 0; y < height; ++y) {
        column.push_back(image[y * width + x]);
        blurred.push_back(out[y * width + x]);
      }
      ASSERT_EQ(blurred, reference_pass(column, k)) << "column " << x << ", k " << k;
    }
  }
}

TEST(BoxBlurPass, EveryLayoutMatchesTheDefinitionLineByLine) {
  // Rows and columns of whole images (the layouts a blur uses), rows with padding between them,
  // columns of a padded image, and every other pixel: each line as if blurred on its own.
  struct Case {
    std::size_t size;
    std::uint32_t line_length, line_count;
    std::size_t step, line_step;
  };
  const Case cases[] = {
      {300 * 41, 300, 41, 1, 300},  // rows
      {300 * 41, 41, 300, 300, 1},  // columns
      {310 * 20, 300, 20, 1, 310},  // rows with padding
      {310 * 20, 20, 300, 310, 1},  // columns of the padded image
      {2 * 90 * 3, 90, 3, 2, 180},  // every other pixel of each row
      {5 * 40, 5, 40, 40, 1},       // columns shorter than the window
      {300 * 5, 300, 5, 5, 1},      // long columns, whose widest windows need 32-bit sums
      {1, 1, 1, 1, 1},              // one pixel
  };
  std::mt19937 random(23);
  for (const Case& c : cases) {
    std::vector<Pixel> source(c.size);
    for (Pixel& p : source) {
      const auto a = static_cast<std::uint8_t>(random() % 256);
      p = make_pixel(static_cast<std::uint8_t>(random() % (a + 1u)),
                     static_cast<std::uint8_t>(random() % (a + 1u)),
                     static_cast<std::uint8_t>(random() % (a + 1u)), a);
    }
    for (std::uint64_t k : {1, 2, 5, 6, 17, 200}) {
      std::vector<Pixel> out(c.size, make_pixel(1, 2, 3, 4));
      box_blur_pass(source, out, c.line_length, c.line_count, k, c.step, c.line_step);
      std::vector<bool> on_a_line(c.size, false);
      for (std::uint32_t m = 0; m < c.line_count; ++m) {
        std::vector<Pixel> line, blurred;
        for (std::uint32_t n = 0; n < c.line_length; ++n) {
          const std::size_t at = m * c.line_step + n * c.step;
          line.push_back(source[at]);
          blurred.push_back(out[at]);
          on_a_line[at] = true;
        }
        ASSERT_EQ(blurred, reference_pass(line, k))
            << c.line_length << " x " << c.line_count << " step " << c.step << ", line " << m << ", k " << k;
      }
      for (std::size_t i = 0; i < c.size; ++i) {
        if (!on_a_line[i]) {
          ASSERT_EQ(out[i], make_pixel(1, 2, 3, 4)) << "pixel " << i << " off every line";
        }
      }
    }
  }
}

TEST(BoxBlurPass, StepsSelectColumnsAndLinesAreIndependent) {
  // A 3 x 5 image, passed along its columns: step = width, line step = 1.
  std::vector<Pixel> image(15, 0);
  image[2 * 3 + 0] = opaque_white;  // row 2, column 0
  image[0 * 3 + 2] = opaque_white;  // row 0, column 2
  std::vector<Pixel> out(15, 0);
  box_blur_pass(image, out, 5, 3, 1, 3, 1);
  const std::vector<int> expected = {0,  0, 85,  //
                                     85, 0, 85,  //
                                     85, 0, 0,   //
                                     85, 0, 0,   //
                                     0,  0, 0};
  EXPECT_EQ(alphas(out), expected);
}

TEST(BoxBlurPass, LayoutOutsideTheBuffersWritesNothing) {
  const std::vector<Pixel> source(12, opaque_white);
  struct Case {
    std::size_t destination_size;
    std::uint32_t line_length, line_count;
    std::size_t step, line_step;
  };
  const Case cases[] = {
      {12, 5, 3, 1, 4},                // lines too long
      {12, 4, 4, 1, 4},                // one line too many
      {11, 4, 3, 1, 4},                // buffers of different sizes
      {12, 2, 2, ~std::size_t{0}, 1},  // step overflows
  };
  for (const Case& c : cases) {
    std::vector<Pixel> destination(c.destination_size, 7);
    box_blur_pass(source, destination, c.line_length, c.line_count, 1, c.step, c.line_step);
    EXPECT_EQ(destination, std::vector<Pixel>(c.destination_size, 7))
        << c.line_length << " x " << c.line_count;
  }
}

// Three rounds of a pass along every row and then along every column, each line straight from
// the definition.
Image reference_blur(Image image, std::uint64_t k) {
  const std::uint32_t w = image.width, h = image.height;
  for (int round = 0; round < 3; ++round) {
    for (std::uint32_t y = 0; y < h; ++y) {
      std::vector<Pixel> row(image.pixels.begin() + y * w, image.pixels.begin() + (y + 1) * w);
      row = reference_pass(row, k);
      std::copy(row.begin(), row.end(), image.pixels.begin() + y * w);
    }
    for (std::uint32_t x = 0; x < w; ++x) {
      std::vector<Pixel> column;
      for (std::uint32_t y = 0; y < h; ++y) column.push_back(image.pixels[y * w + x]);
      column = reference_pass(column, k);
      for (std::uint32_t y = 0; y < h; ++y) image.pixels[y * w + x] = column[y];
    }
  }
  return image;
}

TEST(BoxBlur, MatchesThreeRoundsOfRowsAndColumnsForManySizes) {
  std::mt19937 random(31);
  struct Size {
    std::uint32_t width, height;
  };
  // Wide and tall images, odd and even heights, heights around 2k + 3 and a single row or column.
  const Size sizes[] = {{61, 40}, {40, 61}, {33, 9}, {33, 10}, {5, 15}, {7, 16}, {1, 30}, {30, 1}, {3, 3}};
  for (const Size& size : sizes) {
    Image image = Image::make(size.width, size.height);
    for (Pixel& p : image.pixels) {
      const auto a = static_cast<std::uint8_t>(random() % 4 == 0 ? 0 : random() % 256);
      p = make_pixel(static_cast<std::uint8_t>(random() % (a + 1u)),
                     static_cast<std::uint8_t>(random() % (a + 1u)),
                     static_cast<std::uint8_t>(random() % (a + 1u)), a);
    }
    for (std::uint64_t k : {1, 2, 3, 6, 7, 24, 140}) {
      Image blurred = image;
      box_blur(blurred, k);
      ASSERT_EQ(blurred.pixels, reference_blur(image, k).pixels)
          << size.width << " x " << size.height << ", k " << k;
    }
  }
}

Image random_image(std::mt19937& random, std::uint32_t width, std::uint32_t height) {
  Image image = Image::make(width, height);
  for (Pixel& p : image.pixels) {
    const auto a = static_cast<std::uint8_t>(random() % 4 == 0 ? 0 : random() % 256);
    p = make_pixel(static_cast<std::uint8_t>(random() % (a + 1u)),
                   static_cast<std::uint8_t>(random() % (a + 1u)),
                   static_cast<std::uint8_t>(random() % (a + 1u)), a);
  }
  return image;
}

// Every kind of vectors this processor runs gives the plain kind's bytes, which are the
// definition's: row groups that do not fill a vector, widths that do not fill one, short and tall
// images, radii on both sides of the 16-bit sums.
TEST(BoxBlur, EveryKindOfVectorsGivesThePlainBytes) {
  std::mt19937 random(7);
  struct Size {
    std::uint32_t width, height;
  };
  const Size sizes[] = {{67, 45}, {45, 67}, {33, 21}, {8, 40},   {9, 41},
                        {15, 30}, {1, 30},  {30, 1},  {200, 120}};
  for (const Size& size : sizes) {
    const Image image = random_image(random, size.width, size.height);
    for (std::uint64_t k : {1, 2, 3, 5, 6, 12, 24, 140}) {
      Image plain = image;
      box_blur(plain, k, BlurVectors::Plain);
      ASSERT_EQ(plain.pixels, reference_blur(image, k).pixels)
          << size.width << " x " << size.height << ", k " << k;
      for (BlurVectors vectors : {BlurVectors::Sse2, BlurVectors::Avx2}) {
        if (!blur_vectors_available(vectors)) continue;
        Image blurred = image;
        box_blur(blurred, k, vectors);
        ASSERT_EQ(blurred.pixels, plain.pixels)
            << static_cast<int>(vectors) << ": " << size.width << " x " << size.height << ", k " << k;
      }
    }
  }
}

// Inside the rectangle asked for, a blur cut to what can reach it gives box_blur's bytes: the
// rectangle in the middle, at each edge and corner, one pixel, the whole image, and rectangles
// whose reach is cut by the image on one side only.
TEST(BoxBlurredWithin, InsideTheRectangleEqualsTheWholeBlur) {
  std::mt19937 random(11);
  const Image image = random_image(random, 150, 110);
  const PixelRect rects[] = {{40, 30, 90, 70},    {0, 0, 150, 110},   {0, 0, 20, 15},
                             {130, 95, 150, 110}, {75, 55, 76, 56},   {0, 50, 150, 60},
                             {60, 0, 70, 110},    {10, 20, 140, 100}, {100, 10, 400, 300}};
  for (BlurVectors vectors : {BlurVectors::Plain, BlurVectors::Sse2, BlurVectors::Avx2}) {
    if (!blur_vectors_available(vectors)) continue;
    for (std::uint64_t k : {1, 3, 6, 12, 24}) {
      Image whole = image;
      box_blur(whole, k, BlurVectors::Plain);
      for (const PixelRect& rect : rects) {
        const Image part = box_blurred_within(image, k, rect, vectors);
        ASSERT_EQ(part.width, image.width);
        ASSERT_EQ(part.height, image.height);
        for (std::uint32_t y = rect.y0; y < std::min(rect.y1, image.height); ++y)
          for (std::uint32_t x = rect.x0; x < std::min(rect.x1, image.width); ++x)
            ASSERT_EQ(part.at(x, y), whole.at(x, y))
                << static_cast<int>(vectors) << ", k " << k << " at " << x << ", " << y << " of rect "
                << rect.x0 << "," << rect.y0;
      }
    }
  }
}

// A copy made band by band into one image, each band of rows blurred on its own, has the whole
// blur's bytes inside the rectangle, and outside it the destination keeps what it held.
TEST(BoxBlurWithin, BandsMadeOneByOneGiveTheWholeBlur) {
  std::mt19937 random(13);
  const Image image = random_image(random, 140, 120);
  const Pixel marker = make_pixel(1, 2, 3, 4);
  for (BlurVectors vectors : {BlurVectors::Plain, BlurVectors::Sse2, BlurVectors::Avx2}) {
    if (!blur_vectors_available(vectors)) continue;
    for (std::uint64_t k : {1, 4, 6, 24}) {
      Image whole = image;
      box_blur(whole, k, BlurVectors::Plain);
      const PixelRect rect{5, 3, 131, 100};
      Image banded = uniform_image(image.width, image.height, marker);
      std::vector<Pixel> scratch;
      for (std::uint32_t y = rect.y0; y < rect.y1; y += 13) {
        box_blur_within(image, k, PixelRect{rect.x0, y, rect.x1, std::min(y + 13, rect.y1)}, banded, scratch,
                        vectors);
      }
      for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::uint32_t x = 0; x < image.width; ++x) {
          const bool inside = x >= rect.x0 && x < rect.x1 && y >= rect.y0 && y < rect.y1;
          ASSERT_EQ(banded.at(x, y), inside ? whole.at(x, y) : marker)
              << static_cast<int>(vectors) << ", k " << k << " at " << x << ", " << y;
        }
      }
    }
  }
}

TEST(BoxBlur, RadiusZeroChangesNothing) {
  Image image = uniform_image(3, 3, 0);
  image.pixels[4] = opaque_white;
  const Image before = image;
  box_blur(image, 0);
  EXPECT_EQ(image.pixels, before.pixels);
}

TEST(BoxBlur, SpreadsSymmetricallyAndKeepsTheInteriorOfAUniformImage) {
  // An opaque 3 x 3 block in the middle: the result is mirror-symmetric both ways (not under
  // transposing: the horizontal pass rounds first) and falls off from the middle.
  Image dot = uniform_image(21, 21, 0);
  for (std::uint32_t y = 9; y <= 11; ++y)
    for (std::uint32_t x = 9; x <= 11; ++x) dot.pixels[y * 21 + x] = opaque_white;
  box_blur(dot, 2);
  int total = 0;
  for (std::uint32_t y = 0; y < 21; ++y)
    for (std::uint32_t x = 0; x < 21; ++x) {
      ASSERT_EQ(dot.at(x, y), dot.at(20 - x, y)) << x << ", " << y;
      ASSERT_EQ(dot.at(x, y), dot.at(x, 20 - y)) << x << ", " << y;
      total += pixel_a(dot.at(x, y));
    }
  for (std::uint32_t x = 10; x < 16; ++x) EXPECT_GT(pixel_a(dot.at(x, 10)), pixel_a(dot.at(x + 1, 10))) << x;
  EXPECT_EQ(pixel_a(dot.at(10, 2)), 0);  // beyond three passes of radius 2
  EXPECT_NEAR(total, 9 * 255, 60);       // mass is kept up to rounding

  // A uniform opaque image keeps its interior (3k from every border) and fades at its borders,
  // most at the corners.
  Image plain = uniform_image(20, 16, opaque_white);
  box_blur(plain, 2);
  for (std::uint32_t y = 6; y < 10; ++y)
    for (std::uint32_t x = 6; x < 14; ++x) ASSERT_EQ(plain.at(x, y), opaque_white) << x << ", " << y;
  EXPECT_LT(pixel_a(plain.at(0, 8)), 255);
  EXPECT_LT(pixel_a(plain.at(0, 0)), pixel_a(plain.at(0, 8)));
}

TEST(BoxBlur, KeepsPixelsPremultiplied) {
  std::mt19937 random(7);
  Image image = uniform_image(17, 13, 0);
  for (Pixel& p : image.pixels) {
    const auto a = static_cast<std::uint8_t>(random() % 256);
    const auto channel = [&] { return static_cast<std::uint8_t>(a == 0 ? 0 : random() % (a + 1u)); };
    const std::uint8_t r = channel(), g = channel(), b = channel();
    p = make_pixel(r, g, b, a);
  }
  box_blur(image, 3);
  for (Pixel p : image.pixels) {
    ASSERT_LE(pixel_r(p), pixel_a(p));
    ASSERT_LE(pixel_g(p), pixel_a(p));
    ASSERT_LE(pixel_b(p), pixel_a(p));
  }
}

TEST(BoxBlur, MismatchedBufferIsLeftAlone) {
  Image broken{std::vector<Pixel>(3, opaque_white), 2, 2};
  box_blur(broken, 1);
  EXPECT_EQ(broken.pixels, std::vector<Pixel>(3, opaque_white));
}

// A 24 x 18 image with a few opaque and translucent blocks.
Image pattern_image() {
  Image image = uniform_image(24, 18, 0);
  for (std::uint32_t y = 4; y < 11; ++y)
    for (std::uint32_t x = 5; x < 15; ++x) image.pixels[y * 24 + x] = opaque_white;
  for (std::uint32_t y = 12; y < 16; ++y)
    for (std::uint32_t x = 16; x < 22; ++x) image.pixels[y * 24 + x] = make_pixel(0, 60, 120, 120);
  return image;
}

TEST(BlurredCopy, RadiusPicksCopyFullSizeOrHalfSize) {
  const Image source = pattern_image();
  const auto box_blurred = [&](std::uint64_t k) {
    Image copy = source;
    box_blur(copy, k);
    return copy.pixels;
  };
  const auto halved_and_blurred = [&](std::uint64_t k) {
    Canvas half = Canvas::make(12, 9, 1.0f);
    draw_image(half, source, Zoom{}, 0, 0, 0.5f, 1);
    Image image{half.pixels, 12, 9};
    box_blur(image, k);
    return image.pixels;
  };
  struct Case {
    float radius;
    std::uint32_t width, height;
    float scale;
    std::vector<Pixel> expected;
  };
  const Case cases[] = {
      {-4.0f, 24, 18, 1, source.pixels},        {NAN, 24, 18, 1, source.pixels},
      {0.4f, 24, 18, 1, source.pixels},         {0.5f, 24, 18, 1, box_blurred(1)},
      {2.5f, 24, 18, 1, box_blurred(3)},  // halves round away from zero
      {5.9f, 24, 18, 1, box_blurred(6)},        {6.0f, 12, 9, 2, halved_and_blurred(3)},
      {13.0f, 12, 9, 2, halved_and_blurred(7)},  // 6.5 rounds to 7
  };
  for (const Case& c : cases) {
    const BlurredImage blurred = blurred_copy(source, c.radius);
    EXPECT_EQ(blurred.width, c.width) << c.radius;
    EXPECT_EQ(blurred.height, c.height) << c.radius;
    EXPECT_EQ(blurred.scale, c.scale) << c.radius;
    EXPECT_EQ(blurred.pixels, c.expected) << c.radius;
  }
  EXPECT_EQ(source.pixels, pattern_image().pixels);
}

TEST(BlurredCopy, HalfSizeKeepsAtLeastOnePixelASide) {
  struct Case {
    std::uint32_t width, height, half_width, half_height;
  };
  for (const Case& c : {Case{1, 30, 1, 15}, Case{31, 1, 15, 1}, Case{1, 1, 1, 1}, Case{3, 5, 1, 2}}) {
    const BlurredImage blurred = blurred_copy(uniform_image(c.width, c.height, opaque_white), 8);
    EXPECT_EQ(blurred.width, c.half_width);
    EXPECT_EQ(blurred.height, c.half_height);
    EXPECT_EQ(blurred.pixels.size(), std::size_t{c.half_width} * c.half_height);
    EXPECT_EQ(blurred.scale, 2.0f);
  }
}

TEST(BlurredCopy, HalfSizeOfAUniformImageStaysUniformInside) {
  const BlurredImage blurred = blurred_copy(uniform_image(40, 40, make_pixel(0, 128, 0, 128)), 6);
  ASSERT_EQ(blurred.width, 20u);
  EXPECT_EQ(blurred.at(10, 10), make_pixel(0, 128, 0, 128));
  EXPECT_LT(pixel_a(blurred.at(0, 0)), 128);
}

}  // namespace
}  // namespace kestrano
