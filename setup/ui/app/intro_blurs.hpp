#pragma once
// The blurred copies of the header and card layers that one intro draws. A copy depends only on
// its layer, its box radius and whether the layer was halved first, so each one is made once per
// intro and drawn by every frame that asks for it, with the bytes blurred_copy would give within
// what the intro's frames can sample. The card's full-size copies, the costliest, are made ahead a
// band of rows at a time in the frames before the card is drawn at full size; the pixel buffers of
// copies that are no longer needed are used again. Frame rendering keeps all of it only while
// the intro plays.
//
// Thread: UI thread only.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "setup/ui/draw/blur.hpp"
#include "setup/ui/draw/canvas.hpp"

namespace kestrano {

enum class IntroLayer : std::uint8_t { header, card };

// The pixels of a layer's copies that the intro's frames can sample: of a full-size copy and of a
// half-size one, each in its own pixels.
struct IntroReach {
  PixelRect full;
  PixelRect half;
};

class IntroBlurs {
 public:
  // The full-size card copies made ahead: box radii 1 to this, the ones below the halving.
  static constexpr std::uint64_t kLargestFullSize = 6;
  // Bands of rows a full-size card copy is made in.
  static constexpr std::uint32_t kBands = 3;

  // Keeps the copies when they belong to this intro (its start, in clock ticks) and this layer
  // scale, and drops them otherwise.
  void start(std::int64_t intro, float scale);
  // Drops every copy and buffer.
  void clear();

  // blurred_copy(layer, radius) for a radius of 0.5 or more, exact within `reach` (elsewhere
  // unspecified). Since the intro's radii only shrink, copies of larger radii of the same kind are
  // dropped, and the half-size ones when a full-size one is asked for. The reference stays valid
  // until the next call.
  const BlurredImage& copy(IntroLayer which, const Image& layer, float radius, const IntroReach& reach);

  // Does one step of the card's work ahead: the halved card, the buffer of a full-size copy (the
  // costly first touch of its memory, only when `buffer_allowed`, unless nothing else is left),
  // or one band of the full-size copy with the largest radius that has its buffer.
  enum class Step : std::uint8_t { none, halving, buffer, band };
  Step make_ahead(const Image& card, const IntroReach& reach, bool buffer_allowed);

  // The bytes of pixels held, buffers kept for use again included.
  std::size_t bytes() const;

 private:
  struct Key {
    IntroLayer layer;
    bool halved;
    std::uint64_t k;
    auto operator<=>(const Key&) const = default;
  };
  // A full-size card copy being made ahead: rows before next_row are done, once it has its buffer.
  struct Pending {
    BlurredImage image;
    std::uint32_t next_row = 0;
    bool has_buffer = false;
  };
  void give_buffer(Pending& pending, const Image& card, const IntroReach& reach);
  const Image& halved(IntroLayer which, const Image& layer);
  void drop_beyond(const Key& key);
  Image take_image(std::uint32_t width, std::uint32_t height);
  void give_back(Image&& image);
  // Blurs the next band of the copy made ahead for k; true when that finished it.
  bool advance(std::uint64_t k, const Image& card, const IntroReach& reach);

  std::int64_t intro_ = 0;
  float scale_ = 0.0f;
  std::map<Key, BlurredImage> copies_;
  std::map<IntroLayer, Image> halved_;
  std::map<std::uint64_t, Pending> pending_;  // by box radius
  std::vector<Image> spare_;
  std::vector<Pixel> scratch_;
  // The smallest full-size card radius asked for so far: larger ones are not needed again.
  std::uint64_t card_full_asked_ = kLargestFullSize + 1;
};

}  // namespace kestrano
