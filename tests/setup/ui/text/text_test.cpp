/*
 * Follows text from font files to pixels: a TextContext holds the parsed fonts, shape_text turns
 * UTF-8 into glyphs placed in logical pixels, and draw_text fills their outlines into a Canvas
 * held in memory. Expected figures are worked out from the fonts' own units, or come from a second
 * drawing made with a fresh context. Each context carries a glyph cache whose counters grow with
 * every outline taken and every glyph filled. Tests of reuse read those counters, so the order of
 * the draws inside them matters and each test loads a context of its own.
 */
#include "setup/ui/text/text.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace kestrano {
namespace {

// Figures of the built-in fonts, in font units.
constexpr std::uint16_t kGlyphH = 43;
// Expected at the same index in all five weights. Other font files may number their glyphs
// differently, and these figures would then have to be taken again.
constexpr std::uint16_t kGlyphCyrillicKa = 373;
// With 1000 units to the em, an advance in pixels is units x size / 1000: "H" in Regular at 15 px
// is 741 x 0.015 = 11.115 wide.
constexpr float kAdvanceRegularH = 741;
constexpr float kAdvanceExtraBoldH = 765;

const Rgba kWhite{1, 1, 1, 1};

// A file that cannot be opened gives an empty string; the caller's check on the size turns that
// into a failure.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint8_t alpha(const Canvas& canvas, std::uint32_t x, std::uint32_t y) {
  return pixel_a(canvas.at(x, y));
}

// Starts as an empty box, and the first inked pixel sets all four sides. A canvas without ink
// keeps right at -1, which is what tests look for when nothing should be drawn.
struct Ink {
  int left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;  // inclusive device pixels
  double total = 0;                                                // sum of alpha, 0..1 each
};

// Any alpha above 0 counts, so faint edge pixels widen the box. It makes sense on a canvas that
// started transparent; an opaque background would count as ink everywhere.
Ink ink_of(const Canvas& canvas) {
  Ink ink;
  for (std::uint32_t y = 0; y < canvas.height; ++y) {
    for (std::uint32_t x = 0; x < canvas.width; ++x) {
      const std::uint8_t a = alpha(canvas, x, y);
      if (a == 0) continue;
      ink.left = std::min(ink.left, static_cast<int>(x));
      ink.right = std::max(ink.right, static_cast<int>(x));
      ink.top = std::min(ink.top, static_cast<int>(y));
      ink.bottom = std::max(ink.bottom, static_cast<int>(y));
      // Adds up covered area: a pixel half covered by opaque text adds about 0.5. The scale and
      // zoom tests compare these sums.
      ink.total += a / 255.0;
    }
  }
  return ink;
}

TEST(Fonts, BuiltInFontsAreTheVendoredFilesWithTheirMetrics) {
  // In the order of the font indices, so a swapped pair of files fails here.
  const std::array<const char*, 5> names = {"Regular", "Medium", "SemiBold", "Bold", "ExtraBold"};
  const std::span<const std::string_view> files = embedded_font_files();
  ASSERT_EQ(files.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const std::string vendored =
        read_file(std::string(KESTRANO_SOURCE_DIR) + "/assets/fonts/NotoSans-" + names[i] + ".ttf");
    // Rules out an unreadable path first, as the comparison would otherwise be made with an empty
    // string.
    ASSERT_GT(vendored.size(), 100000u);
    // EXPECT_TRUE keeps a mismatch from printing two whole font files.
    EXPECT_TRUE(files[i] == vendored);
  }

  const TextContext text = load_embedded_fonts();
  ASSERT_EQ(text.fonts.size(), 5u);
  for (const FontFace& face : text.fonts) {
    EXPECT_EQ(face.units_per_em, 1000u);
    EXPECT_EQ(face.ascender, 1069);
    EXPECT_EQ(face.descender, -293);
  }
  // Loading parses the fonts but outlines no glyph; that waits for the first drawing.
  EXPECT_TRUE(text.glyph_cache->entries.empty());
}

