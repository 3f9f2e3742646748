// The window's pure parts: canvas sizing, the icon, presenting into plain memory, the startup
// messages, and the window commands when there is no window.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

#include "setup/linux/launch.hpp"
#include "setup/ui/draw/primitives.hpp"
#include "setup/ui/linux_window/canvas_size.hpp"
#include "setup/ui/linux_window/framebuffer.hpp"
#include "setup/ui/linux_window/icon.hpp"
#include "setup/ui/linux_window/runtime_library.hpp"
#include "setup/ui/linux_window/startup_message.hpp"
#include "setup/ui/linux_window/window.hpp"
#include "setup/ui/linux_window/x11_placement.hpp"
#include "setup/ui/linux_window/x11_resources.hpp"
#include "tests/setup/ui/linux_window/launch_probe.hpp"

namespace kestrano {
namespace {

// Gives the state an app has before its window opens: a 1 x 1 placeholder canvas with the scale
// already at 1. A first resize to scale 1 therefore cannot be recognised as needed from the scale
// alone.
App start_up_app() {
  App app;
  app.canvas = Canvas::make(1, 1, 1.0f);
  app.scale = 1.0f;
  return app;
}

TEST(ResizeCanvas, SizesFollowTheScale) {
  struct Case {
    float scale;
    std::uint32_t width, height;
  };
  // Scales that give no usable size, such as zero, negative or NaN, end at 1 x 1. The last row
  // asks for 600 * 1e6 = 600,000,000 pixels a row, which at four bytes each is 2,400,000,000
  // bytes, above the signed limit of 2,147,483,647.
  const Case cases[] = {
      {1.0f, 600, 470},
      {1.25f, 750, 588},  // 587.5 rounds away from zero
      {1.5f, 900, 705},
      {2.0f, 1200, 940},
      {0.0f, 1, 1},
      {-1.5f, 1, 1},
      {std::numeric_limits<float>::quiet_NaN(), 1, 1},
      // Wider than a signed 32-bit row of bytes allows: the canvas stays a placeholder.
      {1.0e6f, 1, 1},
  };
  for (const Case& c : cases) {
    App app = start_up_app();
    resize_canvas(app, c.scale);
    EXPECT_EQ(app.canvas.width, c.width) << c.scale;
    EXPECT_EQ(app.canvas.height, c.height) << c.scale;
    // Comparing the whole vector checks the buffer's length and that every pixel starts as 0,
    // fully transparent.
    EXPECT_EQ(app.canvas.pixels, std::vector<Pixel>(std::size_t{c.width} * c.height, 0)) << c.scale;
    // NaN is unequal to itself, so it needs its own test. The app keeps the scale it was given
    // even when the canvas stays at 1 x 1.
    EXPECT_TRUE(app.scale == c.scale || (std::isnan(c.scale) && std::isnan(app.scale))) << c.scale;
    EXPECT_TRUE(app.canvas.scale == c.scale || std::isnan(c.scale)) << c.scale;
  }
}

TEST(ResizeCanvas, FirstCallReplacesThePlaceholderEvenAtTheSameScale) {
  App app = start_up_app();
  // A mark on the placeholder, so that a pixel carried over into the new canvas would show.
  app.canvas.pixels[0] = 0xFF112233u;
  resize_canvas(app, 1.0f);
  ASSERT_EQ(app.canvas.width, 600u);
  ASSERT_EQ(app.canvas.height, 470u);
  EXPECT_EQ(app.canvas.pixels[0], 0u);
}

TEST(ResizeCanvas, AnUnchangedScaleKeepsThePixels) {
  App app = start_up_app();
  resize_canvas(app, 1.0f);
  app.canvas.at(5, 7) = 0xFFABCDEFu;
  // The buffer's address shows that the canvas was not reallocated, which equal pixels alone would
  // not prove.
  const Pixel* buffer = app.canvas.pixels.data();
  // Within the single-precision epsilon of 1 on either side counts as the same scale.
  for (const float same : {1.0f, std::nextafter(1.0f, 2.0f), std::nextafter(1.0f, 0.0f)}) {
    resize_canvas(app, same);
    EXPECT_EQ(app.canvas.pixels.data(), buffer) << same;
    EXPECT_EQ(app.canvas.at(5, 7), 0xFFABCDEFu) << same;
  }
  // The near-equal scales were not stored either, so tiny changes cannot add up over several
  // calls.
  EXPECT_EQ(app.scale, 1.0f);
  // Beyond it the canvas is made anew, even for a change that rounds to the same size.
  resize_canvas(app, 1.0f + 2 * std::numeric_limits<float>::epsilon());
  // 600 * (1 + 2 epsilon) still rounds to 600, so the cleared pixel is the only sign here that the
  // canvas is new.
  EXPECT_EQ(app.canvas.width, 600u);
  EXPECT_EQ(app.canvas.at(5, 7), 0u);
}

// A scale whose canvas is narrow enough to be made but far larger than any memory (300,000,000 x
// 235,000,000 pixels): the canvas and the scale stay as they were.
TEST(ResizeCanvas, ACanvasThatCannotBeAllocatedKeepsTheOldOne) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer ends the process on an allocation this large";
#else
  App app = start_up_app();
  ASSERT_TRUE(resize_canvas(app, 2.0f));
  app.canvas.at(5, 7) = 0xFFABCDEFu;
  const Pixel* buffer = app.canvas.pixels.data();
  EXPECT_FALSE(canvas_for_scale(5.0e5f));
  EXPECT_FALSE(resize_canvas(app, 5.0e5f));
  EXPECT_EQ(app.scale, 2.0f);
  EXPECT_EQ(app.canvas.scale, 2.0f);
  EXPECT_EQ(app.canvas.width, 1200u);
  EXPECT_EQ(app.canvas.height, 940u);
  EXPECT_EQ(app.canvas.pixels.data(), buffer);
  EXPECT_EQ(app.canvas.at(5, 7), 0xFFABCDEFu);
  // A canvas that can be made is made again afterwards.
  EXPECT_TRUE(resize_canvas(app, 1.5f));
  EXPECT_EQ(app.canvas.width, 900u);
#endif
}

TEST(WindowPhysicalSize, RoundsLikeTheCanvasAndNeverGoesBelowOne) {
  EXPECT_EQ(window_physical_size_for(1.25f), (PhysicalSize{750, 588}));
  EXPECT_EQ(window_physical_size_for(2.0f), (PhysicalSize{1200, 940}));
  EXPECT_EQ(window_physical_size_for(-3.0f), (PhysicalSize{1, 1}));
  // 600 * 1e10 does not fit in 32 bits, so the result stops at the type's limit instead of
  // overflowing. The negative case shows that the lower bound of 1 is not applied at this step but
  // by window_physical_size_for.
  EXPECT_EQ(scaled_side(600, 1.0e10f), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(scaled_side(600, -1.0e10f), std::numeric_limits<std::int32_t>::min());
}

Image solid_image(std::uint32_t width, std::uint32_t height, Pixel pixel) {
  // One side is widened to size_t before multiplying, so the product is not computed in 32 bits.
  return Image{std::vector<Pixel>(std::size_t{width} * height, pixel), width, height};
}

TEST(WindowIcon, HalvesUntilAtMost128Wide) {
  struct Case {
    std::uint32_t width, height, reduced_width, reduced_height;
  };
  // 300 takes two steps, 300 -> 150 -> 75, because 150 is still above 128. The height takes the
  // same steps as the width: beside 257, a height of 3 goes 3 -> 2 -> 1. Images already narrow
  // enough keep their size and are not enlarged.
  const Case cases[] = {
      {512, 512, 128, 128}, {200, 200, 100, 100},
      {300, 300, 75, 75},   {257, 3, 65, 1},  // 257 -> 129 -> 65; odd sides round up, a side of 1 stays 1
      {128, 128, 128, 128}, {16, 40, 16, 40},
  };
  for (const Case& c : cases) {
    const std::optional<Image> reduced = reduce_icon(solid_image(c.width, c.height, 0xFF204080u));
    ASSERT_TRUE(reduced) << c.width;
    EXPECT_EQ(reduced->width, c.reduced_width) << c.width;
    EXPECT_EQ(reduced->height, c.reduced_height) << c.width;
    EXPECT_EQ(reduced->pixels.size(), std::size_t{c.reduced_width} * c.reduced_height);
  }
}

TEST(WindowIcon, EachStepAveragesTwoByTwoBlocks) {
  // Columns alternate opaque white and transparent: every halved pixel is half-covered white.
  Image stripes = solid_image(256, 2, 0);
  for (std::uint32_t y = 0; y < 2; ++y) {
    for (std::uint32_t x = 0; x < 256; x += 2) stripes.pixels[y * 256 + x] = 0xFFFFFFFFu;
  }
  const std::optional<Image> reduced = reduce_icon(stripes);
  ASSERT_TRUE(reduced);
  ASSERT_EQ(reduced->width, 128u);
  // Each block holds two opaque and two transparent pixels: (255 + 0 + 255 + 0) / 4 = 127.5, hence
  // the tolerance of 1. Red halves together with alpha because the pixels are premultiplied.
  for (const Pixel p : reduced->pixels) {
    EXPECT_NEAR(pixel_a(p), 128, 1);
    EXPECT_NEAR(pixel_r(p), 128, 1);
  }
  // Straight alpha makes the colour white again.
  const std::vector<std::uint8_t> rgba = straight_alpha_rgba(*reduced);
  EXPECT_NEAR(rgba[0], 255, 1);
  EXPECT_NEAR(rgba[3], 128, 1);
}

TEST(WindowIcon, StraightAlphaConversion) {
  struct Case {
    Pixel premultiplied;
    std::uint8_t r, g, b, a;
  };
  // In the last row dividing by 100/255 gives 510 for red, clamped to 255, then exactly 255 for
  // green, and 127.5 + 0.5 = 128 for blue.
  const Case cases[] = {
      {make_pixel(10, 20, 30, 255), 10, 20, 30, 255},  // opaque: unchanged
      {make_pixel(0, 0, 0, 0), 0, 0, 0, 0},
      {make_pixel(7, 3, 1, 0), 0, 0, 0, 0},                 // transparent: no colour, whatever was there
      {make_pixel(64, 32, 128, 128), 128, 64, 255, 128},    // 64 / (128/255) + 0.5 = 128.0
      {make_pixel(1, 2, 3, 3), 85, 170, 255, 3},            // 1 / (3/255) + 0.5 = 85.5 -> 85
      {make_pixel(200, 100, 50, 100), 255, 255, 128, 100},  // above 255 is clamped
  };
  for (const Case& c : cases) {
    // With a single pixel the result is just four bytes, which also pins their order: red, green,
    // blue, alpha.
    const Image image = solid_image(1, 1, c.premultiplied);
    EXPECT_EQ(straight_alpha_rgba(image), (std::vector<std::uint8_t>{c.r, c.g, c.b, c.a}))
        << std::hex << c.premultiplied;
  }
}

TEST(WindowIcon, TheBuiltInIconReachesTheWindowAs128SquareStraightAlpha) {
  const std::optional<WindowIcon> icon = built_in_window_icon();
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 128u);
  EXPECT_EQ(icon->height, 128u);
  ASSERT_EQ(icon->rgba.size(), 128u * 128u * 4u);
  // The artwork has transparent corners and an opaque middle.
  EXPECT_EQ(icon->rgba[3], 0);
  // The alpha byte of column 64 in row 64: pixel 64 * 128 + 64 = 8256, so byte 8256 * 4 + 3 =
  // 33027.
  EXPECT_EQ(icon->rgba[(64 * 128 + 64) * 4 + 3], 255);
}

TEST(WindowIcon, BytesThatAreNoPngGiveNoIcon) {
  const std::uint8_t not_png[] = {'G', 'I', 'F', '8', '9', 'a', 0, 0};
  EXPECT_FALSE(make_window_icon(not_png));
  // Empty input must also come back as no icon.
  EXPECT_FALSE(make_window_icon({}));
}

TEST(Framebuffer, CanvasWhereItReachesBackgroundElsewhere) {
  Canvas canvas = Canvas::make(3, 2, 1.0f);
  for (std::uint32_t y = 0; y < 2; ++y) {
    // Red tells the column (0, 10, 20) and green the row (100, 101), so a shifted or swapped pixel
    // shows up as a wrong word.
    for (std::uint32_t x = 0; x < 3; ++x) canvas.at(x, y) = make_pixel(10 * x, 100 + y, 7, 0xEE);
  }
  const Rgba background{0.5f, 1.0f, 0.0f, 1.0f};  // 127, 255, 0
  constexpr std::uint32_t kBackground = 127u * 65536u + 255u * 256u;
  // A framebuffer larger than the canvas both ways, with padding past each row.
  constexpr std::uint32_t w = 5, h = 4, pitch = 7;
  // The pitch counts 32-bit words, not bytes: 7 words by 4 rows. The filler value reveals a write
  // into the two padding words at the end of a row.
  std::vector<std::uint32_t> framebuffer(pitch * h, 0xDEADBEEFu);
  fill_framebuffer(canvas, background, framebuffer.data(), w, h, pitch);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < pitch; ++x) {
      const std::uint32_t got = framebuffer[y * pitch + x];
      if (x >= w) {
        EXPECT_EQ(got, 0xDEADBEEFu) << x << "," << y;  // padding untouched
      } else if (x < 3 && y < 2) {
        EXPECT_EQ(got, (10u * x) * 65536u + (100u + y) * 256u + 7u) << x << "," << y;  // alpha dropped
      } else {
        EXPECT_EQ(got, kBackground) << x << "," << y;
      }
    }
  }
  // A smaller framebuffer shows the canvas's top-left part.
  std::vector<std::uint32_t> small(2, 0);
  fill_framebuffer(canvas, background, small.data(), 2, 1, 2);
  // Column 1 of row 0, so red is 10 and green 100.
  EXPECT_EQ(small[1], 10u * 65536u + 100u * 256u + 7u);
}

