// Timings of the drawing work of one window frame, at scale 1 and 2: the intro's per-frame blurs,
// the card shadow built once per scale, the coverage primitives beside cairo's own path fill of the
// same shape, and full-frame image compositing with either filter. A frame has 15 ms.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "bench/timing.hpp"
#include "setup/ui/draw/blur.hpp"
#include "setup/ui/draw/cairo_handles.hpp"
#include "setup/ui/draw/primitives.hpp"
#include "setup/ui/draw/shadow.hpp"

namespace {

using namespace kestrano;

using bench::time_ms;

// A test image whose middle half in each direction is opaque grey; the rest stays as Image::make
// leaves it. Integer division sets the edges: 649 x 513 fills x 162 to 485 and y 128 to 383.
Image layer(std::uint32_t width, std::uint32_t height) {
  Image image = Image::make(width, height);
  for (std::uint32_t y = height / 4; y < height * 3 / 4; ++y)
    for (std::uint32_t x = width / 4; x < width * 3 / 4; ++x)
      image.pixels[std::size_t{y} * width + x] = make_pixel(200, 200, 200, 255);
  return image;
}

// Rounds up, so a fractional size keeps its last partial pixel.
std::uint32_t device(float logical, float s) { return static_cast<std::uint32_t>(std::ceil(logical * s)); }

}  // namespace

int main() {
  std::printf("%-52s %10s %10s\n", "operation", "scale 1", "scale 2");
  // Calls `measure` once per scale. The order of the two calls is unspecified, so each must build
  // its own data and share none. Only the lambda handed to time_ms is meant to be timed; setup
  // stays before it.
  const auto row = [](const char* name, const std::function<double(float)>& measure) {
    std::printf("%-52s %8.3f ms %7.3f ms\n", name, measure(1.0f), measure(2.0f));
  };

  row("blurred_copy, header layer (~260 x 100), radius 16 s", [](float s) {
    const Image header = layer(device(260, s), device(100, s));
    return time_ms([&] { (void)blurred_copy(header, 16 * s); });
  });
  row("blurred_copy, card layer (649 x 513), radius 24 s", [](float s) {
    const Image card = layer(device(649, s), device(513, s));
    return time_ms([&] { (void)blurred_copy(card, 24 * s); });
  });
  // The radius stays 5 device pixels at both scales, so scale 2 differs only in having four times
  // the pixels.
  row("blurred_copy, card layer, radius 5 (full size)", [](float s) {
    const Image card = layer(device(649, s), device(513, s));
    return time_ms([&] { (void)blurred_copy(card, 5); });
  });
  row("card shadows, 2 x shadow_coverage (12) a pixel", [](float s) {
    const std::uint32_t w = device(649, s), h = device(513, s);
    // The volatile store keeps the compiler from dropping the whole loop as unused work.
    volatile float sink = 0;
    return time_ms([&] {
      float sum = 0;
      for (std::uint32_t j = 0; j < h; ++j)
        for (std::uint32_t i = 0; i < w; ++i) {
          // Takes the pixel's centre back to logical units and measures from the card's centre,
          // (300, 276) = (80 + 440 / 2, 126 + 300 / 2). At scale 1, i = 323 gives 323.5 - 324 =
          // -0.5.
          const float px = (i + 0.5f) / s - 24 - 300, py = (j + 0.5f) / s + 50 - 276;
          sum += shadow_coverage({0, 30, 40, -20}, 12, px, py, 220, 150, 44, 1 / s);
          sum += shadow_coverage({0, 2, 3, 0}, 12, px, py, 220, 150, 44, 1 / s);
        }
      sink = sum;
    });
  });
  row("  the same by rows (ShadowRow::along)", [](float s) {
    const std::uint32_t w = device(649, s), h = device(513, s);
    // Allocated outside the timed lambda, so the figure leaves it out; each holds one value per
    // pixel of a row.
    std::vector<float> xs(w), wide(w), contact(w);
    volatile float sink = 0;
    return time_ms([&] {
      float sum = 0;
      for (std::uint32_t j = 0; j < h; ++j) {
        // Constant along a row, so each ShadowRow is built once per row rather than once per
        // pixel.
        const float py = (j + 0.5f) / s + 50 - 276;
        for (std::uint32_t i = 0; i < w; ++i) xs[i] = (i + 0.5f) / s - 24 - 300;
        ShadowRow({0, 30, 40, -20}, 12, py, 220, 150, 44, 1 / s).along(xs.data(), wide.data(), w);
        ShadowRow({0, 2, 3, 0}, 12, py, 220, 150, 44, 1 / s).along(xs.data(), contact.data(), w);
        for (std::uint32_t i = 0; i < w; ++i) sum += wide[i] + contact[i];
      }
      sink = sum;
    });
  });
  row("fill_rounded_rect, card 440 x 300 r 44", [](float s) {
    Canvas canvas = Canvas::make(device(600, s), device(470, s), s);
    return time_ms([&] { fill_rounded_rect(canvas, {0.2f, 0.3f, 0.4f, 0.5f}, 80, 126, 440, 300, 44); });
  });
  row("  cairo path fill of the same shape (antialias on)", [](float s) {
    Canvas canvas = Canvas::make(device(600, s), device(470, s), s);
    const CairoSurfacePtr surface = surface_for(canvas);
    const CairoPtr cr(cairo_create(surface.get()));
    // Lets the path below use the same logical coordinates as the row above.
    cairo_scale(cr.get(), s, s);
    return time_ms([&] {
      const double x = 80, y = 126, w = 440, h = 300, r = 44;
      cairo_new_path(cr.get());
      // With y pointing down, the arcs run clockwise from the top right. cairo_arc joins each to
      // the previous end with a straight line, and closing the path adds the top edge.
      cairo_arc(cr.get(), x + w - r, y + r, r, -M_PI / 2, 0);
      cairo_arc(cr.get(), x + w - r, y + h - r, r, 0, M_PI / 2);
      cairo_arc(cr.get(), x + r, y + h - r, r, M_PI / 2, M_PI);
      cairo_arc(cr.get(), x + r, y + r, r, M_PI, 3 * M_PI / 2);
      cairo_close_path(cr.get());
      cairo_set_source_rgba(cr.get(), 0.2, 0.3, 0.4, 0.5);
      cairo_fill(cr.get());
      // Any drawing cairo still holds back is finished inside the timed part.
      cairo_surface_flush(surface.get());
    });
  });
  row("draw_divider, half length 75", [](float s) {
    Canvas canvas = Canvas::make(device(600, s), device(470, s), s);
    return time_ms([&] { draw_divider(canvas, {1, 1, 1, 1}, 90, 75, 0.4f); });
  });
  row("draw_image, full frame, whole pixels (nearest)", [](float s) {
    Canvas canvas = Canvas::make(device(600, s), device(470, s), s);
    const Image frame = layer(canvas.width, canvas.height);
    return time_ms([&] { draw_image(canvas, frame, Zoom{}, 0, 0, 1, 1); });
  });
  row("draw_image, full frame, zoom 1.03 (bilinear)", [](float s) {
    Canvas canvas = Canvas::make(device(600, s), device(470, s), s);
    const Image frame = layer(canvas.width, canvas.height);
    // The last two Zoom values are the canvas middle in device pixels, hence the factor s: (600,
    // 470) of 1200 x 940 at scale 2.
    return time_ms([&] { draw_image(canvas, frame, Zoom{1.03f, 300 * s, 235 * s}, 0, 0, 1, 0.8f); });
  });
  return 0;
}