TEST(Fonts, FilesThatDoNotParseAreLeftOutAndTheRestMoveDown) {
  const std::span<const std::string_view> builtin = embedded_font_files();
  const std::string garbage(4096, '\x5a');
  // The first 600 bytes of a real font: it begins as a font should, but the data its tables point
  // to is missing.
  const std::string truncated(builtin[kFontBold].substr(0, 600));
  const std::array<std::string_view, 5> files = {garbage, std::string_view{}, truncated,
                                                 builtin[kFontRegular], builtin[kFontExtraBold]};
  const TextContext text = TextContext::from_font_files(files);
  // Of five files the first three are unusable, so Regular moves from index 3 to 0 and ExtraBold
  // from 4 to 1.
  ASSERT_EQ(text.fonts.size(), 2u);
  // At size 1000 the width equals the advance in font units, so 741 or 765 tells which font ended
  // up at the index.
  EXPECT_FLOAT_EQ(shape_text(text, 0, "H", 1000, 0).width, kAdvanceRegularH);
  EXPECT_FLOAT_EQ(shape_text(text, 1, "H", 1000, 0).width, kAdvanceExtraBoldH);
}

TEST(ShapeText, PlacesGlyphsInLogicalPixels) {
  const TextContext text = load_embedded_fonts();
  struct Case {
    const char* name;
    std::uint8_t font;
    const char* utf8;
    float size;
    float spacing;
    std::vector<float> xs;
    float width;
  };
  // 11.115 px. Two letters with a spacing of 5 then measure 22.23 + 5 = 27.23, the second starting
  // at 16.115.
  const float h15 = kAdvanceRegularH * 15 / 1000;
  const std::vector<Case> cases = {
      {"empty", kFontRegular, "", 15, 5, {}, 0},
      {"one glyph: no spacing after the last", kFontRegular, "H", 15, 5, {0}, h15},
      {"two glyphs: one spacing between", kFontRegular, "HH", 15, 5, {0, h15 + 5}, 2 * h15 + 5},
      {"negative spacing",
       kFontExtraBold,
       "HH",
       30,
       -1.2f,
       {0, kAdvanceExtraBoldH * 0.03f - 1.2f},
       2 * kAdvanceExtraBoldH * 0.03f - 1.2f},
      {"unknown index shapes with font 0", 9, "H", 15, 0, {0}, h15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ShapedText shaped = shape_text(text, c.font, c.utf8, c.size, c.spacing);
    // The index comes back as asked for, 9 included, even though font 0 did the shaping.
    EXPECT_EQ(shaped.font, c.font);
    EXPECT_EQ(shaped.size, c.size);
    // The positions are float sums, so they are compared with a small tolerance instead of
    // exactly.
    EXPECT_NEAR(shaped.width, c.width, 1e-4);
    ASSERT_EQ(shaped.glyphs.size(), c.xs.size());
    for (std::size_t i = 0; i < c.xs.size(); ++i) {
      EXPECT_NEAR(shaped.glyphs[i].x, c.xs[i], 1e-4);
      EXPECT_EQ(shaped.glyphs[i].glyph_id, kGlyphH);
      EXPECT_EQ(shaped.glyphs[i].y, 0);
    }
  }
}

TEST(ShapeText, AppliesTheFontsKerning) {
  const TextContext text = load_embedded_fonts();
  const float separate =
      shape_text(text, kFontRegular, "A", 1000, 0).width + shape_text(text, kFontRegular, "V", 1000, 0).width;
  const ShapedText pair = shape_text(text, kFontRegular, "AV", 1000, 0);
  ASSERT_EQ(pair.glyphs.size(), 2u);
  // At size 1000 a pixel is a font unit, so the pair must be kerned together by more than 10
  // units.
  EXPECT_LT(pair.width, separate - 10);
  // The second glyph starts one V-advance before the end, which shows that the kerning moved the V
  // itself and did not merely shorten the total.
  EXPECT_FLOAT_EQ(pair.glyphs[1].x, pair.width - shape_text(text, kFontRegular, "V", 1000, 0).width);
}

TEST(ShapeText, CyrillicTextShapesWithRealGlyphsInEveryFont) {
  const TextContext text = load_embedded_fonts();
  const std::string phrase = "Кестрано открыт — Закрыть и установить. Ёжик щёлкнул «Готово»";
  for (std::uint8_t font = 0; font < 5; ++font) {
    SCOPED_TRACE(static_cast<int>(font));
    const ShapedText shaped = shape_text(text, font, phrase, 15, 0);
    ASSERT_FALSE(shaped.glyphs.empty());
    // Glyph 0 is the one a font shows for characters it lacks, so no letter, dash or quotation
    // mark of the phrase may come out as 0.
    for (const PlacedGlyph& glyph : shaped.glyphs) EXPECT_NE(glyph.glyph_id, 0);
    EXPECT_EQ(shaped.glyphs[0].glyph_id, kGlyphCyrillicKa);
    EXPECT_GT(shaped.width, 300);
  }
}

TEST(ShapeText, BrokenUtf8StillShapesTheRest) {
  const TextContext text = load_embedded_fonts();
  // 0xFF is not valid anywhere in UTF-8, and 0xC3 opens a two-byte sequence that "H" does not
  // continue. The broken lead byte must not swallow the letter after it.
  const ShapedText shaped = shape_text(text, kFontRegular, "\xff\xc3H", 15, 0);
  ASSERT_FALSE(shaped.glyphs.empty());
  EXPECT_EQ(shaped.glyphs.back().glyph_id, kGlyphH);
}

TEST(TextHeight, IsTheLineBoxOfEveryFont) {
  const TextContext text = load_embedded_fonts();
  // 5 and 200 lie beyond the loaded fonts and must give the same height as the others.
  for (std::uint8_t font : {0, 1, 2, 3, 4, 5, 200}) {
    SCOPED_TRACE(static_cast<int>(font));
    // Ascender minus descender is 1069 + 293 = 1362 units, so the box is 1.362 times the size:
    // 32.688 at 24 and 20.43 at 15.
    EXPECT_EQ(text_height(text, font, 24), 32.688f);
    EXPECT_EQ(text_height(text, font, 15), 20.43f);
    EXPECT_EQ(text_height(text, font, 0), 0.0f);
  }
}

TEST(Text, WithoutFontsResultsAreEmpty) {
  // A default context holds no fonts at all, unlike one that is merely asked for an unknown index.
  const TextContext text;
  const ShapedText shaped = shape_text(text, 3, "Kestrano", 24, -0.4f);
  EXPECT_TRUE(shaped.glyphs.empty());
  EXPECT_EQ(shaped.width, 0);
  EXPECT_EQ(shaped.size, 24);
  EXPECT_EQ(shaped.font, 3);
  // Without metrics the height falls back to the size itself, so a layout still gets a usable
  // line.
  EXPECT_EQ(text_height(text, 3, 24), 24);

  const TextContext loaded = load_embedded_fonts();
  Canvas canvas = Canvas::make(40, 40, 1);
  // The glyphs are real, shaped with the loaded context, but the context that draws has no font to
  // outline them with.
  draw_text(text, canvas, shape_text(loaded, 0, "H", 30, 0), kWhite, Zoom{}, 0, 0);
  EXPECT_EQ(ink_of(canvas).right, -1);
}

// The left stem of "H" in ExtraBold at 30 px runs from x 2.52 to past 6 and from the baseline up
// to the cap height 714 units; with top 0 the baseline is 1069 × 0.03 = 32.07 below.
TEST(DrawText, BaselineLiesTheAscenderBelowTop) {
  const TextContext text = load_embedded_fonts();
  const ShapedText shaped = shape_text(text, kFontExtraBold, "H", 30, -1.2f);
  struct Case {
    float scale;
    float top;
    // Chosen inside the stem: column 5 spans x 5 to 6, and column 11 at scale 2 spans 5.5 to 6.
    // Alpha there depends on the vertical position alone.
    std::uint32_t column;
    std::uint32_t cap_row;  // partly covered: the cap line passes through it
    // The covered share of the row times 255. A cap line at 10.65 leaves 0.35 of row 10 covered,
    // which is 89; at 21.3 it is 0.7 of row 21, which is 179.
    int cap_alpha;
    std::uint32_t baseline_row;  // partly covered: the baseline passes through it
    // Here the covered part lies above the line: a baseline at 32.07 reaches 0.07 into row 32,
    // about 18, and one at 36.57 reaches 0.57 into row 36, about 145.
    int baseline_alpha;
  };
  const std::vector<Case> cases = {
      // cap line 32.07 − 21.42 = 10.65, baseline 32.07
      {1, 0, 5, 10, 89, 32, 18},
      // in device pixels: cap line 21.3, baseline 64.14
      {2, 0, 11, 21, 179, 64, 36},
      // top 4.5 at scale 1: cap line 15.15, baseline 36.57
      {1, 4.5f, 5, 15, 217, 36, 145},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "scale " << c.scale << " top " << c.top);
    Canvas canvas = Canvas::make(static_cast<std::uint32_t>(45 * c.scale),
                                 static_cast<std::uint32_t>(45 * c.scale), c.scale);
    draw_text(text, canvas, shaped, kWhite, Zoom{}, 0, c.top);
    // The rows just outside the letter must be empty, so a shift of a whole pixel cannot pass.
    EXPECT_EQ(alpha(canvas, c.column, c.cap_row - 1), 0);
    // Allows 8 steps out of 255, about 0.03 of a pixel, for how the filler rounds coverage.
    EXPECT_NEAR(alpha(canvas, c.column, c.cap_row), c.cap_alpha, 8);
    for (std::uint32_t row = c.cap_row + 1; row < c.baseline_row; ++row) {
      // ASSERT stops at the first hole instead of reporting each row of the stem.
      ASSERT_EQ(alpha(canvas, c.column, row), 255) << "row " << row;
    }
    EXPECT_NEAR(alpha(canvas, c.column, c.baseline_row), c.baseline_alpha, 8);
    EXPECT_EQ(alpha(canvas, c.column, c.baseline_row + 1), 0);
  }
}

