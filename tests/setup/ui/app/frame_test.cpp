#include "setup/ui/app/frame.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "setup/ui/app/app.hpp"
#include "setup/ui/app/screen_drawing.hpp"
#include "setup/ui/draw/blur.hpp"
#include "setup/ui/draw/primitives.hpp"
#include "setup/ui/text/text.hpp"
#include "tests/setup/ui/app/app_fixture.hpp"

namespace kestrano {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

std::chrono::nanoseconds seconds(double s) { return std::chrono::nanoseconds(std::llround(s * 1e9)); }

TEST(SpringEaseTest, CriticallyDampedStep) {
  const float w = 11.4239731f;  // a period of 0.55 s
  EXPECT_EQ(spring_ease(0.0f, w), 0.0f);
  EXPECT_EQ(spring_ease(-0.3f, w), 0.0f);
  // At t = 1 / w: 1 - 2 / e.
  EXPECT_NEAR(spring_ease(1.0f / w, w), 1.0f - 2.0f / std::exp(1.0f), 1e-6);
  // One period on: 1 - (1 + 2 pi) e^(-2 pi).
  EXPECT_NEAR(spring_ease(0.55f, w), 0.9864f, 1e-4);
  EXPECT_NEAR(spring_ease(10.0f, w), 1.0f, 1e-6);
  // It never overshoots.
  for (float t = 0.0f; t < 2.0f; t += 0.01f) EXPECT_LE(spring_ease(t, w), 1.0f);
}

TEST(ProgressTargetTest, BaseAndSpanByPhase) {
  const struct {
    std::uint8_t phase;
    std::uint64_t done, total;
    float target;
  } cases[] = {
      {0, 0, 0, 0.0f},
      {0, 1, 2, 0.015f},
      {1, 50, 100, 0.44f},
      {1, 0, 0, 0.03f},
      {1, 300, 100, 0.85f},
      {2, 1, 4, 0.87f},
      {3, 0, 0, 0.93f},
      {4, 1, 1, 1.0f},
      {5, 31, 100, 0.31f},
      {5, 0, 0, 0.0f},
      {7, 1, 2, 0.975f},
      {255, 0, 0, 0.95f},
      {1, UINT64_MAX, UINT64_MAX, 0.85f},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(progress_target(c.phase, c.done, c.total), c.target, 1e-6)
        << int(c.phase) << ": " << c.done << " of " << c.total;
  }
}

class FrameTest : public ::testing::Test {
 protected:
  FrameTest() : shown_(std::chrono::steady_clock::now()) {
    app_ = std::make_unique<App>(testing::make_test_app(SetupMode::Install, temp_.path(), shown_));
    app_->palette = make_palette(Theme::Dark);
    set_scale(1.0f);
  }

  void set_scale(float scale) {
    app_->scale = scale;
    app_->canvas = Canvas::make(static_cast<std::uint32_t>(std::lround(600.0 * scale)),
                                static_cast<std::uint32_t>(std::lround(470.0 * scale)), scale);
  }

  const Canvas& frame_at(double t) {
    draw_frame(*app_, layers_, faces_, shown_ + seconds(t));
    return app_->canvas;
  }

  // Replaces the cached page by one flat colour, to tell the cached page from an intro frame.
  void mark_background(Pixel marker) {
    std::fill(layers_.background->pixels.begin(), layers_.background->pixels.end(), marker);
  }

