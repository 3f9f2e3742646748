// The window's scale on a real X server, where it is the desktop's Xft.dpi / 96 (SDL reports none):
// the resources are set with xrdb as a desktop's settings daemon sets them, and the window is read
// back through a connection of the test's own.
// gtest and our own headers before Xlib: Xlib's macros (None, Bool) would break their names.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "setup/ui/linux_window/event_handler.hpp"
#include "setup/ui/linux_window/event_loop.hpp"
#include "tests/setup/ui/app/frame_scenes.hpp"
#include "tests/setup/ui/linux_window/display_servers.hpp"
#include "tests/setup/ui/linux_window/window_pixels.hpp"
#include "tests/support/xvfb.hpp"
// clang-format off
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on

namespace kestrano {
namespace {

using namespace std::chrono_literals;

std::vector<std::uint32_t> rgb_of(const Canvas& canvas) {
  std::vector<std::uint32_t> words;
  words.reserve(canvas.pixels.size());
  for (const Pixel p : canvas.pixels) words.push_back(p & 0xFFFFFFu);
  return words;
}

// The welcome screen after the intro, as the offscreen renderer makes it at `scale`.
std::vector<std::uint32_t> offscreen_welcome(float scale) {
  testing::FrameRig rig(Theme::Light, scale);
  return rgb_of(rig.render({.name = "welcome"}));
}

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

class X11Scale : public ::testing::Test {
 protected:
  void SetUp() override {
    // Large enough for the window at scale 2 to lie wholly on it: only visible pixels read back.
    xvfb_ = std::make_unique<test::Xvfb>(
        test::Xvfb::Options{.screen = "2560x1600x24", .log = logs_.path() / "xvfb.log"});
    ASSERT_FALSE(xvfb_->display().empty()) << "Xvfb did not start:\n" << xvfb_->log_text();
    setenv("DISPLAY", xvfb_->display().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("SDL_VIDEODRIVER", "x11", 1);
    observer_ = XOpenDisplay(xvfb_->display().c_str());
    ASSERT_NE(observer_, nullptr);
    // Reading a window that is not yet mapped, or not yet at its size, fails and is tried again.
    XSetErrorHandler(&ignore_x_errors);
    auto loop = EventLoop::create();
    ASSERT_TRUE(loop.has_value()) << loop.error();
    loop_ = std::move(*loop);
  }

  void TearDown() override {
    close_window();
    loop_.reset();
    if (observer_ != nullptr) XCloseDisplay(observer_);
  }

  // The root window's resources replaced by, or merged with, `resources`.
  void load_resources(const std::string& resources) { write_resources(resources, "-load"); }
  void merge_resources(const std::string& resources) { write_resources(resources, "-merge"); }

  void write_resources(const std::string& resources, const char* how) {
    const std::filesystem::path file = logs_.path() / "resources";
    std::ofstream(file) << resources;
    const std::string command =
        "xrdb -nocpp -display " + xvfb_->display() + " " + how + " '" + file.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  void open_window() {
    app_.emplace(testing::make_test_app(SetupMode::Install, root_.path(), std::chrono::steady_clock::now()));
    window_ = std::make_unique<WindowState>();
    handle_event(*app_, *window_, Resumed{}, *loop_);
    ASSERT_TRUE(window_->slots.window);
  }

  void close_window() {
    if (!window_) return;
    window_->slots.surface.reset();
    window_->slots.window.reset();
    window_.reset();
  }

  Window x11_window() const {
    if (!window_ || !window_->slots.window) return 0;
    return testing::x11_window_of(window_->slots.window->window.get());
  }

  // The window's size as the X server has it.
  std::pair<int, int> server_size() const {
    XWindowAttributes attributes{};
    XSync(observer_, False);
    if (XGetWindowAttributes(observer_, x11_window(), &attributes) == 0) return {0, 0};
    return {attributes.width, attributes.height};
  }

  // The window's pixels as 0xRRGGBB words once they equal `expected`, or after 5 s.
  std::vector<std::uint32_t> window_pixels(std::uint32_t width, std::uint32_t height,
                                           const std::vector<std::uint32_t>& expected) {
    return testing::window_pixels_once_equal(observer_, x11_window(), width, height, expected);
  }

  static std::size_t differing(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    if (a.size() != b.size()) return std::max(a.size(), b.size());
    std::size_t count = 0;
    for (std::size_t i = 0; i < a.size(); ++i) count += a[i] != b[i] ? 1 : 0;
    return count;
  }

  test::TempDir logs_;
  test::TempDir root_;
  std::unique_ptr<test::Xvfb> xvfb_;
  Display* observer_ = nullptr;
  std::unique_ptr<EventLoop> loop_;
  std::optional<App> app_;
  std::unique_ptr<WindowState> window_;
};

TEST_F(X11Scale, TheWindowOpensAtTheDesktopsScale) {
  struct Case {
    const char* resources;
    float scale;
    int width, height;
  };
  const Case cases[] = {
      {"Xcursor.size:\t48\nXft.dpi:\t192\n", 2.0f, 1200, 940},
      {"Xft.dpi:\t120\n", 1.25f, 750, 588},
      {"Xft.antialias:\t1\n", 1.0f, 600, 470},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resources);
    load_resources(c.resources);
    open_window();
    EXPECT_EQ(app_->scale, c.scale);
    ASSERT_EQ(app_->canvas.width, static_cast<std::uint32_t>(c.width));
    ASSERT_EQ(app_->canvas.height, static_cast<std::uint32_t>(c.height));
    EXPECT_EQ(server_size(), std::make_pair(c.width, c.height));
    EXPECT_EQ(window_inner_size(*window_->slots.window),
              (PhysicalSize{static_cast<std::uint32_t>(c.width), static_cast<std::uint32_t>(c.height)}));

    // A frame after the intro reaches the window pixel for pixel as the offscreen frame.
    redraw(*app_, *window_, app_->started_at + 2s);
    const std::vector<std::uint32_t> expected = offscreen_welcome(c.scale);
    const std::vector<std::uint32_t> shown = window_pixels(c.width, c.height, expected);
    EXPECT_EQ(differing(shown, expected), 0u);
    close_window();
  }
}

// The desktop switches from 100 % to 200 % while the window is open: through the real loop, the
// resources' change resizes the window and the next frames are drawn at scale 2.
TEST_F(X11Scale, AChangeWhileOpenResizesAndRedrawsAtTheNewScale) {
  load_resources("Xft.dpi:\t96\n");
  app_.emplace(testing::make_test_app(SetupMode::Install, root_.path(), std::chrono::steady_clock::now()));
  window_ = std::make_unique<WindowState>();

  std::atomic<bool> changed = false;
  std::atomic<bool> gave_up = false;
  std::mutex mutex;
  std::condition_variable ended;
  bool stop = false;
  float scale_before = 0.0f;
  std::pair<int, int> size_before;
  bool scale_event = false;
  bool redrawn_at_two = false;
  std::thread desktop;
  const Result<void, std::string> ran = loop_->run([&](const LoopEvent& event) {
    if (std::holds_alternative<DesktopScaleChanged>(event)) scale_event = true;
    handle_event(*app_, *window_, event, *loop_);
    if (std::holds_alternative<Resumed>(event) && window_->slots.window) {
      scale_before = app_->scale;
      size_before = server_size();
      // After the intro, so that the frame drawn at the new scale depends on nothing but it.
      desktop = std::thread([&] {
        std::this_thread::sleep_for(1600ms);
        merge_resources("Xft.dpi:\t192\n");
        changed = true;
        // Should the change never show, the loop is woken to end the test.
        std::unique_lock lock(mutex);
        if (!ended.wait_for(lock, 5s, [&] { return stop; })) {
          gave_up = true;
          loop_->waker()();
        }
      });
    }
    // The frame that counts is one drawn once the server has the new size.
    if (std::holds_alternative<RedrawRequested>(event) && changed && app_->scale == 2.0f &&
        server_size() == std::make_pair(1200, 940)) {
      redrawn_at_two = true;
      loop_->exit();
    }
    if (gave_up) loop_->exit();
  });
  {
    std::lock_guard lock(mutex);
    stop = true;
  }
  ended.notify_all();
  if (desktop.joinable()) desktop.join();
  ASSERT_TRUE(ran.has_value()) << ran.error();

  EXPECT_EQ(scale_before, 1.0f);
  EXPECT_EQ(size_before, std::make_pair(600, 470));
  EXPECT_TRUE(scale_event);
  EXPECT_TRUE(redrawn_at_two);
  EXPECT_EQ(app_->scale, 2.0f);
  EXPECT_EQ(app_->canvas.width, 1200u);
  EXPECT_EQ(window_->layers.scale, 2.0f) << "the layers were rebuilt for the new scale";
  EXPECT_EQ(server_size(), std::make_pair(1200, 940));
  const std::vector<std::uint32_t> expected = offscreen_welcome(2.0f);
  EXPECT_EQ(differing(window_pixels(1200, 940, expected), expected), 0u);
}

}  // namespace
}  // namespace kestrano