TEST(DrawText, BlendsPremultipliedOverWhatIsThere) {
  const TextContext text = load_embedded_fonts();
  const ShapedText shaped = shape_text(text, kFontExtraBold, "H", 30, 0);
  const Pixel blue = make_pixel(0, 0, 255, 255);
  Canvas canvas = Canvas::make(40, 40, 1);
  std::fill(canvas.pixels.begin(), canvas.pixels.end(), blue);
  draw_text(text, canvas, shaped, Rgba{1, 0, 0, 0.5f}, Zoom{}, 0, 0);

  const Pixel stem = canvas.at(5, 20);
  // Half-opaque red over opaque blue: red is 0.5 x 255, blue keeps the other half, and alpha stays
  // at 255.
  EXPECT_NEAR(pixel_r(stem), 128, 1);
  EXPECT_EQ(pixel_g(stem), 0);
  EXPECT_NEAR(pixel_b(stem), 128, 1);
  EXPECT_EQ(pixel_a(stem), 255);
  EXPECT_EQ(canvas.at(0, 20), blue);   // left of the stem
  EXPECT_EQ(canvas.at(12, 13), blue);  // between the stems, above the bar
  EXPECT_EQ(canvas.at(5, 35), blue);   // below the baseline

  // Translucent text on a transparent canvas stays premultiplied.
  Canvas clear = Canvas::make(40, 40, 1);
  draw_text(text, clear, shaped, Rgba{1, 1, 0, 0.5f}, Zoom{}, 0, 0);
  // Yellow at alpha 0.5 is stored already multiplied: red, green and alpha all near 128.
  // Unmultiplied colour would read 255 here.
  EXPECT_NEAR(pixel_r(clear.at(5, 20)), 128, 1);
  EXPECT_NEAR(pixel_g(clear.at(5, 20)), 128, 1);
  EXPECT_EQ(pixel_b(clear.at(5, 20)), 0);
  EXPECT_NEAR(pixel_a(clear.at(5, 20)), 128, 1);
  for (Pixel p : clear.pixels) {
    // In premultiplied pixels no colour exceeds its alpha. Checking the whole canvas takes in the
    // partly covered edges, where rounding could break that.
    ASSERT_LE(pixel_r(p), pixel_a(p));
    ASSERT_LE(pixel_g(p), pixel_a(p));
  }
}