  TempDir temp_;
  Instant shown_;
  std::unique_ptr<App> app_;
  BackgroundLayers layers_;
  ButtonFaceCache faces_;
};

TEST_F(FrameTest, ProgressIsSmoothedTowardsItsTarget) {
  const auto progress = testing::record_job_at(*app_, JobPhase::Downloading);
  progress->done = 500;
  progress->total = 1000;
  app_->last_frame = shown_;
  smooth_progress(*app_, shown_ + 120ms);
  // One time constant covers 1 - 1/e of the way to 0.44.
  EXPECT_NEAR(app_->displayed_progress, 0.44f * (1.0f - std::exp(-1.0f)), 1e-5);
  EXPECT_EQ(app_->last_frame, shown_ + 120ms);

  // A clock reading before the last frame moves nothing.
  const float before = app_->displayed_progress;
  smooth_progress(*app_, shown_ + 50ms);
  EXPECT_EQ(app_->displayed_progress, before);

  // Without a job the value stays where the job's end put it.
  app_->job.reset();
  app_->displayed_progress = 1.0f;
  smooth_progress(*app_, shown_ + 5s);
  EXPECT_EQ(app_->displayed_progress, 1.0f);
}

TEST_F(FrameTest, TitleBarIconsSitOnDevicePixelCentres) {
  const struct {
    float scale, minimise_x, close_x, y;
  } cases[] = {
      {1.0f, 531.5f, 577.5f, 16.5f},
      {1.25f, 663.5f / 1.25f, 721.5f / 1.25f, 20.5f / 1.25f},
      {1.5f, 796.5f / 1.5f, 865.5f / 1.5f, 24.5f / 1.5f},
      {2.0f, 531.25f, 577.25f, 16.25f},
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(snap_to_pixel_centre(531.0f, c.scale), c.minimise_x) << c.scale;
    EXPECT_FLOAT_EQ(snap_to_pixel_centre(577.0f, c.scale), c.close_x) << c.scale;
    EXPECT_FLOAT_EQ(snap_to_pixel_centre(16.0f, c.scale), c.y) << c.scale;
  }
  // Drawn: the minimise line is one full device row at scale 1, the row of y 16.
  const Canvas& canvas = frame_at(2.0);
  EXPECT_EQ(canvas.at(531, 16), make_pixel(162, 162, 162, 255));
  EXPECT_EQ(canvas.at(531, 15), make_pixel(10, 10, 10, 255));
  EXPECT_EQ(canvas.at(531, 17), make_pixel(10, 10, 10, 255));
}

TEST_F(FrameTest, HoveredCloseButtonIsInverted) {
  app_->close_hover = tween_at_rest(1.0f, shown_);
  const Canvas& canvas = frame_at(2.0);
  EXPECT_EQ(canvas.at(556, 2), make_pixel(255, 255, 255, 255));  // the close fill
  EXPECT_EQ(canvas.at(577, 16), make_pixel(0, 0, 0, 255));       // the cross
  EXPECT_EQ(canvas.at(506, 2), make_pixel(10, 10, 10, 255));     // left of the buttons
}

TEST_F(FrameTest, IntroStartsFromItsStartingValues) {
  const IntroPose start = intro_pose(0.0f, 2.0f);
  EXPECT_EQ(start.header_blur, 32.0f);
  EXPECT_FLOAT_EQ(start.header_zoom, 1.06f);
  EXPECT_EQ(start.header_opacity, 0.0f);
  EXPECT_FLOAT_EQ(start.divider_half_length, 0.075f);
  EXPECT_EQ(start.divider_opacity, 0.0f);
  EXPECT_EQ(start.card_offset, 80.0f);
  EXPECT_EQ(start.card_blur, 48.0f);
  EXPECT_FLOAT_EQ(start.card_zoom, 0.965f);
  EXPECT_EQ(start.card_opacity, 0.0f);
  EXPECT_EQ(start.reveal, (Reveal{0, 0, 0, 0}));

  // Each element waits for its own start: at 0.11 s the header moves, the divider does not yet,
  // the card just has; the body's reveal factors start one after another from 0.30 s.
  const IntroPose early = intro_pose(0.11f, 1.0f);
  EXPECT_GT(early.header_opacity, 0.0f);
  EXPECT_FLOAT_EQ(early.divider_half_length, 0.075f);
  EXPECT_GT(early.card_opacity, 0.0f);
  const IntroPose body = intro_pose(0.36f, 1.0f);
  EXPECT_GT(body.reveal.title, body.reveal.body);
  EXPECT_GT(body.reveal.body, 0.0f);
  EXPECT_EQ(body.reveal.option, 0.0f);
  EXPECT_EQ(body.reveal.buttons, 0.0f);
  EXPECT_NEAR(intro_pose(0.30f + 0.1f, 1.0f).reveal.title, spring_ease(0.1f, 12.566371f), 1e-6);
}

// blurred_copy straight from its recipe: the whole layer, made anew. The passes are the 128-bit
// ones, which the blur tests hold to the plain bytes; frames use the widest the processor has.
BlurredImage plain_blurred_copy(const Image& layer, float radius) {
  const BlurStep step = blur_step(radius);
  BlurredImage copy{step.halved ? halved_copy(layer) : layer, step.halved ? 2.0f : 1.0f};
  box_blur(copy, step.k, BlurVectors::Sse2);
  return copy;
}

void draw_plain_layer(Canvas& canvas, const PlacedLayer& layer, float radius, float offset, const Zoom& zoom,
                      float opacity) {
  if (!(opacity > 0.0f)) return;
  const BlurredImage copy = plain_blurred_copy(layer.image, radius);
  draw_image(canvas, copy, zoom, layer.x, layer.y + offset, copy.scale, opacity);
}

// An intro frame by the recipe, every blurred copy made for it alone.
void draw_plain_intro_frame(const App& app, const BackgroundLayers& layers, const ButtonFaceCache& faces,
                            Canvas& canvas, float t, Instant now) {
  const float s = app.scale;
  const Rgba& bg = app.palette.background;
  const auto byte = [](float v) { return to_byte(v * 255.0f + 0.5f); };
  std::fill(canvas.pixels.begin(), canvas.pixels.end(),
            make_pixel(byte(bg.r * bg.a), byte(bg.g * bg.a), byte(bg.b * bg.a), byte(bg.a)));
  const IntroPose pose = intro_pose(t, s);
  const float header_height = text_height(app.text, kFontExtraBold, 30.0f);
  draw_plain_layer(canvas, *layers.header, pose.header_blur, 0.0f,
                   Zoom{pose.header_zoom, 300.0f * s, (44.0f + header_height / 2.0f) * s},
                   pose.header_opacity);
  draw_divider(canvas, app.palette.foreground, layers.divider_y, pose.divider_half_length,
               pose.divider_opacity);
  draw_plain_layer(canvas, *layers.card, pose.card_blur, pose.card_offset,
                   Zoom{pose.card_zoom, 300.0f * s, 276.0f * s + pose.card_offset}, pose.card_opacity);
  draw_screen(app, faces, canvas, app.screen, pose.reveal, now, 1.0f, 0.0f);
  draw_title_bar(app, canvas, now);
}

// The intro as the window draws it, frame after frame (blurred copies kept between frames and
// made ahead, blurred only where they can reach the canvas, with the fastest vectors), has the
// pixels of the recipe in every frame, at whole and fractional scales, in both themes; a second
// intro after it too (at scale 1), and the copies are gone once the intro is over.
TEST_F(FrameTest, EveryIntroFrameEqualsThePlainRecipe) {
  const struct {
    float scale;
    Theme theme;
    int intros;
  } cases[] = {{1.0f, Theme::Dark, 2}, {1.25f, Theme::Light, 1}, {2.0f, Theme::Dark, 1}};
  for (const auto& c : cases) {
    app_->palette = make_palette(c.theme);
    set_scale(c.scale);
    Canvas plain = app_->canvas;
    std::size_t held = 0;
    for (int intro = 0; intro < c.intros; ++intro) {
      app_->started_at = shown_ + seconds(5.0 * intro);
      for (int frame = 0; frame * 0.015 < 1.25; ++frame) {
        const double t = frame * 0.015;
        const Instant now = app_->started_at + seconds(t);
        draw_frame(*app_, layers_, faces_, now);
        held = std::max(held, layers_.intro_blurs.bytes());
        draw_plain_intro_frame(*app_, layers_, faces_, plain, static_cast<float>(t), now);
        ASSERT_EQ(app_->canvas.pixels, plain.pixels)
            << "scale " << c.scale << ", intro " << intro << ", t " << t;
      }
    }
    // The card's full-size copies were held at once; after the intro nothing is.
    EXPECT_GE(held, IntroBlurs::kLargestFullSize * layers_.card->image.pixels.size() * sizeof(Pixel));
    frame_at(5.0 * (c.intros - 1) + kIntroSeconds + 0.01);
    EXPECT_EQ(layers_.intro_blurs.bytes(), 0u);
  }
}

// The window shows its first frame before the layers and faces exist: drawn without them, it
// must still be draw_frame's frame at the intro's start, pixel for pixel.
TEST_F(FrameTest, TheFirstFrameIsTheIntrosStartWithoutBuildingTheLayers) {
  const struct {
    Theme theme;
    float scale;
    bool reduce_motion;
    SetupMode mode;
  } cases[] = {
      {Theme::Light, 1.0f, false, SetupMode::Install},  {Theme::Dark, 1.0f, false, SetupMode::Install},
      {Theme::Light, 1.0f, true, SetupMode::Install},   {Theme::Light, 1.0f, false, SetupMode::Uninstall},
      {Theme::Light, 1.25f, false, SetupMode::Install}, {Theme::Light, 2.0f, false, SetupMode::Install},
      {Theme::Dark, 2.0f, true, SetupMode::Uninstall},
  };
  for (const auto& c : cases) {
    const std::string name = std::string(c.theme == Theme::Light ? "light" : "dark") + " at " +
                             std::to_string(c.scale) + (c.reduce_motion ? ", reduced motion" : "") +
                             (c.mode == SetupMode::Uninstall ? ", uninstall" : "");
    App first = testing::make_test_app(c.mode, temp_.path(), shown_, c.reduce_motion);
    first.palette = make_palette(c.theme);
    first.scale = c.scale;
    first.canvas = Canvas::make(static_cast<std::uint32_t>(std::lround(600.0 * c.scale)),
                                static_cast<std::uint32_t>(std::lround(470.0 * c.scale)), c.scale);
    App full = testing::make_test_app(c.mode, temp_.path(), shown_, c.reduce_motion);
    full.palette = first.palette;
    full.scale = c.scale;
    full.canvas = first.canvas;

    BackgroundLayers first_layers;
    ButtonFaceCache first_faces;
    draw_first_frame(first, first_layers, first_faces, shown_);
    EXPECT_FALSE(first_layers.background) << name;
    EXPECT_TRUE(first_faces.empty()) << name;

    BackgroundLayers layers;
    ButtonFaceCache faces;
    draw_frame(full, layers, faces, shown_);
    ASSERT_TRUE(layers.background) << name;
    ASSERT_EQ(first.canvas.width, full.canvas.width) << name;
    ASSERT_EQ(first.canvas.height, full.canvas.height) << name;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < full.canvas.pixels.size(); ++i) {
      if (first.canvas.pixels[i] != full.canvas.pixels[i]) ++differing;
    }
    EXPECT_EQ(differing, 0u) << name;
    // Not a blank canvas: the page's colour and the title-bar icons are there.
    EXPECT_EQ(full.canvas.at(4, 60), full.canvas.pixels[0]) << name;
    EXPECT_NE(full.canvas.at(full.canvas.width * 577 / 600, full.canvas.height * 16 / 470),
              full.canvas.pixels[0])
        << name;
  }
}

