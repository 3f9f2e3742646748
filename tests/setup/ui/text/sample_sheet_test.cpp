// Renders a sample sheet for a person to look at: the drawing primitives, a blurred image, a
// shadow and text in all five fonts, in the light palette with English texts and the dark one with
// Russian texts, at scales 1 and 2. The PNG lands in the build folder as sample-sheet.png.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "setup/ui/app/palette.hpp"
#include "setup/ui/app/texts.hpp"
#include "setup/ui/draw/blur.hpp"
#include "setup/ui/draw/cairo_handles.hpp"
#include "setup/ui/draw/primitives.hpp"
#include "setup/ui/draw/shadow.hpp"
#include "setup/ui/text/text.hpp"

namespace kestrano {
namespace {

// Panel size and text column in logical pixels. The column runs from 104 to 496, which leaves 40
// on either side inside the card at 64 to 536. The 2400 by 1410 checked at the end of the test
// follows from the width and height.
constexpr float kWidth = 600;
constexpr float kHeight = 470;
constexpr float kColumn = 104;
constexpr float kColumnWidth = 392;

// Takes the colour by value, so the palette keeps its own. Only alpha changes, because Rgba holds
// colour channels that are not multiplied by alpha.
Rgba faded(Rgba colour, float opacity) {
  colour.a *= opacity;
  return colour;
}

// Moves the pixel buffer out, so callers pass a temporary or a canvas they are done with. The
// canvas scale is not carried along; whoever draws the image places it with that in mind.
Image to_image(Canvas canvas) { return Image{std::move(canvas.pixels), canvas.width, canvas.height}; }

// Greedy word wrap at the column width, as the screens wrap their bodies.
std::vector<std::string> wrap(const TextContext& text, std::string_view body) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t start = 0;
  // Runs while start is at most the size, because the last word sets start to size + 1. For "a b",
  // size 3, start goes 0, 2, 4. A trailing space leaves start equal to the size, where substr is
  // still valid and gives an empty word.
  while (start <= body.size()) {
    std::size_t end = body.find(' ', start);
    if (end == std::string_view::npos) end = body.size();
    const std::string word(body.substr(start, end - start));
    start = end + 1;
    // Runs of spaces and an empty body yield empty words; skipping them keeps stray blanks out and
    // makes an empty body return no lines.
    if (word.empty()) continue;
    const std::string candidate = line.empty() ? word : line + " " + word;
    // The whole candidate is measured again, as kerning and the space add to the width. A single
    // word wider than the column is never split: with an empty line it is accepted as it is.
    if (!line.empty() && shape_text(text, kFontRegular, candidate, 15, 0).width > kColumnWidth) {
      lines.push_back(line);
      line = word;
    } else {
      line = candidate;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// A soft shadow under the card, baked into an image of the whole panel.
Image card_shadow(float scale, float x, float y, float w, float h, float radius, float strength) {
  Canvas layer = Canvas::make(static_cast<std::uint32_t>(std::lround(kWidth * scale)),
                              static_cast<std::uint32_t>(std::lround(kHeight * scale)), scale);
  const ShadowSpec spec{0, 10, 16, -2};
  for (std::uint32_t j = 0; j < layer.height; ++j) {
    for (std::uint32_t i = 0; i < layer.width; ++i) {
      // Takes the pixel's centre to logical units and measures it from the card's centre, as the
      // half sizes passed below require. At scale 2, pixel 0 lies at 0.25. Leaving out the half
      // would shift the shadow by half a device pixel.
      const float px = (static_cast<float>(i) + 0.5f) / scale - (x + w / 2);
      const float py = (static_cast<float>(j) + 0.5f) / scale - (y + h / 2);
      const float a = shadow_coverage(spec, 12, px, py, w / 2, h / 2, radius, 1 / scale) * strength;
      // Clamped before rounding, so a strength above 1 cannot wrap around in the byte. The colour
      // is black, so the premultiplied channels stay 0 at any alpha.
      const auto byte = static_cast<std::uint8_t>(std::lround(std::clamp(a, 0.0f, 1.0f) * 255));
      layer.at(i, j) = make_pixel(0, 0, 0, byte);
    }
  }
  return to_image(std::move(layer));
}

// A small badge with a word on it, blurred: the look of the intro before the header sharpens.
BlurredImage blurred_badge(const TextContext& text, const Palette& palette, float scale) {
  Canvas badge = Canvas::make(static_cast<std::uint32_t>(std::lround(150 * scale)),
                              static_cast<std::uint32_t>(std::lround(56 * scale)), scale);
  // The pill covers 8 to 142 across and 8 to 48 down, with its centre at (75, 28), where the word
  // is centred below. The margin of 8 gives the blur room to spread.
  fill_rounded_rect(badge, palette.foreground, 8, 8, 134, 40, 20);
  const ShapedText word = shape_text(text, kFontExtraBold, "Kestrano", 24, -0.8f);
  draw_text(text, badge, word, palette.on_foreground, Zoom{}, 75 - word.width / 2,
            28 - text_height(text, kFontExtraBold, 24) / 2);
  // The blur works on the image's pixels, so its radius grows with the scale: 6 at scale 1, 12 at
  // scale 2, the same softness in logical terms.
  return blurred_copy(to_image(std::move(badge)), 6 * scale);
}

// Paints from back to front, later calls covering earlier ones, and returns the finished canvas at
// the given scale. Positions are logical except for the two images, which are already in device
// pixels. The option row and font samples follow the height of the body text; the progress bar and
// buttons have fixed tops.
Canvas draw_panel(const TextContext& text, Theme theme, std::string_view language, float scale) {
  const Palette palette = make_palette(theme);
  const auto t = [&](std::string_view key) { return text_tables().find(language, key); };
  Canvas canvas = Canvas::make(static_cast<std::uint32_t>(std::lround(kWidth * scale)),
                               static_cast<std::uint32_t>(std::lround(kHeight * scale)), scale);
  fill_rounded_rect(canvas, palette.background, 0, 0, kWidth, kHeight, 0);

  // Title bar: minimise and close glyphs drawn with lines.
  draw_line(canvas, palette.title_icon, 534, 16, 544, 16);
  draw_line(canvas, palette.title_icon, 566, 11, 576, 21);
  draw_line(canvas, palette.title_icon, 576, 11, 566, 21);
  const ShapedText window_title = shape_text(text, kFontMedium, t("window.install"), 12.5f, 0);
  draw_text(text, canvas, window_title, faded(palette.foreground, 0.6f), Zoom{}, 16, 9);

  // Header: the product name and its fading divider.
  const ShapedText name = shape_text(text, kFontExtraBold, "Kestrano", 30, -1.2f);
  // 300 is half of kWidth, so the name is centred by its measured width whatever the font gives.
  draw_text(text, canvas, name, palette.foreground, Zoom{}, 300 - name.width / 2, 44);
  draw_divider(canvas, palette.foreground, 92, 150, 0.35f);

  // The card and its shadow.
  const float card_x = 64, card_y = 110, card_w = 472, card_h = 340, card_r = 22;
  // The layer is already as large as the canvas in device pixels, so it goes at the origin with
  // factor 1. It must come before the card, which covers the part of the shadow beneath it.
  draw_image(canvas, card_shadow(scale, card_x, card_y, card_w, card_h, card_r, palette.shadow_strength),
             Zoom{}, 0, 0, 1, 1);
  fill_rounded_rect(canvas, palette.card, card_x, card_y, card_w, card_h, card_r);

  // Title and body.
  const float title_top = 130;
  draw_text(text, canvas, shape_text(text, kFontBold, t("welcome.title"), 24, -0.4f), palette.foreground,
            Zoom{}, kColumn, title_top);
  // With a line box of 32.688 for size 24, the body starts at 130 + 32.688 + 8 = 170.688. Body
  // lines then step by 1.15 × 20.43, about 23.49.
  float top = title_top + text_height(text, kFontBold, 24) + 8;
  const float line_step = 1.15f * text_height(text, kFontRegular, 15);
  for (const std::string& line : wrap(text, t("welcome.body"))) {
    draw_text(text, canvas, shape_text(text, kFontRegular, line, 15, 0), palette.body_text, Zoom{}, kColumn,
              top);
    top += line_step;
  }

  // Option row with a switch.
  const float row_y = top + 8, row_h = 56;
  // Drawn one pixel larger on every side and with a radius one larger than the fill that follows,
  // so a rim of even width remains visible.
  fill_rounded_rect(canvas, palette.row_edge, kColumn - 1, row_y - 1, kColumnWidth + 2, row_h + 2, 15);
  fill_rounded_rect(canvas, palette.row_fill, kColumn, row_y, kColumnWidth, row_h, 14);
  draw_text(text, canvas, shape_text(text, kFontMedium, t("welcome.desktop"), 14.5f, 0), palette.row_label,
            Zoom{}, kColumn + 16, row_y + 10);
  draw_text(text, canvas, shape_text(text, kFontRegular, t("welcome.desktop_note_linux"), 12.5f, 0),
            palette.row_note, Zoom{}, kColumn + 16, row_y + 32);
  // The switch is on: its track spans 440 to 480 and the knob 460 to 478, leaving 2 at the right,
  // top and bottom.
  fill_rounded_rect(canvas, palette.foreground, kColumn + kColumnWidth - 56, row_y + 17, 40, 22, 11);
  fill_rounded_rect(canvas, palette.on_foreground, kColumn + kColumnWidth - 36, row_y + 19, 18, 18, 9);

  // Every font at its size in the window, in the panel's language.
  top = row_y + row_h + 10;
  // The order must match the font indexes 0 to 4, because the loop uses one counter for both the
  // label and the font.
  const char* weights[] = {"Regular", "Medium", "SemiBold", "Bold", "ExtraBold"};
  const std::string_view sample = language == "ru" ? "Съешь ещё этих мягких булок" : "Quick brown fox";
  for (std::uint8_t font = 0; font < 5; ++font) {
    const std::string line = std::string(weights[font]) + " · " + std::string(sample) + " 0123";
    draw_text(text, canvas, shape_text(text, font, line, 12.5f, 0), palette.body_text, Zoom{}, kColumn, top);
    // Five samples at about 17.03 each add some 85. With two body lines they end near 377, above
    // the bar at 387; a third body line would push them into it.
    top += text_height(text, font, 12.5f);
  }

  // Progress bar.
  fill_rounded_rect(canvas, palette.track, kColumn, 387, kColumnWidth, 6, 3);
  fill_rounded_rect(canvas, palette.foreground, kColumn, 387, kColumnWidth * 0.62f, 6, 3);

  // Buttons: a plain one and a primary one drawn zoomed a little, as when pressed.
  const float button_y = 402, button_h = 36, button_w = 150;
  // Laid out from the column's right edge: the primary button starts at 346, the plain one at 184,
  // with a gap of 12 between them.
  const float plain_x = kColumn + kColumnWidth - 2 * button_w - 12;
  const float primary_x = kColumn + kColumnWidth - button_w;
  fill_rounded_rect(canvas, palette.row_fill, plain_x, button_y, button_w, button_h, 18);
  const ShapedText cancel = shape_text(text, kFontSemiBold, t("common.cancel"), 14, -0.07f);
  const float label_top = button_y + (button_h - text_height(text, kFontSemiBold, 14)) / 2;
  draw_text(text, canvas, cancel, palette.foreground, Zoom{}, plain_x + (button_w - cancel.width) / 2,
            label_top);
  fill_rounded_rect(canvas, palette.foreground, primary_x, button_y, button_w, button_h, 18);
  const ShapedText install = shape_text(text, kFontSemiBold, t("welcome.install"), 14, -0.07f);
  draw_text(text, canvas, install, palette.on_foreground,
            Zoom{1.1f, primary_x + button_w / 2, button_y + button_h / 2},
            primary_x + (button_w - install.width) / 2, label_top);

  // The blurred badge, drawn at its own scale.
  const BlurredImage badge = blurred_badge(text, palette, scale);
  // The position is multiplied by the scale and rounded to whole device pixels: (4, 36) at scale
  // 1, (8, 72) at scale 2. The image's own scale sets how large it is drawn.
  draw_image(canvas, badge, Zoom{}, std::round(4 * scale), std::round(36 * scale), badge.scale, 1);
  return canvas;
}

TEST(SampleSheet, RendersEveryPieceInBothPalettesAtBothScales) {
  const TextContext text = load_embedded_fonts();
  // The panels use fonts by index 0 to 4. A font that failed to load would shift the others down,
  // so the test stops here.
  ASSERT_EQ(text.fonts.size(), 5u);

  // Columns: light (English), dark (Russian); rows: scale 1, scale 2.
  Canvas sheet =
      Canvas::make(static_cast<std::uint32_t>(4 * kWidth), static_cast<std::uint32_t>(3 * kHeight), 1);
  fill_rounded_rect(sheet, Rgba{0.5f, 0.5f, 0.5f, 1}, 0, 0, 4 * kWidth, 3 * kHeight, 0);
  float y = 0;
  // Scale 1 panels are 600 by 470 at x 0 and 600; scale 2 panels are 1200 by 940 at x 0 and 1200,
  // starting at y 470. Together they need 2400 by 1410. The strip right of the small panels keeps
  // the grey.
  for (float scale : {1.0f, 2.0f}) {
    float x = 0;
    for (Theme theme : {Theme::Light, Theme::Dark}) {
      const Image panel = to_image(draw_panel(text, theme, theme == Theme::Light ? "en" : "ru", scale));
      draw_image(sheet, panel, Zoom{}, x, y, 1, 1);
      x += kWidth * scale;
    }
    y += kHeight * scale;
  }

  const std::string path = std::string(KESTRANO_BINARY_DIR) + "/sample-sheet.png";
  const CairoSurfacePtr surface = surface_for(sheet);
  ASSERT_NE(surface, nullptr);
  ASSERT_EQ(cairo_surface_write_to_png(surface.get(), path.c_str()), CAIRO_STATUS_SUCCESS);
  std::printf("sample sheet: %s\n", path.c_str());

  const CairoSurfacePtr back(cairo_image_surface_create_from_png(path.c_str()));
  // Cairo reports a failed load through an error surface and not a null pointer, so the status is
  // checked before the size is read.
  ASSERT_EQ(cairo_surface_status(back.get()), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(back.get()), 2400);
  EXPECT_EQ(cairo_image_surface_get_height(back.get()), 1410);
}

}  // namespace
}  // namespace kestrano
