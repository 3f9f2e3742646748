#pragma once
// The pixel target of all drawing, and the colour and zoom records every drawing call takes.
//
// Pixel layout: cairo's CAIRO_FORMAT_ARGB32, one native-endian 0xAARRGGBB word a pixel, colour
// premultiplied by alpha (each colour channel <= its alpha), row-major, top row first. Keeping the
// canvas in cairo's own format lets cairo wrap it without a copy, and presenting a frame is a copy
// of each word's low 24 bits. Read and write channels through the accessors, never byte offsets.
#include <cstdint>
#include <vector>

namespace kestrano {

using Pixel = std::uint32_t;

constexpr std::uint8_t pixel_r(Pixel p) { return static_cast<std::uint8_t>(p >> 16); }
constexpr std::uint8_t pixel_g(Pixel p) { return static_cast<std::uint8_t>(p >> 8); }
constexpr std::uint8_t pixel_b(Pixel p) { return static_cast<std::uint8_t>(p); }
constexpr std::uint8_t pixel_a(Pixel p) { return static_cast<std::uint8_t>(p >> 24); }
constexpr Pixel make_pixel(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  return (Pixel{a} << 24) | (Pixel{r} << 16) | (Pixel{g} << 8) | Pixel{b};
}

// An image in the rasteriser's own form: premultiplied pixels as in Canvas, no scale of its own.
struct Image {
  std::vector<Pixel> pixels = std::vector<Pixel>(1, 0);  // width * height
  std::uint32_t width = 1;
  std::uint32_t height = 1;

  // A transparent image (sizes below 1 become 1).
  static Image make(std::uint32_t width, std::uint32_t height) {
    if (width < 1) width = 1;
    if (height < 1) height = 1;
    return Image{std::vector<Pixel>(std::size_t{width} * height, 0), width, height};
  }

  Pixel at(std::uint32_t x, std::uint32_t y) const { return pixels[std::size_t{y} * width + x]; }
};

struct Canvas {
  std::vector<Pixel> pixels = std::vector<Pixel>(1, 0);  // width * height, always
  std::uint32_t width = 1;                               // device pixels, at least 1
  std::uint32_t height = 1;                              // device pixels, at least 1
  float scale = 1.0f;                                    // device pixels per logical pixel

  // A transparent canvas (sizes below 1 become 1).
  static Canvas make(std::uint32_t width, std::uint32_t height, float scale) {
    if (width < 1) width = 1;
    if (height < 1) height = 1;
    return Canvas{std::vector<Pixel>(std::size_t{width} * height, 0), width, height, scale};
  }

  Pixel at(std::uint32_t x, std::uint32_t y) const { return pixels[std::size_t{y} * width + x]; }
  Pixel& at(std::uint32_t x, std::uint32_t y) { return pixels[std::size_t{y} * width + x]; }
};

// A colour as four floats 0..1, not premultiplied.
struct Rgba {
  float r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba&) const = default;
};

// A uniform scale about a centre; scale 1 is the identity whatever the centre.
struct Zoom {
  float scale = 1.0f;
  float centre_x = 0.0f;
  float centre_y = 0.0f;
};

}  // namespace kestrano