TEST(DrawText, AlphaAboveOneDrawsAsOne) {
  const TextContext text = load_embedded_fonts();
  const ShapedText shaped = shape_text(text, kFontBold, "Kestrano", 24, -0.4f);
  Canvas one = Canvas::make(120, 40, 1);
  Canvas more = Canvas::make(120, 40, 1);
  draw_text(text, one, shaped, Rgba{0.2f, 0.4f, 0.6f, 1}, Zoom{}, 2, 3);
  draw_text(text, more, shaped, Rgba{0.2f, 0.4f, 0.6f, 1.5f}, Zoom{}, 2, 3);
  // Makes sure there is text to compare, since two blank canvases would be equal as well.
  EXPECT_GT(ink_of(one).total, 100);
  EXPECT_EQ(one.pixels, more.pixels);
}

TEST(DrawText, DrawsNothingForInvisibleOrMisplacedText) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    Rgba colour;
    float x;
    // An unusable alpha ends the call before any glyph is looked up, while a bad colour or
    // position is met after the outlines have been taken.
    bool outlines;  // whether the glyphs are still outlined into the cache
  };
  const std::vector<Case> cases = {
      {"alpha 0", {1, 1, 1, 0}, 0, false},
      {"negative alpha", {1, 1, 1, -1}, 0, false},
      {"alpha not a number", {1, 1, 1, nan}, 0, false},
      {"red above 1", {2, 1, 1, 1}, 0, true},
      {"green below 0", {1, -0.1f, 1, 1}, 0, true},
      {"blue not a number", {1, 1, nan, 1}, 0, true},
      {"left of the canvas", kWhite, -500, true},
      {"right of the canvas", kWhite, 500, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Loaded anew for each case, so the counter starts at 0 and one case's outlines do not hide
    // another's.
    const TextContext text = load_embedded_fonts();
    const ShapedText shaped = shape_text(text, kFontRegular, "Hi", 30, 0);
    Canvas canvas = Canvas::make(40, 40, 1);
    // A background that is not blank also shows up a call that clears pixels instead of leaving
    // them alone.
    const std::vector<Pixel> before(canvas.pixels.size(), make_pixel(9, 9, 9, 9));
    canvas.pixels = before;
    draw_text(text, canvas, shaped, c.colour, Zoom{}, c.x, 0);
    EXPECT_EQ(canvas.pixels, before);
    // "Hi" has two different glyphs, hence two outlines.
    EXPECT_EQ(text.glyph_cache->outline_walks, c.outlines ? 2u : 0u);
  }
}