TEST(Framebuffer, BackgroundChannelsAreTruncatedAndClamped) {
  // 0.999 * 255 = 254.7 is cut to 254, not rounded to 255.
  EXPECT_EQ(framebuffer_word({1.0f, 0.999f, 0.0f, 1.0f}), 255u * 65536u + 254u * 256u);
  // 2.0 is limited to 255, while -1.0 and NaN both become 0. The alpha of 0 has no effect on the
  // word.
  EXPECT_EQ(framebuffer_word({2.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), 0.0f}), 255u * 65536u);
}

TEST(StartupMessage, KeysAndQuoting) {
  EXPECT_EQ(startup_message("remove", {{"ID", "abc_TIME5"}}), "remove: ID=abc_TIME5");
  EXPECT_EQ(startup_message("new", {{"ID", "x"}, {"NAME", "Kestrano Setup"}, {"SCREEN", "0"}}),
            "new: ID=x NAME=\"Kestrano Setup\" SCREEN=0");
  // Quotes and backslashes inside a value each get a backslash, and the value itself is put in
  // quotes.
  EXPECT_EQ(startup_message("remove", {{"ID", "a\"b\\c"}}), "remove: ID=\"a\\\"b\\\\c\"");
  EXPECT_EQ(startup_message("remove", {{"ID", ""}}), "remove: ID=\"\"");
}

