/*
 * Draws single screens into transparent in-memory canvases and checks the resulting pixels. The
 * fixture keeps one app, one instant and one face cache per test; a test sets tweens, phase or
 * progress on the app, draws, and samples points taken mostly from the same layout the drawing
 * uses. Tweens placed at rest at that instant give exact values, so no test waits for an
 * animation. The inner band is instead compared with a slow reference painter, and a few geometry
 * helpers are called directly.
 */
#include "setup/ui/app/screen_drawing.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>

#include "setup/ui/app/app.hpp"
#include "setup/ui/app/layers.hpp"
#include "setup/ui/draw/primitives.hpp"
#include "tests/setup/ui/app/app_fixture.hpp"

namespace kestrano {
namespace {

using test::TempDir;

// The rows [first, last] holding any drawn pixel in the column band [x0, x1), none when empty.
struct Rows {
  std::uint32_t first = 0, last = 0;
  int alpha = 0;  // the largest alpha seen
};
// y1 is exclusive like x1, whereas the last row returned is inclusive.
std::optional<Rows> drawn_rows(const Canvas& canvas, std::uint32_t x0, std::uint32_t x1, std::uint32_t y0,
                               std::uint32_t y1) {
  std::optional<Rows> rows;
  for (std::uint32_t y = y0; y < y1; ++y) {
    for (std::uint32_t x = x0; x < x1; ++x) {
      const int a = pixel_a(canvas.at(x, y));
      if (a == 0) continue;
      // Rows are scanned downwards, so the first hit fixes the top row, and each later hit moves
      // only the bottom one.
      if (!rows) rows = Rows{y, y, 0};
      rows->last = y;
      rows->alpha = std::max(rows->alpha, a);
    }
  }
  return rows;
}

// The band pixel by pixel over the whole shape, as its formula reads.
void band_everywhere(Canvas& canvas, const Rgba& colour, float x, float y, float w, float h, float radius,
                     float alpha) {
  // The radius is held to half the shorter side: 100 on a 40 x 5 shape becomes 2.5.
  const float hw = w / 2, hh = h / 2, r = std::min({radius, hw, hh}), s = canvas.scale;
  const float cx = x + hw, cy = y + hh;
  paint_coverage(canvas, colour, x, y, x + w, y + h, [&](float px, float py) {
    const float d = rounded_rect_distance(px - cx, py - cy, hw, hh, r);
    // Coverage of the shape minus that of the shape shrunk by one logical unit. At scale 1, d =
    // -0.5 gives 1 - 0 = 1, the middle of the band, while d = -3 gives 1 - 1 = 0, the inside that
    // may be skipped.
    return std::max(clamp_coverage(0.5f - d * s) - clamp_coverage(0.5f - (d + 1) * s), 0.0f) * alpha;
  });
}

TEST(InnerBandTest, SkippingTheInsideChangesNoPixel) {
  // Scales, positions off and on the pixel grid, thin and wide shapes, square and round corners.
  int compared = 0;
  for (const float s : {0.5f, 1.0f, 1.25f, 1.5f, 2.0f, 3.0f}) {
    // At -3 the shape's left edge lies off the canvas, so clipping is compared too.
    for (const float x : {104.0f, 104.3f, -3.0f}) {
      for (const float y : {250.0f, 250.7f}) {
        for (const auto& [w, h] : {std::pair{392.0f, 56.0f}, {392.0f, 62.3f}, {40.0f, 5.0f}, {3.0f, 1.5f}}) {
          // 100 is more than half of every shape's shorter side and so exercises the radius cap.
          for (const float radius : {16.0f, 0.5f, 0.0f, 100.0f}) {
            Canvas got = Canvas::make(static_cast<std::uint32_t>(std::lround(600 * s)),
                                      static_cast<std::uint32_t>(std::lround(470 * s)), s);
            // Both painters start from the same blank canvas, so the pixel buffers can be compared
            // for exact equality.
            Canvas want = got;
            draw_inner_band(got, Rgba{1, 1, 1, 1}, x, y, w, h, radius, 0.8f);
            band_everywhere(want, Rgba{1, 1, 1, 1}, x, y, w, h, radius, 0.8f);
            ASSERT_EQ(got.pixels, want.pixels) << "scale " << s << ": " << x << ", " << y << ", " << w
                                               << " x " << h << ", radius " << radius;
            ++compared;
          }
        }
      }
    }
  }
  // 6 scales x 3 x 2 positions x 4 shapes x 4 radii. The count shows that no loop was cut short.
  EXPECT_EQ(compared, 576);
}

// The palette is set to dark because the expected colours and alphas below are those of the dark
// theme.
class ScreenDrawingTest : public ::testing::Test {
 protected:
  ScreenDrawingTest() : now_(std::chrono::steady_clock::now()) {
    app_ = std::make_unique<App>(testing::make_test_app(SetupMode::Install, temp_.path(), now_));
    app_->palette = make_palette(Theme::Dark);
  }