TEST_F(FrameTest, IntroEndsExactlyAtOneAndAQuarterSeconds) {
  frame_at(2.0);
  mark_background(make_pixel(200, 0, 0, 255));
  // Just before the end the intro still paints the page from the background colour and layers.
  EXPECT_EQ(frame_at(1.249).at(4, 60), make_pixel(10, 10, 10, 255));
  // From 1.25 s on the page is the cached background.
  EXPECT_EQ(frame_at(1.25).at(4, 60), make_pixel(200, 0, 0, 255));
  EXPECT_EQ(frame_at(30.0).at(4, 60), make_pixel(200, 0, 0, 255));
}

TEST_F(FrameTest, ReducedMotionFadesThePageAndTheBodyTogether) {
  app_->reduce_motion = true;
  frame_at(2.0);
  mark_background(make_pixel(200, 0, 0, 255));
  const Canvas got = frame_at(0.12);

  // The same frame by hand: background colour, the page at half opacity, every reveal 0.5.
  Canvas want = Canvas::make(600, 470, 1.0f);
  std::fill(want.pixels.begin(), want.pixels.end(), make_pixel(10, 10, 10, 255));
  draw_image(want, *layers_.background, Zoom{}, 0.0f, 0.0f, 1.0f, 0.5f);
  EXPECT_EQ(pixel_r(want.at(4, 60)), 105);  // 10 / 2 + 200 / 2
  draw_screen(*app_, faces_, want, app_->screen, Reveal{0.5f, 0.5f, 0.5f, 0.5f}, shown_ + 120ms, 1.0f, 0.0f);
  // The title bar strip is left out of the comparison.
  for (std::uint32_t y = 32; y < 470; ++y) {
    for (std::uint32_t x = 0; x < 600; ++x) {
      ASSERT_EQ(got.at(x, y), want.at(x, y)) << x << ", " << y;
    }
  }
}