TEST(DrawText, TinyAndMalformedCanvasesAreSafe) {
  const TextContext text = load_embedded_fonts();
  const ShapedText shaped = shape_text(text, kFontExtraBold, "H", 30, 0);

  Canvas tiny = Canvas::make(1, 1, 1);
  // Moving the text by (-5, -15) puts the spot at x 5 to 6 and y 15 to 16 onto the pixel, between
  // the cap line at 10.65 and the baseline at 32.07.
  draw_text(text, tiny, shaped, kWhite, Zoom{}, -5, -15);  // the stem covers the only pixel
  EXPECT_EQ(tiny.pixels.size(), 1u);
  EXPECT_EQ(pixel_a(tiny.pixels[0]), 255);

  Canvas short_buffer = Canvas::make(40, 40, 1);
  // The canvas still claims 40 x 40, which is 1600 pixels, but holds 10. The sizes disagree, and
  // the ten pixels must stay as they were.
  short_buffer.pixels.resize(10);
  draw_text(text, short_buffer, shaped, kWhite, Zoom{}, 0, 0);
  EXPECT_EQ(short_buffer.pixels, std::vector<Pixel>(10, 0));

  Canvas wild = Canvas::make(40, 40, 1);
  // A huge, an infinite and a zero zoom all have to leave the canvas without ink.
  draw_text(text, wild, shaped, kWhite, Zoom{1e30f, 0, 0}, 0, 0);
  draw_text(text, wild, shaped, kWhite, Zoom{std::numeric_limits<float>::infinity(), 0, 0}, 0, 0);
  draw_text(text, wild, shaped, kWhite, Zoom{0, 0, 0}, 0, 0);
  EXPECT_EQ(ink_of(wild).right, -1);
}

