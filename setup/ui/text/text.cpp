/*
 * Turns font bytes into faces, strings into placed glyphs, and placed glyphs into canvas pixels.
 * Loading vets the bytes and leaves the metrics in font units; shaping scales them to logical
 * pixels, and drawing scales again to device pixels with the zoom applied. Text must be drawn with
 * the context that shaped it, because glyph numbers have meaning only within one face. Drawing
 * first gathers outlines from the shared cache, then either copies back the pixels of an identical
 * earlier call or fills the glyphs through cairo and records the result.
 */
#include "setup/ui/text/text.hpp"

#include <cairo.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

#include "setup/ui/draw/cairo_handles.hpp"

namespace kestrano {

namespace {

// The cast is unchecked: these callbacks work only for walks whose draw data is an OutlineToPath,
// which is what outline_glyph passes.
OutlineToPath& sink(void* draw_data) { return *static_cast<OutlineToPath*>(draw_data); }

void on_move_to(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*) {
  sink(data).move_to(x, y);
}
void on_line_to(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*) {
  sink(data).line_to(x, y);
}
void on_quadratic_to(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x1, float y1, float x, float y,
                     void*) {
  sink(data).quad_to(x1, y1, x, y);
}
void on_cubic_to(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x1, float y1, float x2, float y2,
                 float x, float y, void*) {
  sink(data).curve_to(x1, y1, x2, y2, x, y);
}
void on_close_path(hb_draw_funcs_t*, void* data, hb_draw_state_t*, void*) { sink(data).close(); }

// Built on the first call and shared by every later walk. The callbacks carry no user data of
// their own; the receiver comes in with each walk.
hb_draw_funcs_t* outline_funcs() {
  static const HbDrawFuncs funcs = [] {
    HbDrawFuncs made(hb_draw_funcs_create());
    hb_draw_funcs_set_move_to_func(made.get(), on_move_to, nullptr, nullptr);
    hb_draw_funcs_set_line_to_func(made.get(), on_line_to, nullptr, nullptr);
    hb_draw_funcs_set_quadratic_to_func(made.get(), on_quadratic_to, nullptr, nullptr);
    hb_draw_funcs_set_cubic_to_func(made.get(), on_cubic_to, nullptr, nullptr);
    hb_draw_funcs_set_close_path_func(made.get(), on_close_path, nullptr, nullptr);
    // HarfBuzz ignores setters on an immutable object, so this has to follow all five of them.
    hb_draw_funcs_make_immutable(made.get());
    return made;
  }();
  return funcs.get();
}

// Reads big-endian, as font files store their numbers: 00 01 00 00 gives 65536. Nothing is
// bounds-checked here, so the caller must know that at + 4 bytes exist. Going through unsigned
// char keeps bytes from 0x80 up from being sign-extended.
std::uint32_t read_u32(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) { return std::uint32_t{static_cast<unsigned char>(bytes[at + i])}; };
  return (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
}

// The shaper takes any bytes and quietly degrades a damaged font to missing tables, so the table
// directory of face 0 is checked first: every table it lists lies inside the data.
bool tables_inside(std::string_view bytes) {
  constexpr std::uint32_t kCollection = 0x74746366;  // 'ttcf'
  std::size_t start = 0;
  // In a collection the offset of face 0 sits at bytes 12 to 15, hence the minimum of 16.
  // Otherwise the directory is expected at the very start.
  if (bytes.size() >= 16 && read_u32(bytes, 0) == kCollection) start = read_u32(bytes, 12);
  // The first comparison protects the second: with `start` past the end, the unsigned subtraction
  // would wrap to a huge size and pass.
  if (start > bytes.size() || bytes.size() - start < 12) return false;
  // The table count is the upper half of this word: 00 0C 00 80 gives 12.
  const std::size_t count = read_u32(bytes, start + 4) >> 16;
  // Dividing the space left avoids any overflow and proves that every 16-byte record read below
  // exists. Twelve tables need 12 + 192 = 204 bytes from `start`.
  if (count == 0 || (bytes.size() - start - 12) / 16 < count) return false;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t record = start + 12 + 16 * i;
    // Held in 64 bits so that the sum cannot wrap: offset 0xFFFFFFFF with length 2 would come to 1
    // in 32 bits and seem to fit. Offsets count from the start of the data, in a collection too.
    const std::uint64_t offset = read_u32(bytes, record + 8);
    const std::uint64_t length = read_u32(bytes, record + 12);
    if (offset + length > bytes.size()) return false;
  }
  return true;
}

// HarfBuzz answers a missing table with an empty blob, not with null, so the length decides.
bool has_table(hb_face_t* face, hb_tag_t tag) {
  HbBlob table(hb_face_reference_table(face, tag));
  return hb_blob_get_length(table.get()) > 0;
}

std::optional<FontFace> parse_font(std::string_view bytes) {
  // The blob's length is an unsigned int; larger input would be cut by the cast below.
  if (bytes.size() > UINT_MAX || !tables_inside(bytes)) return std::nullopt;
  // The blob only points at the caller's bytes. The face takes its own reference to it, so this
  // handle may go at the end of the function.
  HbBlob blob(hb_blob_create(bytes.data(), static_cast<unsigned>(bytes.size()), HB_MEMORY_MODE_READONLY,
                             nullptr, nullptr));
  if (hb_face_count(blob.get()) == 0) return std::nullopt;
  HbFace face(hb_face_create(blob.get(), 0));
  if (hb_face_get_glyph_count(face.get()) == 0) return std::nullopt;
  // Units per em, line metrics, advances and the character map come from these four. HarfBuzz
  // would put defaults in place of a missing one, and the text would come out wrong without any
  // error.
  for (hb_tag_t tag : {HB_TAG('h', 'e', 'a', 'd'), HB_TAG('h', 'h', 'e', 'a'), HB_TAG('h', 'm', 't', 'x'),
                       HB_TAG('c', 'm', 'a', 'p')}) {
    if (!has_table(face.get(), tag)) return std::nullopt;
  }
  // TrueType outlines need both tables, since loca says where each glyph lies in glyf; CFF stands
  // alone. A font with bitmaps only is refused.
  const bool outlines = (has_table(face.get(), HB_TAG('g', 'l', 'y', 'f')) &&
                         has_table(face.get(), HB_TAG('l', 'o', 'c', 'a'))) ||
                        has_table(face.get(), HB_TAG('C', 'F', 'F', ' '));
  if (!outlines) return std::nullopt;
  const unsigned units_per_em = hb_face_get_upem(face.get());
  if (units_per_em == 0) return std::nullopt;

  // A fresh font object is scaled to the face's units per em, so every figure is in font units.
  HbFont font(hb_font_create(face.get()));
  hb_font_extents_t extents{};
  hb_font_get_h_extents(font.get(), &extents);
  return FontFace{std::move(face), std::move(font), units_per_em, extents.ascender, extents.descender};
}

// NaN fails both comparisons and so counts as out of range.
bool is_unit(float channel) { return channel >= 0.0f && channel <= 1.0f; }

// Gives none for a glyph without contours, such as a space. The caller stores that answer too, so
// a blank glyph is walked once only.
std::optional<GlyphPath> outline_glyph(const FontFace& face, std::uint16_t glyph_id) {
  OutlineToPath path;
  hb_font_get_glyph_shape(face.font.get(), glyph_id, outline_funcs(), &path);
  return std::move(path).finish();
}

// The device-space mapping of one glyph: (u, v) in font units goes to (x0 + k u, y0 - k v).
struct GlyphTransform {
  // Device pixels per font unit, zoom included. With k = 0.032, x0 = 10 and y0 = 40, the point
  // (500, 700) lands on (26, 17.6).
  double k;
  double x0;
  double y0;

