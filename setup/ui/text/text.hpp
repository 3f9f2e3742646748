#pragma once
// Text in the built-in fonts: loading them, shaping a string into positioned glyphs, measuring a
// line and filling shaped text into a Canvas. Everything here runs on the UI thread and cannot
// fail: missing fonts give empty results, unknown font indexes fall back to font 0.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "setup/ui/draw/canvas.hpp"
#include "setup/ui/text/hb_handles.hpp"
#include "setup/ui/text/outline.hpp"

namespace kestrano {

// Indexes of the built-in fonts when all of them load.
enum FontIndex : std::uint8_t {
  kFontRegular = 0,
  kFontMedium = 1,
  kFontSemiBold = 2,
  kFontBold = 3,
  kFontExtraBold = 4,
};

// One parsed font, ready for shaping and outlining. Its font object works in font units.
struct FontFace {
  HbFace face;
  HbFont font;
  unsigned units_per_em = 1000;
  int ascender = 0;   // font units above the baseline
  int descender = 0;  // font units, negative below the baseline
};

struct PlacedGlyph {
  float x = 0;                 // logical pixels from the text's left edge
  std::uint16_t glyph_id = 0;  // 0 for glyph numbers that do not fit
  float y = 0;                 // logical pixels, upwards positive
  bool operator==(const PlacedGlyph&) const = default;
};

struct GlyphKey {
  std::uint8_t font = 0;  // the index the caller asked for, before any fallback
  std::uint16_t glyph_id = 0;
  bool operator==(const GlyphKey&) const = default;
};

struct GlyphKeyHash {
  std::size_t operator()(const GlyphKey& key) const {
    return std::hash<std::uint32_t>{}((std::uint32_t{key.font} << 16) | key.glyph_id);
  }
};

// One earlier draw_text call and what it did to the canvas: the device rectangle that holds every
// pixel its fills can touch, the pixels there before and after. Drawing the same text the same way
// onto the same pixels again gives the same bytes, so such a call copies `after` instead of
// filling the glyphs once more; a steady frame redraws its texts that way.
struct TextFill {
  // What the call was: everything the fills depend on.
  std::uint8_t font = 0;
  float size = 0;
  std::vector<PlacedGlyph> glyphs;
  Rgba fill;
  Zoom zoom;
  float x = 0;
  float top = 0;
  float scale = 0;
  std::uint32_t canvas_width = 0;
  std::uint32_t canvas_height = 0;
  // The rectangle [x0, x1) x [y0, y1) and its pixels, row by row.
  std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::vector<Pixel> before;
  std::vector<Pixel> after;
  std::uint64_t last_used = 0;
};

// Every glyph outlined so far, with its outline in font units or none when it has nothing to
// fill. Entries are never removed. Only draw_text changes it, holding `mutex` for the whole call.
struct GlyphCache {
  std::mutex mutex;
  std::unordered_map<GlyphKey, std::optional<GlyphPath>, GlyphKeyHash> entries;
  std::size_t outline_walks = 0;  // how often the font parser was asked for an outline
  // The latest text fills, the least recently used one given up first; at most kTextFills.
  static constexpr std::size_t kTextFills = 24;
  std::vector<TextFill> fills;
  std::uint64_t fill_clock = 0;
  std::size_t glyph_fills = 0;  // glyphs filled by the rasteriser, for tests and benchmarks
};

struct TextContext {
  std::vector<FontFace> fonts;  // the fonts that parsed, in the order given
  // Behind a pointer so that the context can move and a const context can still fill its cache.
  std::unique_ptr<GlyphCache> glyph_cache = std::make_unique<GlyphCache>();

  // Parses each file as face 0 of its bytes; a file that does not parse is left out and the ones
  // after it move down. The bytes are not copied: they must outlive the context.
  static TextContext from_font_files(std::span<const std::string_view> files);

  // The face used for `font`: that one when it is loaded, else font 0; null when none is loaded.
  const FontFace* face(std::uint8_t font) const;
};

// The built-in fonts, linked into the program, in index order.
std::span<const std::string_view> embedded_font_files();

// A context holding the built-in fonts, with an empty glyph cache.
TextContext load_embedded_fonts();

struct ShapedText {
  std::vector<PlacedGlyph> glyphs;  // visual order
  float size = 0;                   // pixels
  float width = 0;                  // logical pixels; the spacing after the last glyph not counted
  std::uint8_t font = 0;            // as requested
};

// Shapes the whole of `text` (UTF-8; broken sequences become replacement characters) in one run,
// with the direction, script and language guessed from the text. `letter_spacing` (pixels) is
// added after every glyph.
ShapedText shape_text(const TextContext& text, std::uint8_t font, std::string_view utf8, float size,
                      float letter_spacing);

// The height of a line box (ascender to descender) of `font` at `size`, in logical pixels; `size`
// itself when no font is loaded.
float text_height(const TextContext& text, std::uint8_t font, float size);

// Fills `shaped` into `canvas` with its left edge at `x` and the top of its line box at `top`
// (logical pixels), zoomed by `zoom` about its centre in logical pixels. Outlines are taken from
// the glyph cache, walked and stored on first use.
void draw_text(const TextContext& text, Canvas& canvas, const ShapedText& shaped, Rgba colour, Zoom zoom,
               float x, float top);

}  // namespace kestrano
