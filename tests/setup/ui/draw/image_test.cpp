/*
 * Checks how images are drawn onto a canvas, how pixel buffers are lent to cairo, and how PNG
 * bytes become pixels. The drawing tests paint small images at chosen positions, scales and zooms,
 * then compare the covered pixels and require the rest of the canvas to be unchanged. Exact
 * equality is asked where pixels should be copied or left alone, and a small tolerance where cairo
 * blends or resamples. The decoding tests assemble their own PNG files chunk by chunk, so expected
 * pixels follow directly from the bytes put in.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "setup/ui/draw/cairo_handles.hpp"
#include "setup/ui/draw/png.hpp"
#include "setup/ui/draw/primitives.hpp"

namespace kestrano {
namespace {

// Plain ints, so that a failed comparison prints numbers; std::uint8_t would be streamed as
// characters.
struct Channels {
  int r, g, b, a;
  bool operator==(const Channels&) const = default;
};

Channels channels(Pixel p) { return {pixel_r(p), pixel_g(p), pixel_b(p), pixel_a(p)}; }

// Lives in the same namespace as Channels, which is how GoogleTest finds it when it prints a
// failed EXPECT_EQ.
std::ostream& operator<<(std::ostream& out, const Channels& c) {
  return out << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}

// Channel by channel within `tolerance`: cairo's own rounding in sampling and blending is its own.
void expect_near(Pixel actual, Channels expected, int tolerance, const std::string& where) {
  const Channels a = channels(actual);
  EXPECT_NEAR(a.r, expected.r, tolerance) << where << " got " << a;
  EXPECT_NEAR(a.g, expected.g, tolerance) << where << " got " << a;
  EXPECT_NEAR(a.b, expected.b, tolerance) << where << " got " << a;
  EXPECT_NEAR(a.a, expected.a, tolerance) << where << " got " << a;
}

// Takes over the pixels without checking their count against width * height; the caller must pass
// them row by row.
Image image_of(std::uint32_t width, std::uint32_t height, std::vector<Pixel> pixels) {
  return Image{std::move(pixels), width, height};
}

// A 3 x 2 image of distinct premultiplied pixels, some translucent.
Image sample_image() {
  // No two pixels are alike and the image is wider than tall, so a mirrored or transposed copy
  // would not match. The pixel 10, 20, 30, 40 differs in every channel and so shows swapped
  // channels too.
  return image_of(3, 2,
                  {make_pixel(255, 0, 0, 255), make_pixel(0, 128, 0, 128), make_pixel(0, 0, 64, 64),
                   make_pixel(10, 20, 30, 40), make_pixel(255, 255, 255, 255), make_pixel(0, 0, 0, 0)});
}

Image uniform_image(std::uint32_t width, std::uint32_t height, Pixel p) {
  return image_of(width, height, std::vector<Pixel>(std::size_t{width} * height, p));
}

// The rectangle is half open: x0 and y0 are inside, x1 and y1 outside. Passing 0, 0, 0, 0 makes it
// empty, so the whole canvas is checked. A failed ASSERT_EQ leaves only this helper, and the
// calling test goes on.
void expect_untouched_outside(const Canvas& canvas, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1,
                              std::uint32_t y1, Pixel expected = 0) {
  for (std::uint32_t y = 0; y < canvas.height; ++y)
    for (std::uint32_t x = 0; x < canvas.width; ++x)
      if (x < x0 || x >= x1 || y < y0 || y >= y1) {
        ASSERT_EQ(canvas.at(x, y), expected) << "pixel " << x << ", " << y;
      }
}

// Drawing over a transparent canvas adds nothing to a premultiplied source, so even the
// translucent pixels must arrive bit for bit.
TEST(DrawImage, WholePixelUnscaledPlacementIsAnExactCopy) {
  const Image image = sample_image();
  struct Case {
    float x, y;
    std::uint32_t cx, cy;
  };
  for (const Case& c : {Case{0, 0, 0, 0}, Case{10, 20, 10, 20}, Case{4, 1, 4, 1}}) {
    Canvas canvas = Canvas::make(16, 24, 1.0f);
    draw_image(canvas, image, Zoom{}, c.x, c.y, 1, 1);
    for (std::uint32_t v = 0; v < image.height; ++v)
      for (std::uint32_t u = 0; u < image.width; ++u)
        ASSERT_EQ(canvas.at(c.cx + u, c.cy + v), image.at(u, v))
            << c.x << ", " << c.y << ": " << u << ", " << v;
    expect_untouched_outside(canvas, c.cx, c.cy, c.cx + image.width, c.cy + image.height);
  }
}

TEST(DrawImage, ClipsToTheCanvas) {
  const Image image = uniform_image(4, 4, make_pixel(0, 255, 0, 255));
  Canvas canvas = Canvas::make(5, 5, 1.0f);
  draw_image(canvas, image, Zoom{}, -2, 3, 1, 1);
  // The image spans x from -2 to 1 and y from 3 to 6; on a 5 x 5 canvas only columns 0 and 1 of
  // rows 3 and 4 remain.
  expect_untouched_outside(canvas, 0, 3, 2, 5);
  EXPECT_EQ(canvas.at(1, 4), make_pixel(0, 255, 0, 255));
}

TEST(DrawImage, SourceOverWhatIsThere) {
  Canvas canvas = Canvas::make(2, 1, 1.0f);
  std::fill(canvas.pixels.begin(), canvas.pixels.end(), make_pixel(255, 0, 0, 255));
  draw_image(canvas, image_of(2, 1, {make_pixel(0, 0, 128, 128), make_pixel(0, 0, 0, 0)}), Zoom{}, 0, 0, 1,
             1);
  // Premultiplied source-over: red keeps 255 * (255 - 128) / 255 = 127, blue is 128, and alpha is
  // 128 + 127 = 255.
  expect_near(canvas.at(0, 0), {127, 0, 128, 255}, 1, "half blue over red");
  EXPECT_EQ(canvas.at(1, 0), make_pixel(255, 0, 0, 255));
}

TEST(DrawImage, Opacity) {
  const Image image = uniform_image(2, 2, make_pixel(255, 255, 255, 255));
  Canvas none = Canvas::make(3, 3, 1.0f);
  std::fill(none.pixels.begin(), none.pixels.end(), make_pixel(1, 2, 3, 4));
  draw_image(none, image, Zoom{}, 0, 0, 1, 0);
  draw_image(none, image, Zoom{}, 0, 0, 1, -1);
  // NaN fails every ordered comparison, so a check written as opacity <= 0 would not catch it. The
  // three draws share one canvas, so a change made by any of them would show below.
  draw_image(none, image, Zoom{}, 0, 0, 1, NAN);
  expect_untouched_outside(none, 0, 0, 0, 0, make_pixel(1, 2, 3, 4));

  Canvas full = Canvas::make(3, 3, 1.0f);
  Canvas above = Canvas::make(3, 3, 1.0f);
  draw_image(full, image, Zoom{}, 0, 0, 1, 1);
  draw_image(above, image, Zoom{}, 0, 0, 1, 1.7f);
  // Opacity above 1 must act as exactly 1, without brightening or wrapping a channel.
  EXPECT_EQ(full.pixels, above.pixels);
  EXPECT_EQ(full.at(1, 1), make_pixel(255, 255, 255, 255));

  Canvas half = Canvas::make(3, 3, 1.0f);
  draw_image(half, image, Zoom{}, 0, 0, 1, 0.5f);
  expect_near(half.at(1, 1), {128, 128, 128, 128}, 1, "white at 0.5");
}

TEST(ImageFilterFor, NearestOnlyForExactPlacements) {
  struct Case {
    float zoom, x, y, image_scale;
    ImageFilter expected;
  };
  // Zoom and image scale may each be off 1 by 0.00005 but not by 0.001. They are judged
  // separately: in the last case zoom 2 and scale 0.5 multiply to 1, yet the filter is still
  // bilinear. Positions must be whole and finite, though they may be negative.
  const Case cases[] = {
      {1, 10, 20, 1, ImageFilter::Nearest},        {1, -3, 0, 1, ImageFilter::Nearest},
      {1.00005f, 10, 20, 1, ImageFilter::Nearest}, {1, 10, 20, 0.99995f, ImageFilter::Nearest},
      {1, 10.5f, 20, 1, ImageFilter::Bilinear},    {1, 10, 20.25f, 1, ImageFilter::Bilinear},
      {1, 10, 20, 0.5f, ImageFilter::Bilinear},    {1.001f, 10, 20, 1, ImageFilter::Bilinear},
      {1, NAN, 20, 1, ImageFilter::Bilinear},      {1, INFINITY, 20, 1, ImageFilter::Bilinear},
      {2, 0, 0, 0.5f, ImageFilter::Bilinear},
  };
  for (const Case& c : cases)
    EXPECT_EQ(image_filter_for(Zoom{c.zoom, 7, 9}, c.x, c.y, c.image_scale), c.expected)
        << c.zoom << " " << c.x << " " << c.y << " " << c.image_scale;
}

TEST(DrawImage, FractionalPositionIsResampled) {
  // Black | white at x = 10.5: device pixel 11 samples halfway between the two.
  const Image image = image_of(2, 1, {make_pixel(0, 0, 0, 255), make_pixel(255, 255, 255, 255)});
  Canvas canvas = Canvas::make(14, 1, 1.0f);
  draw_image(canvas, image, Zoom{}, 10.5f, 0, 1, 1);
  expect_near(canvas.at(11, 0), {128, 128, 128, 255}, 2, "between black and white");
  // The image covers 10.5 to 12.5, so the centres of pixels 10 and 12 lie right on its edges. Half
  // of each sample comes from the transparent surroundings, which gives an alpha of about 127.5.
  EXPECT_NEAR(pixel_a(canvas.at(10, 0)), 128, 2);
  EXPECT_NEAR(pixel_a(canvas.at(12, 0)), 128, 2);
}

TEST(DrawImage, HalfScaleAveragesTwoByTwo) {
  const Image image = image_of(2, 2,
                               {make_pixel(0, 0, 0, 255), make_pixel(100, 100, 100, 255),
                                make_pixel(200, 200, 200, 255), make_pixel(40, 40, 40, 255)});
  Canvas canvas = Canvas::make(2, 2, 1.0f);
  draw_image(canvas, image, Zoom{}, 0, 0, 0.5f, 1);
  // The centre of device pixel 0 falls on the corner where all four image pixels meet, so each
  // weighs a quarter: (0 + 100 + 200 + 40) / 4 = 85.
  expect_near(canvas.at(0, 0), {85, 85, 85, 255}, 1, "average");
  expect_untouched_outside(canvas, 0, 0, 1, 1);
}

TEST(DrawImage, ZoomAboutACentre) {
  const Pixel green = make_pixel(0, 255, 0, 255);
  // Zoom 2 about the origin: a 4 x 4 image covers device pixels 0..7, its inner pixels uniform;
  // bilinear sampling reaches half an image pixel (one device pixel here) beyond its edge.
  {
    Canvas canvas = Canvas::make(12, 12, 1.0f);
    draw_image(canvas, uniform_image(4, 4, green), Zoom{2, 0, 0}, 0, 0, 1, 1);
    for (std::uint32_t y = 1; y <= 6; ++y)
      for (std::uint32_t x = 1; x <= 6; ++x) expect_near(canvas.at(x, y), {0, 255, 0, 255}, 1, "inside");
    // The centre of pixel 7 maps to 7.5 / 2 = 3.75 in the image, a quarter pixel past the last
    // pixel centre at 3.5, and so keeps weight 0.75 each way. Pixel 8 maps to 4.25 and keeps 0.25.
    // Pixel 9 maps to 4.75, more than a whole pixel past, and gets nothing, hence the bound of 9.
    EXPECT_GT(pixel_a(canvas.at(7, 7)), pixel_a(canvas.at(8, 8)));
    expect_untouched_outside(canvas, 0, 0, 9, 9);
  }
  // Zoom 0.5 about (4, 4): an 8 x 8 image shrinks to device pixels 2..5.
  {
    Canvas canvas = Canvas::make(8, 8, 1.0f);
    draw_image(canvas, uniform_image(8, 8, green), Zoom{0.5f, 4, 4}, 0, 0, 1, 1);
    expect_near(canvas.at(3, 4), {0, 255, 0, 255}, 1, "inside");
    // The edges land at 4 + (0 - 4) * 0.5 = 2 and 4 + (8 - 4) * 0.5 = 6. Just outside, the centre
    // of pixel 1 maps to -1 in the image, too far from its first pixel to pick up colour.
    expect_untouched_outside(canvas, 2, 2, 6, 6);
  }
  // A zoom this close to 1 is left out, whatever its centre.
  {
    const Image image = sample_image();
    Canvas plain = Canvas::make(10, 10, 1.0f);
    Canvas near_one = Canvas::make(10, 10, 1.0f);
    draw_image(plain, image, Zoom{}, 3, 4, 1, 1);
    // If this zoom were applied, the far centre would move the image by about 497 * 0.00005 =
    // 0.025 pixels and force resampling; equal pixels show that it is not.
    draw_image(near_one, image, Zoom{1.00005f, 500, -300}, 3, 4, 1, 1);
    EXPECT_EQ(plain.pixels, near_one.pixels);
  }
}

TEST(DrawImage, DegenerateInputsDrawNothing) {
  const Image image = uniform_image(3, 3, make_pixel(9, 9, 9, 255));
  struct Case {
    const char* name;
    Image image;
    Zoom zoom;
    float x, y, image_scale;
  };
  // A scale or zoom of 0 has no inverse, and cairo needs one to map device pixels back to the
  // image. The last image claims 9 pixels but holds 4, so drawing it would read beyond its buffer.
  const Case cases[] = {
      {"image scale 0", image, Zoom{}, 0, 0, 0},
      {"zoom 0", image, Zoom{0, 1, 1}, 0, 0, 1},
      {"NaN position", image, Zoom{}, NAN, 0, 1},
      {"infinite scale", image, Zoom{}, 0, 0, INFINITY},
      {"buffer shorter than the size", Image{std::vector<Pixel>(4, make_pixel(9, 9, 9, 255)), 3, 3}, Zoom{},
       0, 0, 1},
  };
  for (const Case& c : cases) {
    Canvas canvas = Canvas::make(4, 4, 1.0f);
    draw_image(canvas, c.image, c.zoom, c.x, c.y, c.image_scale, 1);
    // The helper reports only pixel coordinates, so the trace adds the case's name to its
    // failures.
    SCOPED_TRACE(c.name);
    expect_untouched_outside(canvas, 0, 0, 0, 0);
  }
}

TEST(DrawImage, OneByOneCanvas) {
  const Image image = uniform_image(40, 40, make_pixel(0, 0, 255, 255));
  for (const Zoom zoom : {Zoom{}, Zoom{3, 0.5f, 0.5f}, Zoom{0.25f, 0, 0}}) {
    Canvas canvas = Canvas::make(1, 1, 1.5f);
    draw_image(canvas, image, zoom, -10.25f, -3, 1.5f, 1);
    // A fatal check, because at(0, 0) below needs that pixel to exist.
    ASSERT_EQ(canvas.pixels.size(), 1u);
    EXPECT_EQ(canvas.at(0, 0), make_pixel(0, 0, 255, 255));
  }
}

TEST(CairoSurfaces, WrapWithoutCopyingAndRefuseWhatCairoCannotHold) {
  Canvas canvas = Canvas::make(3, 2, 1.0f);
  // The surface points into the canvas's own pixels, so the canvas must outlive it and its pixel
  // vector must not be reallocated meanwhile.
  const CairoSurfacePtr surface = surface_for(canvas);
  ASSERT_TRUE(surface);
  EXPECT_EQ(cairo_image_surface_get_data(surface.get()),
            reinterpret_cast<unsigned char*>(canvas.pixels.data()));
  // Three pixels of four bytes each, with no padding between rows.
  EXPECT_EQ(cairo_image_surface_get_stride(surface.get()), 12);
  {
    // A cairo fill of opaque red lands in the red channel of the canvas's own words.
    const CairoPtr cr(cairo_create(surface.get()));
    cairo_set_source_rgba(cr.get(), 1, 0, 0, 1);
    cairo_paint(cr.get());
  }
  // Cairo may hold back drawing, so a flush has to come before the memory is read directly. The
  // context has already been released at the end of the block above.
  cairo_surface_flush(surface.get());
  // The last pixel of the last row is reached only if both the stride and the height are right.
  EXPECT_EQ(channels(canvas.at(2, 1)), (Channels{255, 0, 0, 255}));

  // Wider than the 32767 pixels a cairo image surface can have, so no surface comes back.
  Canvas wide = Canvas::make(40000, 1, 1.0f);
  EXPECT_FALSE(surface_for(wide));
  const Image short_buffer{std::vector<Pixel>(2, 0), 2, 2};
  // Two pixels stand for a 2 x 2 image; cairo, given this buffer, would read past its end.
  EXPECT_FALSE(source_surface_for(short_buffer));
}

// A PNG file built from its parts with zlib, so that decoding is checked against bytes that no
// cairo code has written.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  // Most significant byte first, as PNG stores its integers: 258 becomes 0, 0, 1, 2. The shift is
  // a signed int so that it can drop below zero and end the loop.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// The length counts the data alone, while the checksum covers type and data but not the length;
// that is why both are first joined in body. The type must have at least four characters. A chunk
// without data still takes 12 bytes.
void put_chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  std::vector<std::uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  put_u32(out, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// rows: the unfiltered bytes of each scanline.
std::vector<std::uint8_t> make_png(std::uint32_t width, std::uint32_t height, std::uint8_t depth,
                                   std::uint8_t colour_type,
                                   const std::vector<std::vector<std::uint8_t>>& rows) {
  std::vector<std::uint8_t> raw;
  for (const auto& row : rows) {
    raw.push_back(0);  // filter: none
    raw.insert(raw.end(), row.begin(), row.end());
  }
  // packed_size goes into compress as the room available, the worst case from compressBound, and
  // comes back as the bytes really written. The buffer is then cut to that, or stray zeros would
  // end up in the IDAT chunk.
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> packed(packed_size);
  EXPECT_EQ(compress(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size())), Z_OK);
  packed.resize(packed_size);

  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<std::uint8_t> header;
  put_u32(header, width);
  put_u32(header, height);
  // After the size come bit depth and colour type, then zeros for the standard compression, the
  // standard filter method and no interlacing. That makes 13 bytes of header data.
  header.insert(header.end(), {depth, colour_type, 0, 0, 0});
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", packed);
  put_chunk(png, "IEND", {});
  return png;
}

TEST(DecodePng, PremultipliedPixelsForEveryColourType) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> png;
    std::vector<Channels> expected;  // row-major, width 2
  };
  // Colours are multiplied by alpha / 255: 255 at alpha 128 gives 128, 255 at alpha 51 gives 51,
  // and alpha 0 clears the colour entirely. The 16-bit grey 0x8000 comes down to 128, and types
  // without alpha get 255.
  const Case cases[] = {
      {"rgba 8",
       make_png(2, 2, 8, 6, {{255, 0, 0, 128, 0, 255, 0, 255}, {10, 20, 30, 0, 255, 255, 255, 51}}),
       {{128, 0, 0, 128}, {0, 255, 0, 255}, {0, 0, 0, 0}, {51, 51, 51, 51}}},
      {"rgb 8 is opaque",
       make_png(2, 1, 8, 2, {{1, 2, 3, 250, 128, 0}}),
       {{1, 2, 3, 255}, {250, 128, 0, 255}}},
      {"grey 16",
       make_png(2, 1, 16, 0, {{0x80, 0x00, 0xff, 0xff}}),
       {{128, 128, 128, 255}, {255, 255, 255, 255}}},
      {"grey and alpha 8", make_png(2, 1, 8, 4, {{200, 255, 255, 0}}), {{200, 200, 200, 255}, {0, 0, 0, 0}}},
  };
  for (const Case& c : cases) {
    const auto image = decode_png(c.png);
    // Has to be fatal, since the lines below read through the result.
    ASSERT_TRUE(image.has_value()) << c.name << ": " << image.error();
    ASSERT_EQ(image->width, 2u) << c.name;
    ASSERT_EQ(image->height, c.expected.size() / 2) << c.name;
    ASSERT_EQ(image->pixels.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < c.expected.size(); ++i)
      EXPECT_EQ(channels(image->pixels[i]), c.expected[i]) << c.name << " pixel " << i;
  }
}

TEST(DecodePng, RefusesWhatIsNotAWholePng) {
  const std::vector<std::uint8_t> good = make_png(2, 1, 8, 6, {{1, 2, 3, 4, 5, 6, 7, 8}});
  std::vector<std::uint8_t> bad_crc = good;
  // The signature takes 8 bytes, the chunk's length and type 4 each and its data 13, so offset 29
  // is the first checksum byte.
  bad_crc[29] ^= 0xff;  // inside the IHDR checksum
  // Running out of bytes is our reader's failure; a damaged file is libpng's, which cairo 1.16
  // reports as "out of memory" and later versions as a PNG error.
  const std::string read_error = "error while reading from input stream";
  const std::string damaged[] = {"out of memory",
                                 "error occurred in libpng while reading from or writing to a PNG file"};
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    // Tells which of the two kinds of error message the case must produce.
    bool ran_out;
  };
  // Cutting 20 bytes removes the 12-byte IEND, the IDAT checksum and the last four bytes of its
  // data. The text is 12 bytes long, enough to fill the 8-byte signature, so it is refused for its
  // content and not for running out.
  const Case cases[] = {
      {"empty", {}, true},
      {"signature only", std::vector<std::uint8_t>(good.begin(), good.begin() + 8), true},
      {"truncated", std::vector<std::uint8_t>(good.begin(), good.end() - 20), true},
      {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'}, false},
      {"checksum", bad_crc, false},
  };
  for (const Case& c : cases) {
    const auto image = decode_png(c.bytes);
    ASSERT_FALSE(image.has_value()) << c.name;
    if (c.ran_out) {
      EXPECT_EQ(image.error(), read_error) << c.name;
    } else {
      EXPECT_TRUE(image.error() == damaged[0] || image.error() == damaged[1])
          << c.name << ": " << image.error();
    }
  }
  // The undamaged file decodes, so the truncated and checksum cases fail because of what was done
  // to them.
  EXPECT_TRUE(decode_png(good).has_value());
}

}  // namespace
}  // namespace kestrano
