#pragma once
// The static parts of the window, rendered once per window scale: the page background with the
// header, the divider and the shaded card (BackgroundLayers), and the faces of the buttons with
// their soft shadows, edge and hover outline (ButtonFaceCache). Frame rendering composes them;
// nothing here is drawn per frame.
//
// Thread: UI thread only. Units: logical pixels of the 600 x 470 window unless device pixels are
// named; `scale` is device pixels per logical pixel.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>

#include "setup/ui/app/intro_blurs.hpp"
#include "setup/ui/app/palette.hpp"
#include "setup/ui/app/screens.hpp"
#include "setup/ui/draw/canvas.hpp"
#include "setup/ui/draw/shadow.hpp"
#include "setup/ui/text/text.hpp"

namespace kestrano {

struct App;

// An image with its device-pixel position on the page.
struct PlacedLayer {
  Image image;
  float x = 0.0f;
  float y = 0.0f;
};

struct BackgroundLayers {
  // The whole page as the canvas shows it after the intro: round(600 s) x round(470 s). None until
  // first built.
  std::optional<Image> background;
  std::optional<PlacedLayer> header;  // only the product name
  std::optional<PlacedLayer> card;    // only the card with its effects and shadows
  float scale = 0.0f;                 // what the layers were made for
  float divider_y = 0.0f;             // logical
  // The header's and the card's blurred copies while an intro plays (frame rendering's).
  IntroBlurs intro_blurs;
};

// Which face of a button: the resting one or the one with the hover outline.
enum class Hover : std::uint8_t { resting, hovered };

struct ButtonFaceKey {
  std::uint32_t width = 0;  // the button's width in device pixels, round(width * scale), saturating
  bool primary = false;
  bool hovered = false;
  bool operator==(const ButtonFaceKey&) const = default;
};

struct ButtonFaceKeyHash {
  std::size_t operator()(const ButtonFaceKey& key) const noexcept {
    return std::hash<std::uint64_t>{}((std::uint64_t{key.width} << 2) | (std::uint64_t{key.primary} << 1) |
                                      std::uint64_t{key.hovered});
  }
};

// Pre-rendered faces. Filled by ensure_button_faces, emptied only when the layers are rebuilt.
using ButtonFaceCache = std::unordered_map<ButtonFaceKey, Image, ButtonFaceKeyHash>;

// Face margins around the button (logical pixels): room for the soft shadows.
struct FaceMargins {
  float side = 0.0f;  // left and right
  float top = 0.0f;
  float bottom = 0.0f;
};
FaceMargins face_margins(Emphasis emphasis);

// One shadow of a face, with its premultiplied colour.
struct FaceShadow {
  ShadowSpec spec;
  std::array<float, 4> colour{};  // premultiplied r, g, b, a
};

// What a face is made of: its body and edge-band colours (straight) and up to three shadows,
// stacked first over second over third. A shadow of colour alpha 0 is absent.
struct FaceRecipe {
  Rgba body;
  Rgba edge;  // the 1-px band just inside the outline; alpha 0 for none
  std::array<FaceShadow, 3> shadows{};
};
FaceRecipe face_recipe(const Palette& palette, Emphasis emphasis, Hover hover);

// The face of a button of logical size w x h: a pixmap of ceil((w + 2 side) s) x
// ceil((h + top + bottom) s) with the button at (side, top) in logical pixels.
Image render_button_face(const Palette& palette, float w, float h, Emphasis emphasis, Hover hover,
                         float scale);

// The key of a face for a button of logical width w at `scale`.
ButtonFaceKey button_face_key(float w, float scale, Emphasis emphasis, Hover hover);

// The card layer's device origin and size at `scale`, and its premultiplied pixel at logical
// window point (px, py).
struct LayerBox {
  float x = 0.0f;
  float y = 0.0f;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
};
LayerBox card_layer_box(float scale);
Pixel card_pixel(const Palette& palette, float px, float py, float scale);

// Rebuilds every layer for `scale` and empties `faces`.
void rebuild_layers(BackgroundLayers& layers, ButtonFaceCache& faces, const TextContext& text,
                    const Palette& palette, float scale);

// Renders the faces still missing for the buttons of the current and the previous screen, at the
// app's scale and in its palette.
void ensure_button_faces(ButtonFaceCache& faces, const App& app);

}  // namespace kestrano