TEST(StartupMessage, PiecesCarryTheTerminatingNul) {
  // Joins the pieces by their full size, because a piece need not contain a NUL and text after one
  // must be kept for the check.
  const auto assemble = [](const std::vector<std::array<char, 20>>& pieces) {
    std::string text;
    for (const auto& p : pieces) text.append(p.data(), p.size());
    return text;
  };
  struct Case {
    std::size_t length, pieces;
  };
  // The NUL counts towards the 20 bytes of a piece: 19 characters plus the NUL fill one exactly,
  // while 20 characters need a second piece just for the NUL. 45 + 1 = 46 bytes need three.
  for (const Case c : {Case{0, 1}, Case{19, 1}, Case{20, 2}, Case{39, 2}, Case{45, 3}}) {
    const std::string message(c.length, 'm');
    const auto pieces = startup_message_pieces(message);
    EXPECT_EQ(pieces.size(), c.pieces) << c.length;
    const std::string text = assemble(pieces);
    EXPECT_EQ(text.substr(0, c.length), message);
    // Whatever follows the text is zeros: for 45 characters that is 60 - 45 = 15 of them.
    EXPECT_EQ(text.substr(c.length), std::string(text.size() - c.length, '\0')) << c.length;
  }
}

TEST(StartupMessage, IdsNeedNoQuoting) {
  // The space and the quote in the host name become underscores, so startup_message can write the
  // id without quotes.
  EXPECT_EQ(make_startup_id(42, "my host\"x", 3, 1234), "kestrano-setup-42-my_host_x-3_TIME1234");
}

