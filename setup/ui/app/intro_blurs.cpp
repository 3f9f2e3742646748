#include "setup/ui/app/intro_blurs.hpp"

#include <algorithm>
#include <utility>

namespace kestrano {
namespace {

// Spare buffers kept for use again; more would only hold memory.
constexpr std::size_t kSpareBuffers = 2;

}  // namespace

void IntroBlurs::start(std::int64_t intro, float scale) {
  if (intro == intro_ && scale == scale_) return;
  clear();
  intro_ = intro;
  scale_ = scale;
}

void IntroBlurs::clear() {
  copies_.clear();
  halved_.clear();
  pending_.clear();
  spare_.clear();
  scratch_ = std::vector<Pixel>();
  card_full_asked_ = kLargestFullSize + 1;
  intro_ = 0;
  scale_ = 0.0f;
}

Image IntroBlurs::take_image(std::uint32_t width, std::uint32_t height) {
  const auto fits = [&](const Image& image) { return image.width == width && image.height == height; };
  if (auto it = std::find_if(spare_.begin(), spare_.end(), fits); it != spare_.end()) {
    Image image = std::move(*it);
    spare_.erase(it);
    return image;
  }
  return Image::make(width, height);
}

void IntroBlurs::give_back(Image&& image) {
  if (spare_.size() < kSpareBuffers) spare_.push_back(std::move(image));
}

const Image& IntroBlurs::halved(IntroLayer which, const Image& layer) {
  auto it = halved_.find(which);
  if (it == halved_.end()) it = halved_.emplace(which, halved_copy(layer)).first;
  return it->second;
}

void IntroBlurs::drop_beyond(const Key& key) {
  // Half-size copies follow one another, each in the buffer of the one before. Once full-size
  // copies are drawn, the ones still to come were made ahead: passed buffers are freed at once,
  // so that little is left to free when the intro ends.
  const bool reuse = key.halved || key.layer != IntroLayer::card;
  if (!reuse) spare_.clear();
  for (auto it = copies_.begin(); it != copies_.end();) {
    const Key& held = it->first;
    const bool passed = held.layer == key.layer &&
                        ((held.halved == key.halved && held.k > key.k) || (held.halved && !key.halved));
    if (passed) {
      if (reuse) give_back(std::move(it->second));
      it = copies_.erase(it);
    } else {
      ++it;
    }
  }
  if (!key.halved) halved_.erase(key.layer);
  if (!reuse) {
    for (auto it = pending_.begin(); it != pending_.end();)
      it = it->first > key.k ? pending_.erase(it) : std::next(it);
  }
}

void IntroBlurs::give_buffer(Pending& pending, const Image& card, const IntroReach& reach) {
  pending.image = BlurredImage{take_image(card.width, card.height), 1.0f};
  pending.next_row = reach.full.y0;
  pending.has_buffer = true;
}

bool IntroBlurs::advance(std::uint64_t k, const Image& card, const IntroReach& reach) {
  Pending& pending = pending_.at(k);
  if (!pending.has_buffer) give_buffer(pending, card, reach);
  const PixelRect& full = reach.full;
  const std::uint32_t rows = full.y1 > full.y0 ? full.y1 - full.y0 : 0;
  const std::uint32_t band = std::max<std::uint32_t>((rows + kBands - 1) / kBands, 1);
  const std::uint32_t end = std::min(pending.next_row + band, full.y1);
  box_blur_within(card, k, PixelRect{full.x0, pending.next_row, full.x1, end}, pending.image, scratch_);
  pending.next_row = end;
  if (end < full.y1) return false;
  copies_.emplace(Key{IntroLayer::card, false, k}, std::move(pending.image));
  pending_.erase(k);
  return true;
}

const BlurredImage& IntroBlurs::copy(IntroLayer which, const Image& layer, float radius,
                                     const IntroReach& reach) {
  const BlurStep step = blur_step(radius);
  const Key key{which, step.halved, step.k};
  drop_beyond(key);
  if (which == IntroLayer::card && !step.halved) {
    card_full_asked_ = std::min(card_full_asked_, step.k);
    if (pending_.contains(step.k)) {
      while (!advance(step.k, layer, reach)) {
      }
    }
  }
  auto it = copies_.find(key);
  if (it == copies_.end()) {
    const Image& source = step.halved ? halved(which, layer) : layer;
    const PixelRect& needed = step.halved ? reach.half : reach.full;
    BlurredImage made{take_image(source.width, source.height), step.halved ? 2.0f : 1.0f};
    box_blur_within(source, step.k, needed, made, scratch_);
    it = copies_.emplace(key, std::move(made)).first;
  }
  return it->second;
}

IntroBlurs::Step IntroBlurs::make_ahead(const Image& card, const IntroReach& reach, bool buffer_allowed) {
  if (card_full_asked_ > kLargestFullSize && !halved_.contains(IntroLayer::card)) {
    halved(IntroLayer::card, card);
    return Step::halving;
  }
  std::optional<std::uint64_t> without_buffer;
  std::optional<std::uint64_t> with_buffer;
  for (std::uint64_t k = std::min(kLargestFullSize, card_full_asked_ - 1); k >= 1; --k) {
    if (copies_.contains(Key{IntroLayer::card, false, k})) continue;
    const auto it = pending_.try_emplace(k).first;
    if (it->second.has_buffer) {
      if (!with_buffer) with_buffer = k;
    } else if (!without_buffer) {
      without_buffer = k;
    }
  }
  if (without_buffer && (buffer_allowed || !with_buffer)) {
    give_buffer(pending_.at(*without_buffer), card, reach);
    return Step::buffer;
  }
  if (with_buffer) {
    advance(*with_buffer, card, reach);
    return Step::band;
  }
  return Step::none;
}

std::size_t IntroBlurs::bytes() const {
  std::size_t total = scratch_.capacity() * sizeof(Pixel);
  for (const auto& [key, copy] : copies_) total += copy.pixels.size() * sizeof(Pixel);
  for (const auto& [layer, image] : halved_) total += image.pixels.size() * sizeof(Pixel);
  for (const Image& image : spare_) total += image.pixels.size() * sizeof(Pixel);
  for (const auto& [k, pending] : pending_) total += pending.image.pixels.size() * sizeof(Pixel);
  return total;
}

}  // namespace kestrano