  double x(const PathPoint& p) const { return x0 + k * p.x; }
  double y(const PathPoint& p) const { return y0 - k * p.y; }
};

// Device coordinates beyond this are far outside any canvas and would overflow the rasteriser's
// fixed-point numbers.
constexpr double kFarAway = 1.0e6;

// The device-space box of a glyph's points: the outline's curves stay inside it.
struct Bounds {
  // Starting inside out lets the first point set all four sides. A box that never got a point
  // stays inverted and fills_canvas turns it down.
  double min_x = std::numeric_limits<double>::infinity();
  double min_y = std::numeric_limits<double>::infinity();
  double max_x = -std::numeric_limits<double>::infinity();
  double max_y = -std::numeric_limits<double>::infinity();
};

Bounds glyph_bounds(const GlyphPath& path, const GlyphTransform& t) {
  Bounds b;
  for (const PathPoint& p : path.points) {
    b.min_x = std::min(b.min_x, t.x(p));
    b.max_x = std::max(b.max_x, t.x(p));
    b.min_y = std::min(b.min_y, t.y(p));
    b.max_y = std::max(b.max_y, t.y(p));
  }
  return b;
}

// Whether a glyph with these bounds is filled at all: some of it on the canvas, none of it far
// beyond.
bool fills_canvas(const Bounds& b, double width, double height) {
  // Stated as a negated "overlaps" so that a NaN side also means no. A box that merely touches an
  // edge, with max_x == 0 or min_x == width, is off the canvas.
  if (!(b.max_x > 0 && b.max_y > 0 && b.min_x < width && b.min_y < height)) return false;
  return !(b.min_x < -kFarAway || b.min_y < -kFarAway || b.max_x > kFarAway || b.max_y > kFarAway);
}

// Trusts GlyphPath's rule on points per verb: `next` is not checked against the end. All contours
// go into one path and are filled together, because the winding rule needs the inner contours
// beside the outer ones to leave the holes open.
void fill_glyph(cairo_t* cr, const GlyphPath& path, const GlyphTransform& t) {
  cairo_new_path(cr);
  std::size_t next = 0;
  double current_x = 0;
  double current_y = 0;
  double start_x = 0;
  double start_y = 0;
  for (PathVerb verb : path.verbs) {
    switch (verb) {
      case PathVerb::MoveTo: {
        const PathPoint& p = path.points[next++];
        current_x = start_x = t.x(p);
        current_y = start_y = t.y(p);
        cairo_move_to(cr, current_x, current_y);
        break;
      }
      case PathVerb::LineTo: {
        const PathPoint& p = path.points[next++];
        current_x = t.x(p);
        current_y = t.y(p);
        cairo_line_to(cr, current_x, current_y);
        break;
      }
      case PathVerb::QuadTo: {
        // The rasteriser has cubics only; this cubic traces the quadratic exactly.
        const double qx = t.x(path.points[next]);
        const double qy = t.y(path.points[next]);
        const double ex = t.x(path.points[next + 1]);
        const double ey = t.y(path.points[next + 1]);
        next += 2;
        // Each cubic control lies two thirds of the way from an end point to the quadratic's
        // control. From (0, 0) with control (3, 6) to (6, 0), they are (2, 4) and (4, 4). This is
        // why the loop tracks the current point itself.
        cairo_curve_to(cr, current_x + 2.0 / 3.0 * (qx - current_x), current_y + 2.0 / 3.0 * (qy - current_y),
                       ex + 2.0 / 3.0 * (qx - ex), ey + 2.0 / 3.0 * (qy - ey), ex, ey);
        current_x = ex;
        current_y = ey;
        break;
      }
      case PathVerb::CubicTo: {
        const PathPoint& a = path.points[next];
        const PathPoint& b = path.points[next + 1];
        const PathPoint& e = path.points[next + 2];
        next += 3;
        current_x = t.x(e);
        current_y = t.y(e);
        cairo_curve_to(cr, t.x(a), t.y(a), t.x(b), t.y(b), current_x, current_y);
        break;
      }
      case PathVerb::Close:
        cairo_close_path(cr);
        // Follows cairo, whose current point after a close is the contour's start.
        current_x = start_x;
        current_y = start_y;
        break;
    }
  }
  cairo_fill(cr);
}

// Wraps the canvas's own memory; null when the canvas is malformed or too large to wrap.
struct CanvasTarget {
  CairoSurfacePtr surface;
  CairoPtr cr;
};

std::optional<CanvasTarget> wrap_canvas(Canvas& canvas, Rgba fill) {
  // Cairo writes straight into the vector's memory, so a vector shorter than width times height
  // would be overrun. The product is taken in size_t to keep it from wrapping at 32 bits.
  if (canvas.pixels.size() != std::size_t{canvas.width} * canvas.height) return std::nullopt;
  CairoSurfacePtr surface = surface_for(canvas);
  if (!surface) return std::nullopt;
  CairoPtr cr(cairo_create(surface.get()));
  // cairo_create does not return null on failure but a context in an error state, so the status is
  // what tells.
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  cairo_set_operator(cr.get(), CAIRO_OPERATOR_OVER);
  cairo_set_fill_rule(cr.get(), CAIRO_FILL_RULE_WINDING);
  cairo_set_antialias(cr.get(), CAIRO_ANTIALIAS_DEFAULT);
  cairo_set_source_rgba(cr.get(), fill.r, fill.g, fill.b, fill.a);
  return CanvasTarget{std::move(surface), std::move(cr)};
}

// Text fills whose rectangle holds more pixels than this are not remembered.
constexpr std::size_t kLargestTextFill = std::size_t{1} << 20;

// Exact comparison on purpose: replayed pixels are right only for the very same numbers, and a NaN
// matches nothing.
bool same_zoom(const Zoom& a, const Zoom& b) {
  return a.scale == b.scale && a.centre_x == b.centre_x && a.centre_y == b.centre_y;
}

// Leaves out the pixels and last_used: draw_text compares the pixels separately, and remember
// replaces a record whose pixels differ. The glyph list, the costliest part, is compared last.
bool same_call(const TextFill& a, const TextFill& b) {
  return a.font == b.font && a.size == b.size && a.fill == b.fill && same_zoom(a.zoom, b.zoom) &&
         a.x == b.x && a.top == b.top && a.scale == b.scale && a.canvas_width == b.canvas_width &&
         a.canvas_height == b.canvas_height && a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1 &&
         a.glyphs == b.glyphs;
}

// Packs the rectangle without gaps, so row y starts at (y - y0) * (x1 - x0). For x 10 to 14 and y
// 5 to 8 that is 12 pixels, with row 6 at index 4. The rectangle must lie within the canvas.
std::vector<Pixel> read_region(const Canvas& canvas, const TextFill& r) {
  std::vector<Pixel> pixels;
  pixels.reserve(std::size_t{r.x1 - r.x0} * (r.y1 - r.y0));
  for (std::uint32_t y = r.y0; y < r.y1; ++y) {
    const Pixel* row = canvas.pixels.data() + std::size_t{y} * canvas.width;
    pixels.insert(pixels.end(), row + r.x0, row + r.x1);
  }
  return pixels;
}

// `pixels` must have been read with this same rectangle, as its size is not checked. Stops at the
// first row that differs.
bool region_equals(const Canvas& canvas, const TextFill& r, const std::vector<Pixel>& pixels) {
  const std::size_t width = r.x1 - r.x0;
  for (std::uint32_t y = r.y0; y < r.y1; ++y) {
    const Pixel* row = canvas.pixels.data() + std::size_t{y} * canvas.width + r.x0;
    if (std::memcmp(row, pixels.data() + (y - r.y0) * width, width * sizeof(Pixel)) != 0) return false;
  }
  return true;
}

void copy_region(const std::vector<Pixel>& pixels, const TextFill& r, Canvas& canvas) {
  const std::size_t width = r.x1 - r.x0;
  for (std::uint32_t y = r.y0; y < r.y1; ++y) {
    Pixel* row = canvas.pixels.data() + std::size_t{y} * canvas.width + r.x0;
    std::memcpy(row, pixels.data() + (y - r.y0) * width, width * sizeof(Pixel));
  }
}

// Records stand in no particular order; last_used alone tells their age. The call is moved in,
// which spares copying its two pixel blocks. The cache's mutex must be held.
void remember(GlyphCache& cache, TextFill call) {
  // The same call onto other pixels replaces its older record.
  for (TextFill& earlier : cache.fills) {
    if (same_call(earlier, call)) {
      earlier = std::move(call);
      return;
    }
  }
  if (cache.fills.size() < GlyphCache::kTextFills) {
    cache.fills.push_back(std::move(call));
    return;
  }
  auto oldest =
      std::min_element(cache.fills.begin(), cache.fills.end(),
                       [](const TextFill& a, const TextFill& b) { return a.last_used < b.last_used; });
  *oldest = std::move(call);
}

}  // namespace