TEST(GlyphCache, OutlinesEachGlyphOnceAndRemembersBlanks) {
  const TextContext text = load_embedded_fonts();
  Canvas canvas = Canvas::make(300, 60, 1);
  // Shapes the text again on each call and draws on one shared canvas, whose size stays the same
  // when the scale changes.
  const auto draw = [&](std::uint8_t font, const char* utf8, float scale = 1) {
    canvas.scale = scale;
    draw_text(text, canvas, shape_text(text, font, utf8, 24, 0), kWhite, Zoom{}, 0, 0);
  };
  // A reference into the context: draw_text updates the cache behind the pointer even though the
  // context is const, so the counters can be read after each draw.
  const GlyphCache& cache = *text.glyph_cache;

  draw(kFontBold, "Kestrano");  // eight different letters
  EXPECT_EQ(cache.outline_walks, 8u);
  draw(kFontBold, "Kestrano");
  draw(kFontBold, "Kestrano", 2);  // outlines are in font units, whatever the scale
  // All five letters occur in "Kestrano", so no new outline is needed.
  draw(kFontBold, "stone");
  EXPECT_EQ(cache.outline_walks, 8u);
  EXPECT_EQ(cache.entries.size(), 8u);

  // The same glyphs in another font are other glyphs.
  draw(kFontRegular, "Kestrano");
  EXPECT_EQ(cache.outline_walks, 16u);

  // A space has nothing to fill: remembered as such, asked for once, and nothing is drawn.
  const std::vector<Pixel> before = canvas.pixels;
  draw(kFontBold, "   ");
  draw(kFontBold, " ");
  // One more than 16, although four spaces were drawn in two calls.
  EXPECT_EQ(cache.outline_walks, 17u);
  const std::uint16_t space = shape_text(text, kFontBold, " ", 24, 0).glyphs[0].glyph_id;
  const auto blank = cache.entries.find(GlyphKey{kFontBold, space});
  ASSERT_NE(blank, cache.entries.end());
  // Present but without a value means "known to be blank". A glyph that was not asked for yet has
  // no entry at all.
  EXPECT_FALSE(blank->second.has_value());
  EXPECT_EQ(canvas.pixels, before);

  // An unknown index draws font 0's glyphs but keeps them under the index asked for.
  draw(42, "Ke");
  // Two more, for "K" and "e": index 42 shares no entries with Regular, although the outlines are
  // equal.
  EXPECT_EQ(cache.outline_walks, 19u);
  const std::uint16_t letter_k = shape_text(text, kFontRegular, "K", 24, 0).glyphs[0].glyph_id;
  const auto fallback = cache.entries.find(GlyphKey{42, letter_k});
  ASSERT_NE(fallback, cache.entries.end());
  EXPECT_TRUE(fallback->second.has_value());
  EXPECT_EQ(*fallback->second, *cache.entries.at(GlyphKey{kFontRegular, letter_k}));

  // A glyph number the font does not have is a glyph without an outline.
  ShapedText unknown = shape_text(text, kFontBold, "H", 24, 0);
  // Shaping would not give such a number, so it is put in by hand. Its missing outline is
  // remembered just like that of a space.
  unknown.glyphs[0].glyph_id = 60000;
  draw_text(text, canvas, unknown, kWhite, Zoom{}, 0, 0);
  EXPECT_EQ(cache.outline_walks, 20u);
  EXPECT_FALSE(cache.entries.at(GlyphKey{kFontBold, 60000}).has_value());
}

// A canvas with a background that varies from pixel to pixel, so that a fill reused on the wrong
// pixels would show.
Canvas patterned_canvas(std::uint32_t width, std::uint32_t height, float scale, std::uint32_t seed) {
  Canvas canvas = Canvas::make(width, height, scale);
  for (std::size_t i = 0; i < canvas.pixels.size(); ++i) {
    // Stays between 128 and 255. The seed shifts the pattern, so two seeds give different pixels
    // under the same text.
    const auto a = static_cast<std::uint8_t>(128 + (i * 7 + seed) % 128);
    // Each colour is kept at or below alpha, as premultiplied pixels require. For the first pixel
    // with seed 1, alpha is 129 and the colours are 64, 1 and 43.
    canvas.pixels[i] = make_pixel(a / 2, static_cast<std::uint8_t>((i + seed) % (a + 1u)), a / 3, a);
  }
  return canvas;
}