TEST_F(FrameTest, HalfwayThroughATransitionNeitherScreenShows) {
  frame_at(2.0);
  const Image page = *layers_.background;
  app_->previous_screen = Screen::welcome;
  app_->screen = Screen::uninstall_confirm;
  const Instant now = shown_ + 2s;
  app_->screen_tween = Tween{now, 400ms, 0.5f, 0.5f, EASE_SCREEN};
  ASSERT_TRUE(transition_running(*app_, now));
  const Canvas& canvas = frame_at(2.0);
  for (std::uint32_t y = 32; y < 470; ++y) {
    for (std::uint32_t x = 0; x < 600; ++x) ASSERT_EQ(canvas.at(x, y), page.at(x, y)) << x << ", " << y;
  }
  // Once the tween has run its course the current screen is drawn alone, fully.
  EXPECT_FALSE(transition_running(*app_, now + 400ms));
  app_->previous_screen.reset();
  EXPECT_FALSE(transition_running(*app_, now));
}

TEST_F(FrameTest, LayersFollowTheScaleAndFacesAreRenderedAnew) {
  frame_at(2.0);
  ASSERT_TRUE(layers_.background.has_value());
  const Pixel* kept = layers_.background->pixels.data();
  frame_at(2.1);
  EXPECT_EQ(layers_.background->pixels.data(), kept) << "same scale: not rebuilt";
  EXPECT_TRUE(faces_.contains(ButtonFaceKey{.width = 189, .primary = true, .hovered = false}));

  set_scale(2.0f);
  const Canvas& canvas = frame_at(2.2);
  EXPECT_EQ(layers_.scale, 2.0f);
  EXPECT_EQ(layers_.background->width, 1200u);
  EXPECT_EQ(canvas.width, 1200u);
  EXPECT_FALSE(faces_.contains(ButtonFaceKey{.width = 189, .primary = true, .hovered = false}));
  EXPECT_TRUE(faces_.contains(ButtonFaceKey{.width = 378, .primary = true, .hovered = false}));
  EXPECT_TRUE(faces_.contains(ButtonFaceKey{.width = 378, .primary = false, .hovered = true}));
}

TEST_F(FrameTest, DegenerateScalesDrawWithoutFailing) {
  // The window turns a scale of 0 or below into a 1 x 1 canvas; frames must still come out.
  for (const float scale : {0.0f, -1.0f, std::nanf("")}) {
    BackgroundLayers layers;
    ButtonFaceCache faces;
    app_->scale = scale;
    app_->canvas = Canvas::make(1, 1, scale);
    for (const double t : {0.05, 0.5, 2.0}) {
      draw_frame(*app_, layers, faces, shown_ + seconds(t));
      EXPECT_EQ(app_->canvas.width, 1u) << scale;
      EXPECT_EQ(app_->canvas.pixels.size(), 1u) << scale;
    }
  }
}

}  // namespace
}  // namespace kestrano
