// Whole frames drawn without a window. Every screen in both themes, both languages and three scales
// goes to <build>/frames/ as PNG files for a person to look at; a handful are compared with the
// references in tests/data/frames/ so that any change in the drawing shows. Setting
// KESTRANO_UPDATE_FRAME_REFERENCES=1 rewrites those references from the current drawing instead.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "setup/ui/app/texts.hpp"
#include "tests/setup/ui/app/frame_scenes.hpp"

namespace kestrano::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kOutput = fs::path(KESTRANO_BINARY_DIR) / "frames";
const fs::path kReferences = fs::path(KESTRANO_SOURCE_DIR) / "tests/data/frames";

constexpr Theme kThemes[] = {Theme::Dark, Theme::Light};
constexpr float kScales[] = {1.0f, 1.25f, 2.0f};

// The language is set once per process: English runs here, Russian in a child process.
template <class Body>
void in_language(const char* language, Body body) {
  if (std::string_view(language) == "en") {
    body();
    return;
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto child = [&] {
    if (!set_current_language(language)) std::exit(2);
    body();
    std::exit(::testing::Test::HasFailure() ? 1 : 0);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "") << "in " << language;
}

std::vector<Scene> all_scenes() {
  std::vector<Scene> scenes = every_screen();
  for (Scene& scene : intro_and_transition()) scenes.push_back(std::move(scene));
  return scenes;
}

TEST(FrameRenderingTest, EveryScreenGoesToPngInBothThemesLanguagesAndScales) {
  fs::create_directories(kOutput);
  for (const char* language : {"en", "ru"}) {
    in_language(language, [] {
      for (const Theme theme : kThemes) {
        for (const float scale : kScales) {
          FrameRig rig(theme, scale);
          for (const Scene& scene : all_scenes()) {
            const Canvas& frame = rig.render(scene);
            const std::string name = frame_file_name(scene, theme, scale);
            ASSERT_EQ(frame.width, static_cast<std::uint32_t>(std::lround(600.0 * scale))) << name;
            ASSERT_EQ(frame.height, static_cast<std::uint32_t>(std::lround(470.0 * scale))) << name;
            // Left of the card, below the title bar, only the page background shows.
            const Pixel corner = frame.at(static_cast<std::uint32_t>(4 * scale), static_cast<std::uint32_t>(60 * scale));
            EXPECT_EQ(corner & 0x00FFFFFFu, pack_colour(make_palette(theme).background)) << name;
            EXPECT_EQ(pixel_a(corner), 255) << name;
            EXPECT_TRUE(write_png(frame, (kOutput / name).string())) << name;
          }
        }
      }
    });
  }
}

struct Difference {
  std::size_t pixels = 0;  // with a channel off by more than the tolerance
  int largest = 0;
};

Difference compare(const Canvas& got, const Canvas& want, int tolerance) {
  Difference difference;
  for (std::size_t i = 0; i < got.pixels.size(); ++i) {
    const Pixel a = got.pixels[i];
    const Pixel b = want.pixels[i];
    int worst = 0;
    for (const int shift : {0, 8, 16, 24}) {
      worst = std::max(worst, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
    }
    difference.largest = std::max(difference.largest, worst);
    if (worst > tolerance) ++difference.pixels;
  }
  return difference;
}

struct Reference {
  const char* language;
  Theme theme;
  float scale;
  Scene scene;
};

// Few and small, yet between them they hold every element: header, card, option row, progress
// bar, both kinds of button face, hover, the intro and a transition, Russian text and a fractional
// scale.
std::vector<Reference> references() {
  const std::vector<Scene> screens = every_screen();
  const auto scene = [&](const std::string& name) {
    for (const Scene& s : screens) {
      if (s.name == name) return s;
    }
    for (const Scene& s : intro_and_transition()) {
      if (s.name == name) return s;
    }
    return Scene{};
  };
  return {
      {"en", Theme::Dark, 1.0f, scene("welcome")},
      {"en", Theme::Light, 1.25f, scene("welcome-hover")},
      {"ru", Theme::Light, 1.0f, scene("progress-downloading")},
      {"ru", Theme::Dark, 1.0f, scene("error-retry")},
      {"en", Theme::Dark, 1.0f, scene("intro-0.4")},
      {"en", Theme::Light, 1.0f, scene("transition-0.25")},
  };
}

TEST(FrameRenderingTest, MatchesTheReferenceImages) {
  const bool update = std::getenv("KESTRANO_UPDATE_FRAME_REFERENCES") != nullptr;
  for (const char* language : {"en", "ru"}) {
    in_language(language, [&] {
      for (const Reference& reference : references()) {
        if (std::string_view(reference.language) != language) continue;
        FrameRig rig(reference.theme, reference.scale);
        const Canvas& frame = rig.render(reference.scene);
        const fs::path path = kReferences / frame_file_name(reference.scene, reference.theme, reference.scale);
        if (update) {
          fs::create_directories(kReferences);
          EXPECT_TRUE(write_png(frame, path.string())) << path;
          continue;
        }
        const std::optional<Canvas> want = read_png(path.string());
        ASSERT_TRUE(want.has_value()) << "cannot read " << path;
        ASSERT_EQ(want->width, frame.width) << path;
        ASSERT_EQ(want->height, frame.height) << path;
        // Anti-aliasing may round a little differently; a changed drawing moves far more pixels.
        const Difference difference = compare(frame, *want, 6);
        EXPECT_LE(difference.pixels, frame.pixels.size() / 2000)
            << path << ": " << difference.pixels << " pixels differ, by up to " << difference.largest;
      }
    });
  }
}

}  // namespace
}  // namespace kestrano::testing