TextContext TextContext::from_font_files(std::span<const std::string_view> files) {
  TextContext context;
  for (std::string_view file : files) {
    if (std::optional<FontFace> face = parse_font(file)) context.fonts.push_back(std::move(*face));
  }
  return context;
}

// The pointer leads into `fonts` and is good only until that vector changes.
const FontFace* TextContext::face(std::uint8_t font) const {
  if (font < fonts.size()) return &fonts[font];
  if (!fonts.empty()) return &fonts[0];
  return nullptr;
}

ShapedText shape_text(const TextContext& text, std::uint8_t font, std::string_view utf8, float size,
                      float letter_spacing) {
  ShapedText shaped{{}, size, 0.0f, font};
  const FontFace* face = text.face(font);
  if (face == nullptr) return shaped;
  // Logical pixels per font unit: size 16 at 1000 units per em gives 0.016, so an advance of 500
  // is 8 pixels.
  const float k = size / static_cast<float>(face->units_per_em);

  HbBuffer buffer(hb_buffer_create());
  // HarfBuzz takes an int, so text beyond INT_MAX bytes is cut there. An empty view may hold a
  // null pointer, which the literal below replaces.
  const int length = static_cast<int>(std::min<std::size_t>(utf8.size(), INT_MAX));
  hb_buffer_add_utf8(buffer.get(), length > 0 ? utf8.data() : "", length, 0, length);
  // Reads the buffer's text, so it must follow the add; hb_shape in turn needs the direction it
  // sets.
  hb_buffer_guess_segment_properties(buffer.get());
  hb_shape(face->font.get(), buffer.get(), nullptr, 0);

  unsigned count = 0;
  const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer.get(), &count);
  const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer.get(), nullptr);
  if (infos == nullptr || positions == nullptr) count = 0;
  shaped.glyphs.reserve(count);
  float pen = 0.0f;
  for (unsigned i = 0; i < count; ++i) {
    // After shaping this field holds a glyph number, no longer a character.
    const hb_codepoint_t id = infos[i].codepoint;
    shaped.glyphs.push_back(PlacedGlyph{
        pen + static_cast<float>(positions[i].x_offset) * k,
        id <= 0xFFFF ? static_cast<std::uint16_t>(id) : std::uint16_t{0},
        static_cast<float>(positions[i].y_offset) * k,
    });
    // The offsets shift one glyph only, while the advance moves the pen. At k = 0.016 with spacing
    // 1, advances of 500 and 600 place glyphs at 0 and 9 and leave the pen at 19.6, for a width of
    // 18.6.
    pen += static_cast<float>(positions[i].x_advance) * k + letter_spacing;
  }
  // Without the guard, empty text would get a width of minus the spacing.
  if (count > 0) shaped.width = pen - letter_spacing;
  return shaped;
}

