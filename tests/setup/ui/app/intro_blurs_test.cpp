#include "setup/ui/app/intro_blurs.hpp"

#include <gtest/gtest.h>

#include <random>

namespace kestrano {
namespace {

Image random_layer(std::uint32_t width, std::uint32_t height) {
  std::mt19937 random(5);
  Image image = Image::make(width, height);
  for (Pixel& p : image.pixels) {
    const auto a = static_cast<std::uint8_t>(random() % 3 == 0 ? 0 : random() % 256);
    p = make_pixel(static_cast<std::uint8_t>(random() % (a + 1u)),
                   static_cast<std::uint8_t>(random() % (a + 1u)),
                   static_cast<std::uint8_t>(random() % (a + 1u)), a);
  }
  return image;
}

Image plain_blur(Image image, std::uint64_t k) {
  box_blur(image, k, BlurVectors::Plain);
  return image;
}

bool equal_within(const Image& got, const Image& want, const PixelRect& rect) {
  if (got.width != want.width || got.height != want.height) return false;
  for (std::uint32_t y = rect.y0; y < rect.y1; ++y)
    for (std::uint32_t x = rect.x0; x < rect.x1; ++x)
      if (got.at(x, y) != want.at(x, y)) return false;
  return true;
}

// The card's copies made ahead step by step (buffers first where allowed, bands after) and the
// ones made when asked for have the plain blur's bytes within the reach, radius after radius as
// the intro asks for them, the half-size ones first.
TEST(IntroBlurs, CopiesMadeAheadOrOnDemandEqualThePlainBlur) {
  const Image card = random_layer(90, 70);
  const Image half = halved_copy(card);
  const IntroReach reach{PixelRect{3, 0, 88, 61}, PixelRect{1, 0, 45, 31}};
  for (const int ahead_steps : {0, 4, 100}) {
    IntroBlurs blurs;
    blurs.start(1, 2.0f);
    for (int step = 0;
         step < ahead_steps && blurs.make_ahead(card, reach, step % 2 == 0) != IntroBlurs::Step::none;
         ++step) {
    }
    for (const float radius : {24.0f, 13.0f, 6.0f}) {
      const BlurredImage& got = blurs.copy(IntroLayer::card, card, radius, reach);
      EXPECT_EQ(got.scale, 2.0f);
      EXPECT_TRUE(equal_within(got, plain_blur(half, blur_step(radius).k), reach.half))
          << ahead_steps << " steps, radius " << radius;
    }
    for (std::uint64_t k = IntroBlurs::kLargestFullSize; k >= 1; --k) {
      const BlurredImage& got = blurs.copy(IntroLayer::card, card, static_cast<float>(k) - 0.2f, reach);
      EXPECT_EQ(got.scale, 1.0f);
      EXPECT_TRUE(equal_within(got, plain_blur(card, k), reach.full)) << ahead_steps << " steps, k " << k;
    }
  }
}

// Made ahead to the end, the six full-size copies are all held; asking for a smaller radius lets
// the larger ones go, a new intro starts empty, and clear leaves nothing.
TEST(IntroBlurs, HoldsOnlyWhatTheRestOfTheIntroNeeds) {
  const Image card = random_layer(90, 70);
  const IntroReach reach{PixelRect{0, 0, 90, 70}, PixelRect{0, 0, 45, 35}};
  const std::size_t one = card.pixels.size() * sizeof(Pixel);
  IntroBlurs blurs;
  blurs.start(1, 1.0f);
  int steps = 0;
  while (blurs.make_ahead(card, reach, true) != IntroBlurs::Step::none) ++steps;
  // The halved card, then a buffer and the bands of each full-size copy.
  EXPECT_EQ(steps, 1 + static_cast<int>(IntroBlurs::kLargestFullSize * (1 + IntroBlurs::kBands)));
  EXPECT_GE(blurs.bytes(), IntroBlurs::kLargestFullSize * one);
  // Radius 2: the copies of radii 2 and 1 stay, with the working memory of a band.
  (void)blurs.copy(IntroLayer::card, card, 2.0f, reach);
  EXPECT_LT(blurs.bytes(), 4 * one);
  blurs.start(1, 1.0f);  // the same intro keeps them
  EXPECT_GE(blurs.bytes(), 2 * one);
  blurs.start(2, 1.0f);
  EXPECT_EQ(blurs.bytes(), 0u);
  (void)blurs.copy(IntroLayer::card, card, 8.0f, reach);
  blurs.clear();
  EXPECT_EQ(blurs.bytes(), 0u);
}

}  // namespace
}  // namespace kestrano