TEST(X11Resources, ScaleIsXftDpiOverNinetySix) {
  struct Case {
    const char* resources;
    double scale;
  };
  const Case cases[] = {
      {"", 1.0},
      {"Xft.dpi:\t192\n", 2.0},
      {"Xft.dpi:\t120\n", 1.25},  // fractions are kept
      {"Xft.dpi:\t96\n", 1.0},
      {"Xft.dpi: 144", 1.5},  // no line end, a space instead of a tab
      {"  Xft.dpi  :  168.0  \n", 1.75},
      {"Xcursor.size:\t24\nXft.antialias:\t1\nXft.dpi:\t192\nXft.hinting:\t1\n", 2.0},
      {"Xft.dpi:\t96\nXft.dpi:\t192\n", 2.0},  // the last line decides, as in a resource database
      {"Xft.dpi:\t192\nXft.dpi:\tlarge\n", 1.0},
      {"! Xft.dpi:\t192\n", 1.0},
      {"Xft.dpiX:\t192\nxft.dpi:\t192\nMyXft.dpi:\t192\nXft.dpi.extra:\t192\n", 1.0},
      {"Xft.dpi\t192\n", 1.0},
      {"Xft.dpi:\n", 1.0},
      {"Xft.dpi:\t0\n", 1.0},
      {"Xft.dpi:\t-192\n", 1.0},
      {"Xft.dpi:\t192dpi\n", 1.0},
      {"Xft.dpi:\tnan\n", 1.0},
      {"Xft.dpi:\tinf\n", 1.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(x11_scale_from_resources(c.resources), c.scale) << c.resources;
  }
}

TEST(X11Placement, TheScaleIsLimitedToTheLargestAtWhichTheWindowFitsItsScreen) {
  struct Case {
    double scale;
    ScreenArea screen;
    PhysicalSize window;  // at the limited scale
  };
  const Case cases[] = {
      // Factors at which the window fits stay.
      {1.25, {0, 0, 1920, 1080}, {750, 588}},
      {1.5, {0, 0, 1920, 1080}, {900, 705}},
      {2.0, {0, 0, 1920, 1080}, {1200, 940}},
      {2.0, {0, 0, 1280, 1024}, {1200, 940}},
      {0.5, {0, 0, 1920, 1080}, {300, 235}},
      // Larger ones become the largest that fits: the height decides on 16:9, the width on 5:4.
      {500.0 / 96.0, {0, 0, 1920, 1080}, {1379, 1080}},
      {1.0e6 / 96.0, {0, 0, 1920, 1080}, {1379, 1080}},
      {1.0e9 / 96.0, {0, 0, 1920, 1080}, {1379, 1080}},
      {1.0e300, {0, 0, 1920, 1080}, {1379, 1080}},
      {2.5, {0, 0, 1280, 1024}, {1280, 1003}},
      {6.0, {1920, 0, 3840, 2160}, {2757, 2160}},  // a monitor right of another
      // A screen that holds the window only at 1, or not even then: 1.
      {2.0, {0, 0, 640, 480}, {613, 480}},
      {2.0, {0, 0, 800, 400}, {600, 470}},
      // No area known: nothing to limit by.
      {2.0, {0, 0, 0, 0}, {1200, 940}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.scale << " on " << c.screen.width << " x " << c.screen.height);
    const double limited = scale_fitting_screen(c.scale, c.screen);
    EXPECT_LE(limited, c.scale);
    EXPECT_EQ(window_physical_size_for(static_cast<float>(limited)), c.window);
    if (limited < c.scale && limited > 1.0) {
      // The largest: the window fills the screen's width or height.
      EXPECT_TRUE(c.window.width == static_cast<std::uint32_t>(c.screen.width) ||
                  c.window.height == static_cast<std::uint32_t>(c.screen.height));
    }
  }
}

TEST(X11Placement, CentredOrAroundTheOldCentreAndAlwaysOnTheScreen) {
  const ScreenArea hd{0, 0, 1920, 1080};
  EXPECT_EQ(centred_on(hd, {1200, 940}), (WindowPlace{360, 70}));
  EXPECT_EQ(centred_on(hd, {900, 705}), (WindowPlace{510, 187}));
  EXPECT_EQ(centred_on({0, 0, 1280, 1024}, {1200, 940}), (WindowPlace{40, 42}));
  EXPECT_EQ(centred_on({1920, 0, 1280, 1024}, {1200, 940}), (WindowPlace{1960, 42}));
  // Larger than the screen: its top-left corner on the screen's.
  EXPECT_EQ(centred_on({1920, 0, 800, 400}, {1200, 940}), (WindowPlace{1920, 0}));

  struct Case {
    WindowPlace from;
    PhysicalSize from_size, size;
    WindowPlace place;
  };
  const Case cases[] = {
      {{660, 305}, {600, 470}, {1200, 940}, {360, 70}},
      {{360, 70}, {1200, 940}, {600, 470}, {660, 305}},
      // Near a corner the window grows onto the screen, not off it.
      {{1300, 600}, {600, 470}, {1200, 940}, {720, 140}},
      {{-200, -100}, {600, 470}, {1200, 940}, {0, 0}},
      // Odd differences round down, on either side of 0.
      {{660, 305}, {600, 470}, {1379, 1080}, {270, 0}},
      {{270, 0}, {1379, 1080}, {600, 470}, {659, 305}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(place_keeping_centre(c.from, c.from_size, c.size, hd), c.place)
        << c.from.x << "," << c.from.y << " " << c.size.width;
  }
}

// What the display libraries' tables rest on: a missing library or function is a value, with no
// loader error and no dangling slot.
TEST(RuntimeLibrary, MissingLibrariesAndFunctionsAreReportedAsSuch) {
  EXPECT_FALSE(RuntimeLibrary::open("libkestrano-nowhere.so.0"));
  const std::optional<RuntimeLibrary> libc = RuntimeLibrary::open("libc.so.6");
  ASSERT_TRUE(libc);
  decltype(&::getpid) function = nullptr;
  ASSERT_TRUE(libc->find("getpid", function));
  EXPECT_EQ(function(), ::getpid());
  EXPECT_FALSE(libc->find("kestrano_nowhere", function));
  EXPECT_EQ(function, nullptr);
}

TEST(CreateWindow, FailureReturnsTheWindowLibrarysTextAndChangesNothing) {
  // SDL would start its video for the window itself; with a driver that does not exist it cannot.
  setenv("SDL_VIDEODRIVER", "kestrano-no-such-driver", 1);
  App app = start_up_app();
  // Kept to show that a failed call does not restart the app's clock.
  const Instant started = app.started_at;
  WindowSlots slots;
  LoopControl loop;
  const Result<void, std::string> created = create_window(app, slots, loop);
  ASSERT_FALSE(created.has_value());
  EXPECT_NE(created.error().find("kestrano-no-such-driver"), std::string::npos) << created.error();
  EXPECT_FALSE(slots.window);
  EXPECT_FALSE(slots.surface);
  EXPECT_FALSE(loop.redraw_requested);
  EXPECT_EQ(app.canvas.width, 1u);
  EXPECT_EQ(app.started_at, started);
}

TEST(WindowCommands, WithoutAWindowMinimiseIsIgnoredAndCloseEndsTheLoop) {
  App app = start_up_app();
  WindowSlots slots;
  LoopControl loop;
  apply_window_commands(app, slots, loop, {WindowCommand::minimise});
  EXPECT_FALSE(loop.exit_requested);
  apply_window_commands(app, slots, loop,
                        {WindowCommand::minimise, WindowCommand::close, WindowCommand::minimise});
  EXPECT_TRUE(loop.exit_requested);
  // With no window there is no token to wait for, so no deadline is set.
  EXPECT_FALSE(app.close_deadline);
}

TEST(WindowCommands, ClosingWithoutAWindowStillStartsThePendingAppWithoutAToken) {
  // No window means no token can be asked for: the launch goes ahead at once.
  testing::LaunchProbe probe;
  pending_launch().set(probe.script());
  App app = start_up_app();
  WindowSlots slots;
  LoopControl loop;
  apply_window_commands(app, slots, loop, {WindowCommand::close});
  EXPECT_TRUE(loop.exit_requested);
  // The close takes the launch out of the process-wide slot, so it cannot be started a second
  // time.
  EXPECT_FALSE(pending_launch().peek());
  EXPECT_EQ(probe.seen(), "none none");
}

}  // namespace
}  // namespace kestrano