TEST(DrawText, RepeatedCallsGiveTheBytesOfAFreshFill) {
  const TextContext text = load_embedded_fonts();
  const ShapedText title = shape_text(text, kFontBold, "Установка Kestrano", 24, -0.4f);
  const ShapedText body = shape_text(text, kFontRegular, "Последняя версия — только для вас", 15, 0);
  const Rgba ink{0.9f, 0.8f, 0.7f, 0.75f};
  struct Call {
    const char* what;
    const ShapedText* shaped;
    Rgba colour;
    Zoom zoom;
    float x, top;
    std::uint32_t seed;  // the background under the text
  };
  // The order is part of the test: all calls share one context, so each may meet what the earlier
  // ones left in the cache. Most rows change one input of the first call, and the last returns to
  // it.
  const Call calls[] = {
      {"first", &title, ink, Zoom{}, 10, 5, 1},
      {"the same again", &title, ink, Zoom{}, 10, 5, 1},
      {"other pixels below", &title, ink, Zoom{}, 10, 5, 2},
      {"another colour", &title, Rgba{0.2f, 0.8f, 0.7f, 0.75f}, Zoom{}, 10, 5, 1},
      {"another alpha", &title, Rgba{0.9f, 0.8f, 0.7f, 0.5f}, Zoom{}, 10, 5, 1},
      {"moved a little", &title, ink, Zoom{}, 10.25f, 5, 1},
      {"lower", &title, ink, Zoom{}, 10, 6, 1},
      {"zoomed", &title, ink, Zoom{1.04f, 80, 20}, 10, 5, 1},
      {"another text", &body, ink, Zoom{}, 10, 5, 1},
      {"partly off the canvas", &title, ink, Zoom{}, -30, -12, 1},
      {"partly off, again", &title, ink, Zoom{}, -30, -12, 1},
      {"the first once more", &title, ink, Zoom{}, 10, 5, 1},
  };
  // The context is kept across the scales too, so a fill made for one scale must not be reused at
  // the next.
  for (float scale : {1.0f, 1.5f, 2.0f}) {
    const auto width = static_cast<std::uint32_t>(260 * scale),
               height = static_cast<std::uint32_t>(50 * scale);
    for (const Call& call : calls) {
      Canvas reused = patterned_canvas(width, height, scale, call.seed);
      draw_text(text, reused, *call.shaped, call.colour, call.zoom, call.x, call.top);
      // A context of its own has nothing to reuse: every glyph is filled.
      const TextContext fresh = load_embedded_fonts();
      Canvas expected = patterned_canvas(width, height, scale, call.seed);
      draw_text(fresh, expected, *call.shaped, call.colour, call.zoom, call.x, call.top);
      // Confirms that the reference was really filled and is not itself a reused result.
      EXPECT_GT(fresh.glyph_cache->glyph_fills, 0u) << call.what;
      ASSERT_EQ(reused.pixels, expected.pixels) << call.what << " at scale " << scale;
    }
  }
}

TEST(DrawText, OnlyAnExactRepeatSkipsTheFills) {
  const TextContext text = load_embedded_fonts();
  const ShapedText shaped = shape_text(text, kFontSemiBold, "Установить", 14, -0.07f);
  const std::size_t glyphs = shaped.glyphs.size();
  const GlyphCache& cache = *text.glyph_cache;
  const auto draw = [&](Canvas& canvas, float x) { draw_text(text, canvas, shaped, kWhite, Zoom{}, x, 4); };

  Canvas canvas = patterned_canvas(200, 40, 1, 3);
  // A copy of the background without text, put back before a draw to give it the same pixels below
  // as the first one.
  const Canvas blank = canvas;
  draw(canvas, 8);
  EXPECT_EQ(cache.glyph_fills, glyphs);
  // A frame drawn anew over the same background: nothing is filled.
  canvas = blank;
  draw(canvas, 8);
  // The count has not moved: same text, place, colour and pixels below, so the stored result is
  // used.
  EXPECT_EQ(cache.glyph_fills, glyphs);
  // Over the text already there the pixels below differ: filled again, blending over it.
  const Canvas once = canvas;
  draw(canvas, 8);
  EXPECT_EQ(cache.glyph_fills, 2 * glyphs);
  EXPECT_NE(canvas.pixels, once.pixels);
  // Elsewhere: filled again.
  canvas = blank;
  draw(canvas, 9);
  EXPECT_EQ(cache.glyph_fills, 3 * glyphs);

  // A pixel changed under the text, even at the edge of its glyphs' reach, means a fresh fill.
  canvas = blank;
  // Flips the lowest bit of the three colours and leaves alpha alone, the smallest change a
  // comparison of the background could miss.
  canvas.at(12, 20) ^= 0x00010101;
  draw(canvas, 8);
  EXPECT_EQ(cache.glyph_fills, 4 * glyphs);

  // Records are kept for a bounded number of calls.
  for (int i = 0; i < 100; ++i) {
    canvas = blank;
    // Steps of 1/8 px, from 20 to 32.375, make 100 different positions, each a new record to keep.
    draw(canvas, 20.0f + static_cast<float>(i) / 8.0f);
  }
  EXPECT_LE(cache.fills.size(), GlyphCache::kTextFills);
}