  // The screen drawn alone into a transparent 600 x 470 canvas at scale 1.
  Canvas draw(Screen screen, Reveal reveal = kFullyRevealed, float opacity = 1.0f, float dx = 0.0f) {
    // The cache lasts for the whole test, so repeated draws reuse faces already rendered.
    ensure_button_faces(faces_, *app_);
    Canvas canvas = Canvas::make(600, 470, app_->scale);
    draw_screen(*app_, faces_, canvas, screen, reveal, now_, opacity, dx);
    return canvas;
  }

  // Declared before app_, whose root it provides, and therefore destroyed after it.
  TempDir temp_;
  Instant now_;
  std::unique_ptr<App> app_;
  ButtonFaceCache faces_;
};

TEST_F(ScreenDrawingTest, ZeroOpacityDrawsNothingAtAll) {
  for (const float opacity : {0.0f, -0.5f}) {
    const Canvas canvas = draw(Screen::welcome, kFullyRevealed, opacity);
    EXPECT_FALSE(drawn_rows(canvas, 0, 600, 0, 470).has_value()) << opacity;
  }
}

TEST_F(ScreenDrawingTest, RevealLowersAndFadesEachElement) {
  // The title band (above the body) with only the title revealed.
  const auto title = [&](float r) {
    return drawn_rows(draw(Screen::welcome, Reveal{r, 0, 0, 0}), 0, 600, 140, 200);
  };
  const std::optional<Rows> shown = title(1.0f);
  const std::optional<Rows> half = title(0.5f);
  ASSERT_TRUE(shown && half);
  // Top and bottom rows both move by 6 px, so the title is shifted and not stretched. A
  // whole-pixel shift also keeps its edge coverage, which lets the alphas be compared.
  EXPECT_EQ(half->first, shown->first + 6);
  EXPECT_EQ(half->last, shown->last + 6);
  EXPECT_NEAR(half->alpha, shown->alpha / 2.0, 1.0);
  EXPECT_FALSE(title(0.0f).has_value());

  // Nothing but the buttons: the button band only.
  const Canvas buttons = draw(Screen::welcome, Reveal{0, 0, 0, 1});
  // Scanned over the whole canvas, so a title or body drawn by mistake would pull the first row
  // up.
  const std::optional<Rows> drawn = drawn_rows(buttons, 0, 600, 0, 470);
  ASSERT_TRUE(drawn);
  EXPECT_GE(drawn->first, 362u - 48u);  // the primary face's top margin
}

TEST_F(ScreenDrawingTest, ProgressFillFollowsTheDisplayedValue) {
  // Even no progress shows a 6 px fill, and values above 1 stop at the full width.
  EXPECT_EQ(progress_fill_width(392.0f, 0.0f), 6.0f);
  EXPECT_EQ(progress_fill_width(392.0f, 0.5f), 196.0f);
  EXPECT_EQ(progress_fill_width(392.0f, 1.7f), 392.0f);

  // The progress screen takes its content from the running job, so one is recorded before the
  // layout is made.
  testing::record_job_at(*app_, JobPhase::Downloading);
  const ScreenLayout layout = layout_screen(*app_, screen_model(*app_, Screen::progress));
  const auto bar_y = static_cast<std::uint32_t>(layout.progress_bar.y + 3.0f);
  const struct {
    float progress;
    // The bar starts at x = 104 and is 392 wide, so a full one ends at 496.
    std::uint32_t fill_end;  // the first column of track only
  } cases[] = {{0.0f, 104 + 6}, {0.5f, 104 + 196}, {1.5f, 104 + 392}};
  for (const auto& c : cases) {
    app_->displayed_progress = c.progress;
    const Canvas canvas = draw(Screen::progress);
    // The fill is opaque white; the track alone is white at 0.16.
    EXPECT_EQ(pixel_a(canvas.at(c.fill_end - 2, bar_y)), 255) << c.progress;
    // A full bar has no track to its right to sample.
    if (c.fill_end < 496) {
      // 0.16 x 255 = 40.8, rounded to 41.
      EXPECT_EQ(pixel_a(canvas.at(c.fill_end + 1, bar_y)), 41) << c.progress;
    }
  }
}

TEST_F(ScreenDrawingTest, SwitchKnobFollowsTheOvershoot) {
  // The centre is 13 + 18v from the switch's left edge: 436 + 13 = 449 when off, 436 + 31 = 467
  // when on, and 18 x 0.05 = 0.9 further at 1.05.
  const Point end = switch_knob_centre(436.0f, 100.0f, 1.0f);
  const Point beyond = switch_knob_centre(436.0f, 100.0f, 1.05f);
  EXPECT_FLOAT_EQ(end.x, 436.0f + 31.0f);
  EXPECT_NEAR(beyond.x - end.x, 0.9f, 1e-4);
  EXPECT_EQ(beyond.y, 113.0f);
  EXPECT_EQ(switch_knob_centre(436.0f, 100.0f, 0.0f).x, 449.0f);

  // Overshooting, the knob is drawn further right and its colours stay fully on.
  const ScreenLayout layout = layout_screen(*app_, screen_model(*app_, Screen::welcome));
  const auto row = static_cast<std::uint32_t>(layout.option_row->switch_y + 13.0f);
  // Walks left from the track's right part until the pixel turns dark, which is the knob's right
  // edge.
  const auto right_edge = [&](float v) {
    app_->switch_tweens[0] = tween_at_rest(v, now_);
    const Canvas canvas = draw(Screen::welcome);
    // The knob is the on_foreground (near black) disc on the white track.
    std::uint32_t x = static_cast<std::uint32_t>(layout.option_row->switch_x + 43.0f);
    while (x > 436 && pixel_r(canvas.at(x, row)) > 128) --x;
    // This point is the knob's centre at 1.0 and still lies inside it at 1.05, so both samples
    // show the knob colour.
    return std::pair{x, canvas.at(static_cast<std::uint32_t>(layout.option_row->switch_x + 31.0f), row)};
  };
  const auto [on_edge, on_colour] = right_edge(1.0f);
  const auto [over_edge, over_colour] = right_edge(1.05f);
  // The 0.9 px of overshoot shows as one whole column.
  EXPECT_EQ(over_edge, on_edge + 1);
  EXPECT_EQ(over_colour, on_colour);
}

TEST_F(ScreenDrawingTest, DisabledButtonIsDrawnAtHalfOpacity) {
  // The Cancel button of the progress screen is enabled while checking, disabled while closing.
  const auto progress = testing::record_job_at(*app_, JobPhase::Checking);
  const ScreenLayout layout = layout_screen(*app_, screen_model(*app_, Screen::progress));
  const Rect& button = layout.button_rects[0];
  const auto inside_x = static_cast<std::uint32_t>(button.x + 20.0f);
  const auto inside_y = static_cast<std::uint32_t>(button.y + 20.0f);
  // The band takes in the label, so its largest alpha is the label's; the single pixel below
  // measures the face body.
  const std::optional<Rows> enabled = drawn_rows(draw(Screen::progress), 200, 400, 340, 420);
  const int enabled_body = pixel_a(draw(Screen::progress).at(inside_x, inside_y));
  // The object is shared with the app's job, so storing the phase is enough to change the next
  // draw.
  progress->phase.store(static_cast<std::uint8_t>(JobPhase::Closing));
  const Canvas canvas = draw(Screen::progress);
  const std::optional<Rows> disabled = drawn_rows(canvas, 200, 400, 340, 420);
  ASSERT_TRUE(enabled && disabled);
  // The label's strongest pixel and the face body alike.
  EXPECT_NEAR(disabled->alpha, enabled->alpha / 2.0, 1.5);
  EXPECT_NEAR(pixel_a(canvas.at(inside_x, inside_y)), enabled_body / 2.0, 1.0);
}

TEST_F(ScreenDrawingTest, HoverCrossFadesTheTwoFaces) {
  const ScreenLayout layout = layout_screen(*app_, screen_model(*app_, Screen::welcome));
  const Rect& install = layout.button_rects[1];
  // 4.5 px above the primary button: the hovered face's outer band, nothing when resting.
  const auto x = static_cast<std::uint32_t>(install.x + install.width / 2.0f);
  // Pixel row y - 5 has its centre 4.5 px above the button.
  const auto y = static_cast<std::uint32_t>(install.y - 5.0f);
  const auto at = [&](float hv) {
    // tween_for uses the given value only for a missing entry; without clearing, each later call
    // would draw the first value again.
    app_->highlight_tweens.clear();
    tween_for(app_->highlight_tweens, static_cast<std::uint8_t>(Screen::welcome), 1, hv, now_);
    return draw(Screen::welcome).at(x, y);
  };
  const Pixel resting = at(0.0f);
  const Pixel hovered = at(1.0f);
  ASSERT_NE(resting, hovered);
  // This close to either end the pixel must match that end exactly, with no trace of the other
  // face.
  EXPECT_EQ(at(0.9995f), hovered);
  EXPECT_EQ(at(0.0005f), resting);
  const Pixel half = at(0.5f);
  EXPECT_NEAR(pixel_a(half), (pixel_a(resting) + pixel_a(hovered)) / 2.0, 1.5);
  EXPECT_NEAR(pixel_r(half), (pixel_r(resting) + pixel_r(hovered)) / 2.0, 1.5);
}

TEST_F(ScreenDrawingTest, PressScaleIsCappedAtTheGrowthOfA200PxButton) {
  // Above 200 px the change is scaled by 200 / width: 1 - 0.04 x 200 / 400 = 0.98. Narrower
  // buttons, even of width 0, keep the tween's value.
  EXPECT_FLOAT_EQ(button_zoom(0.96f, 400.0f), 0.98f);
  EXPECT_FLOAT_EQ(button_zoom(0.96f, 100.0f), 0.96f);
  EXPECT_FLOAT_EQ(button_zoom(0.96f, 200.0f), 0.96f);
  EXPECT_FLOAT_EQ(button_zoom(1.045f, 0.0f), 1.045f);

  // Pressed, the full-width button of the done screen shrinks by 4 px on each side, as a
  // 200-px one would.
  app_->screen = Screen::done;
  const auto left_edge = [&](float z0) {
    app_->scale_tweens.clear();
    tween_for(app_->scale_tweens, static_cast<std::uint8_t>(Screen::done), 0, z0, now_);
    const Canvas canvas = draw(Screen::done);
    // Starts left of the button at 104; the threshold of 128 passes over its faint shadow.
    std::uint32_t x = 90;
    while (x < 300 && pixel_a(canvas.at(x, 382)) < 128) ++x;
    return x;
  };
  // 392 x 0.04 x 200 / 392 = 8 px in all, 4 on each side; uncapped it would be nearly 8 on each
  // side.
  EXPECT_EQ(left_edge(0.96f), left_edge(1.0f) + 4);
}

TEST_F(ScreenDrawingTest, RowHoverOnlyOnTheCurrentScreen) {
  // The app has a single option_hover, not one per screen, so a screen being left must be drawn
  // without it.
  app_->option_hover = tween_at_rest(1.0f, now_);
  const ScreenLayout layout = layout_screen(*app_, screen_model(*app_, Screen::welcome));
  const Rect& row = layout.option_row->rect;
  const auto x = static_cast<std::uint32_t>(row.x + 200.0f);
  const auto y = static_cast<std::uint32_t>(row.y + 6.0f);
  const Pixel current = draw(Screen::welcome).at(x, y);
  app_->screen = Screen::progress;  // welcome is now the screen being left
  const Pixel leaving = draw(Screen::welcome).at(x, y);
  app_->option_hover = tween_at_rest(0.0f, now_);
  app_->screen = Screen::welcome;
  const Pixel resting = draw(Screen::welcome).at(x, y);
  EXPECT_NE(current, resting);
  EXPECT_EQ(leaving, resting);
}

TEST_F(ScreenDrawingTest, OffsetShiftsEverythingRight) {
  const Canvas still = draw(Screen::welcome);
  // The offset is a whole number of pixels, so shapes and glyphs meet the grid as before and must
  // match exactly.
  const Canvas moved = draw(Screen::welcome, kFullyRevealed, 1.0f, 24.0f);
  int compared = 0;
  for (std::uint32_t y = 140; y < 440; y += 3) {
    for (std::uint32_t x = 0; x + 24 < 600; ++x) {
      // Blank pixels are passed over, so the limit of about 2000 comparisons is spent on drawn
      // ones.
      if (still.at(x, y) == 0) continue;
      EXPECT_EQ(moved.at(x + 24, y), still.at(x, y)) << x << ", " << y;
      if (++compared > 2000) return;
    }
  }
}

}  // namespace
}  // namespace kestrano