float text_height(const TextContext& text, std::uint8_t font, float size) {
  const FontFace* face = text.face(font);
  if (face == nullptr) return size;
  // The descender is negative, so subtracting adds it: 950 and -250 at 1000 units per em and size
  // 20 give 24.
  return static_cast<float>(face->ascender - face->descender) * size / static_cast<float>(face->units_per_em);
}

void draw_text(const TextContext& text, Canvas& canvas, const ShapedText& shaped, Rgba colour, Zoom zoom,
               float x, float top) {
  // Written so that a NaN alpha draws nothing as well.
  if (!(colour.a > 0.0f) || shaped.glyphs.empty()) return;
  // Repeats the fallback shape_text made for this index, so the glyph numbers meet the face they
  // came from.
  const FontFace* face = text.face(shaped.font);
  if (face == nullptr || text.glyph_cache == nullptr) return;

  const float k = shaped.size / static_cast<float>(face->units_per_em);
  const float s = canvas.scale;
  const float baseline = top + static_cast<float>(face->ascender) * k;
  const bool valid = is_unit(colour.r) && is_unit(colour.g) && is_unit(colour.b);
  // One bad channel swaps the whole colour for a default Rgba, alpha included; an alpha above 1 is
  // merely capped.
  const Rgba fill = valid ? Rgba{colour.r, colour.g, colour.b, std::min(colour.a, 1.0f)} : Rgba{};

  const double z = zoom.scale;
  const double centre_x = static_cast<double>(s) * zoom.centre_x;
  const double centre_y = static_cast<double>(s) * zoom.centre_y;

  GlyphCache& cache = *text.glyph_cache;
  std::lock_guard lock(cache.mutex);
  // Every glyph's outline, the transform that places it and whether it is filled.
  struct Placed {
    // Points into cache.entries. That stays valid while later glyphs are added, because
    // unordered_map does not move its elements when it rehashes and no entry is removed.
    const GlyphPath* path;
    GlyphTransform transform;
  };
  std::vector<Placed> placed;
  placed.reserve(shaped.glyphs.size());
  // The device pixels the fills can touch: the glyphs' boxes grown by two pixels.
  Bounds touched;
  for (const PlacedGlyph& glyph : shaped.glyphs) {
    const GlyphKey key{shaped.font, glyph.glyph_id};
    auto entry = cache.entries.find(key);
    if (entry == cache.entries.end()) {
      ++cache.outline_walks;
      entry = cache.entries.emplace(key, outline_glyph(*face, glyph.glyph_id)).first;
    }
    if (!entry->second) continue;

    // The zoom about its centre, applied after placing the glyph on its pen position.
    const double device_x = static_cast<double>(s) * (x + glyph.x);
    const double device_y = static_cast<double>(s) * (baseline - glyph.y);
    // At scale 2, a zoom of 1.5 about logical x 100 has its centre at device 200, so a glyph at
    // device 240 goes to 200 + 1.5 * 40 = 260.
    const GlyphTransform transform{z * k * s, centre_x + z * (device_x - centre_x),
                                   centre_y + z * (device_y - centre_y)};
    if (!std::isfinite(transform.k) || !std::isfinite(transform.x0) || !std::isfinite(transform.y0)) {
      continue;
    }
    const Bounds b = glyph_bounds(*entry->second, transform);
    if (!fills_canvas(b, canvas.width, canvas.height)) continue;
    touched.min_x = std::min(touched.min_x, b.min_x);
    touched.min_y = std::min(touched.min_y, b.min_y);
    touched.max_x = std::max(touched.max_x, b.max_x);
    touched.max_y = std::max(touched.max_y, b.max_y);
    placed.push_back(Placed{&*entry->second, transform});
  }
  // A transparent fill changes no pixel.
  if (placed.empty() || !(fill.a > 0.0f)) return;

  // Clamps before converting, since a cast of a negative or too large double to an unsigned
  // integer is undefined.
  const auto clamp_to = [](double v, std::uint32_t size) {
    return static_cast<std::uint32_t>(std::clamp(v, 0.0, static_cast<double>(size)));
  };
  // Filled by position, so the order must follow TextFill's members. The right and bottom sides
  // are exclusive, hence 3 there for a margin of 2: a box from 10.4 to 20.2 covers pixels 8 to 23.
  TextFill call{shaped.font,
                shaped.size,
                shaped.glyphs,
                fill,
                zoom,
                x,
                top,
                s,
                canvas.width,
                canvas.height,
                clamp_to(std::floor(touched.min_x) - 2.0, canvas.width),
                clamp_to(std::floor(touched.min_y) - 2.0, canvas.height),
                clamp_to(std::ceil(touched.max_x) + 3.0, canvas.width),
                clamp_to(std::ceil(touched.max_y) + 3.0, canvas.height),
                {},
                {},
                ++cache.fill_clock};
  const bool well_formed = canvas.pixels.size() == std::size_t{canvas.width} * canvas.height;
  const std::size_t area = std::size_t{call.x1 - call.x0} * (call.y1 - call.y0);
  // Reading the region relies on a well-formed canvas. Without a memo the glyphs are still filled,
  // only not recorded.
  const bool memo = well_formed && area > 0 && area <= kLargestTextFill;

  if (memo) {
    for (TextFill& earlier : cache.fills) {
      // The fills blend with what lies beneath, so `after` holds only if the canvas now shows
      // `before`. On another background the search goes on and the glyphs are filled anew.
      if (!same_call(earlier, call) || !region_equals(canvas, earlier, earlier.before)) continue;
      copy_region(earlier.after, earlier, canvas);
      // Counts as a use, so texts that keep being redrawn are not the ones given up.
      earlier.last_used = call.last_used;
      return;
    }
    // Has to be read before the first fill changes the canvas.
    call.before = read_region(canvas, call);
  }

  const std::optional<CanvasTarget> target = wrap_canvas(canvas, fill);
  if (!target) return;
  for (const Placed& glyph : placed) {
    fill_glyph(target->cr.get(), *glyph.path, glyph.transform);
    ++cache.glyph_fills;
  }
  // Cairo may hold back drawing until a flush; the pixels must be in memory before they are read
  // below.
  cairo_surface_flush(target->surface.get());

  if (memo) {
    call.after = read_region(canvas, call);
    remember(cache, std::move(call));
  }
}

}  // namespace kestrano