TEST(DrawText, ScaleTwoDrawsTheSameTextAtTwiceTheResolution) {
  const TextContext text = load_embedded_fonts();
  const ShapedText shaped = shape_text(text, kFontBold, "Установить Kestrano", 24, -0.4f);
  Canvas one = Canvas::make(280, 40, 1);
  Canvas two = Canvas::make(560, 80, 2);
  // At scale 2 the position (3.25, 1.5) becomes device pixel (6.5, 3), so the two drawings meet
  // the pixel grid differently; the tolerances below allow for that.
  draw_text(text, one, shaped, kWhite, Zoom{}, 3.25f, 1.5f);
  draw_text(text, two, shaped, kWhite, Zoom{}, 3.25f, 1.5f);
  const Ink a = ink_of(one);
  const Ink b = ink_of(two);
  ASSERT_GE(a.right, 0);
  EXPECT_NEAR(b.left, 2 * a.left, 2);
  EXPECT_NEAR(b.top, 2 * a.top, 2);
  // The sides are inclusive, so the last pixel r covers 2r and 2r + 1 at twice the scale: 99
  // becomes 199. The left and top sides simply double.
  EXPECT_NEAR(b.right, 2 * a.right + 1, 2);
  EXPECT_NEAR(b.bottom, 2 * a.bottom + 1, 2);
  // Twice the resolution both ways gives four times the covered pixels, here within 1 percent.
  EXPECT_NEAR(b.total / a.total, 4.0, 0.04);
  // The advance width is the measured one, in logical pixels.
  EXPECT_NEAR(a.right - a.left + 1, shaped.width, 4);
}

TEST(DrawText, ZoomScalesAboutALogicalCentre) {
  const TextContext text = load_embedded_fonts();
  const ShapedText shaped = shape_text(text, kFontSemiBold, "Готово", 14, -0.07f);
  const float scale = 2;
  const auto draw = [&](Zoom zoom) {
    Canvas canvas = Canvas::make(200, 80, scale);
    draw_text(text, canvas, shaped, kWhite, zoom, 30, 10);
    return canvas;
  };
  const Canvas plain = draw(Zoom{});
  // With a factor of 1 the centre must not matter, down to the last byte.
  EXPECT_EQ(draw(Zoom{1, 61.5f, 20}).pixels, plain.pixels);

  const float cx = 40, cy = 20;  // logical; device (80, 40)
  const Ink before = ink_of(plain);
  const Ink after = ink_of(draw(Zoom{1.1f, cx, cy}));
  // Distances from the centre grow by a tenth: with the centre at 80, an edge at 100 moves to 102.
  const auto zoomed = [&](double edge, double centre) { return centre + 1.1 * (edge - centre); };
  EXPECT_NEAR(after.left, zoomed(before.left, cx * scale), 1.5);
  EXPECT_NEAR(after.top, zoomed(before.top, cy * scale), 1.5);
  // Adding 1 turns the last inked pixel into the edge on its far side, which is what the zoom
  // moves.
  EXPECT_NEAR(after.right + 1, zoomed(before.right + 1, cx * scale), 1.5);
  EXPECT_NEAR(after.bottom + 1, zoomed(before.bottom + 1, cy * scale), 1.5);
  // Area grows with the square of the factor: 1.1 x 1.1 = 1.21.
  EXPECT_NEAR(after.total / before.total, 1.21, 0.03);
}

}  // namespace
}  // namespace kestrano
