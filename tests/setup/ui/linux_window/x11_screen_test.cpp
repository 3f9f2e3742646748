// The window on X11 screens of given sizes, with no window manager and under openbox: Xft.dpi is
// set with xrdb as a desktop's settings daemon sets it, the window runs in the real event loop,
// and a connection of the test's own reads where the X server has it.
// gtest and our own headers before Xlib: Xlib's macros (None, Bool) would break their names.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "setup/ui/linux_window/event_handler.hpp"
#include "setup/ui/linux_window/event_loop.hpp"
#include "tests/setup/ui/app/frame_scenes.hpp"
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

// Where the X server has the window: its top-left corner on the root window and its size.
struct Geometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Geometry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Geometry& g) {
  return out << g.width << " x " << g.height << " at +" << g.x << "+" << g.y;
}

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

enum class Manager : std::uint8_t { none, openbox };

std::string manager_name(Manager manager) { return manager == Manager::openbox ? "Openbox" : "NoManager"; }

void PrintTo(Manager manager, std::ostream* out) { *out << manager_name(manager); }

// What happens at a step: the desktop's resources change, or the window is moved.
struct Step {
  std::function<void()> act;
  Geometry wanted;
  bool place_checked = true;  // false: only the size is wanted, anywhere wholly on the screen
};

// What the window was like when its step ended.
struct Seen {
  bool reached = false;
  Geometry geometry;
  float scale = 0.0f;
  std::uint32_t canvas_width = 0;
  std::uint32_t canvas_height = 0;
};

class X11Screen : public ::testing::Test {
 protected:
  void TearDown() override {
    if (window_) {
      window_->slots.surface.reset();
      window_->slots.window.reset();
      window_.reset();
    }
    loop_.reset();
    if (observer_ != nullptr) XCloseDisplay(observer_);
    openbox_.reset();
  }

  // An X server with screen `screen` ("WxH"), the resources `resources` on its root window and
  // openbox when asked for, and the event loop connected to it.
  void start(const std::string& screen, const std::string& resources, Manager manager) {
    screen_ = screen;
    xvfb_ = std::make_unique<test::Xvfb>(
        test::Xvfb::Options{.screen = screen + "x24", .log = logs_.path() / "xvfb.log"});
    ASSERT_FALSE(xvfb_->display().empty()) << "Xvfb did not start:\n" << xvfb_->log_text();
    setenv("DISPLAY", xvfb_->display().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("SDL_VIDEODRIVER", "x11", 1);
    merge_resources(resources);
    if (manager == Manager::openbox) {
      openbox_ = std::make_unique<test::Openbox>(xvfb_->display());
      ASSERT_TRUE(openbox_->ready()) << "openbox did not start:\n" << openbox_->log_text();
    }
    observer_ = XOpenDisplay(xvfb_->display().c_str());
    ASSERT_NE(observer_, nullptr);
    // Reading a window that is not yet mapped, or has just been reparented, fails and is tried again.
    XSetErrorHandler(&ignore_x_errors);
    auto loop = EventLoop::create();
    ASSERT_TRUE(loop.has_value()) << loop.error();
    loop_ = std::move(*loop);
    app_.emplace(testing::make_test_app(SetupMode::Install, root_.path(), std::chrono::steady_clock::now()));
    window_ = std::make_unique<WindowState>();
  }

  void merge_resources(const std::string& resources) {
    const std::filesystem::path file = logs_.path() / "resources";
    std::ofstream(file) << resources;
    const std::string command =
        "xrdb -nocpp -display " + xvfb_->display() + " -merge '" + file.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  Window x11_window() const {
    if (!window_ || !window_->slots.window) return 0;
    return testing::x11_window_of(window_->slots.window->window.get());
  }

  // The window's geometry on the root window, as the X server has it now; all 0 while it is not
  // viewable.
  Geometry geometry() const {
    XSync(observer_, False);
    const Window window = x11_window();
    XWindowAttributes attributes{};
    if (window == 0 || XGetWindowAttributes(observer_, window, &attributes) == 0 ||
        attributes.map_state != IsViewable) {
      return {};
    }
    int x = 0;
    int y = 0;
    Window child = 0;
    if (XTranslateCoordinates(observer_, window, DefaultRootWindow(observer_), 0, 0, &x, &y, &child) == 0) {
      return {};
    }
    return {x, y, attributes.width, attributes.height};
  }

  bool on_screen(const Geometry& g) const {
    const int width = DisplayWidth(observer_, DefaultScreen(observer_));
    const int height = DisplayHeight(observer_, DefaultScreen(observer_));
    return g.width > 0 && g.x >= 0 && g.y >= 0 && g.x + g.width <= width && g.y + g.height <= height;
  }

  // Whether a window manager has taken the window in (it sets WM_STATE on it).
  bool managed() const {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const Atom state = XInternAtom(observer_, "WM_STATE", False);
    const bool read = XGetWindowProperty(observer_, x11_window(), state, 0, 2, False, state, &type, &format,
                                         &count, &after, &data) == Success;
    if (data != nullptr) XFree(data);
    return read && type == state && count > 0;
  }

  // The flags of the window's WM_NORMAL_HINTS.
  long normal_hints_flags() const {
    XSizeHints hints{};
    long supplied = 0;
    if (XGetWMNormalHints(observer_, x11_window(), &hints, &supplied) == 0) return 0;
    return hints.flags;
  }

  // Runs the real event loop: once the window is open, each step's action, then the step ends
  // when a frame is drawn while the window has the step's geometry (or after 10 s). One Seen a
  // step, up to the first that timed out.
  std::vector<Seen> run(const std::vector<Step>& steps) {
    std::vector<Seen> seen;
    std::size_t index = 0;
    bool acted = false;
    std::chrono::steady_clock::time_point deadline;
    Geometry last;
    // Wake-ups keep the loop looking at the window while nothing else happens.
    std::atomic<bool> done = false;
    std::thread ticker([&] {
      while (!done) {
        std::this_thread::sleep_for(50ms);
        loop_->waker()();
      }
    });
    std::optional<Result<void, std::string>> ran;
    try {
      ran = loop_->run([&](const LoopEvent& event) {
        handle_event(*app_, *window_, event, *loop_);
        if (!window_->slots.window) return;
        if (index == steps.size()) {
          loop_->exit();
          return;
        }
        const Step& step = steps[index];
        if (!acted) {
          if (step.act) step.act();
          acted = true;
          deadline = std::chrono::steady_clock::now() + 10s;
          return;
        }
        if (!std::holds_alternative<RedrawRequested>(event)) return;
        last = geometry();
        const bool reached = step.place_checked
                                 ? last == step.wanted
                                 : last.width == step.wanted.width && last.height == step.wanted.height;
        const bool late = std::chrono::steady_clock::now() > deadline;
        if (!reached && !late) return;
        seen.push_back({reached, last, app_->scale, app_->canvas.width, app_->canvas.height});
        ++index;
        acted = false;
        if (!reached) loop_->exit();
      });
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the loop ended by an exception: " << e.what();
    }
    done = true;
    ticker.join();
    if (ran) {
      EXPECT_TRUE(ran->has_value()) << ran->error();
    }
    return seen;
  }

  // Each step's end as wanted: reached, with the canvas of the window's size, wholly on the screen.
  void expect_steps(const std::vector<Step>& steps) {
    const std::vector<Seen> seen = run(steps);
    EXPECT_EQ(seen.size(), steps.size()) << "the loop ended early";
    for (std::size_t i = 0; i < seen.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i) + " on " + screen_);
      EXPECT_TRUE(seen[i].reached) << "wanted " << steps[i].wanted << ", the window is " << seen[i].geometry;
      EXPECT_TRUE(on_screen(seen[i].geometry)) << seen[i].geometry;
      EXPECT_EQ(seen[i].canvas_width, static_cast<std::uint32_t>(seen[i].geometry.width));
      EXPECT_EQ(seen[i].canvas_height, static_cast<std::uint32_t>(seen[i].geometry.height));
    }
    EXPECT_EQ(managed(), openbox_ != nullptr);
  }

  std::function<void()> desktop_dpi(const std::string& dpi) {
    return [this, dpi] { merge_resources("Xft.dpi:\t" + dpi + "\n"); };
  }

  test::TempDir logs_;
  test::TempDir root_;
  std::string screen_;
  std::unique_ptr<test::Xvfb> xvfb_;
  std::unique_ptr<test::Openbox> openbox_;
  Display* observer_ = nullptr;
  std::unique_ptr<EventLoop> loop_;
  std::optional<App> app_;
  std::unique_ptr<WindowState> window_;
};

// The window opens centred on its screen at its physical size, its place given as the program's
// own; openbox keeps that place.
struct OpeningCase {
  const char* screen;
  const char* dpi;
  Manager manager;
  float scale;
  Geometry wanted;
};

void PrintTo(const OpeningCase& c, std::ostream* out) {
  *out << c.screen << " at " << c.dpi << " dpi, " << manager_name(c.manager);
}

class X11ScreenOpening : public X11Screen, public ::testing::WithParamInterface<OpeningCase> {};

TEST_P(X11ScreenOpening, CentredOnItsScreenAtItsPhysicalSize) {
  const OpeningCase& c = GetParam();
  start(c.screen, std::string("Xft.dpi:\t") + c.dpi + "\n", c.manager);
  expect_steps({{{}, c.wanted}});
  EXPECT_EQ(app_->scale, c.scale);
  const long flags = normal_hints_flags();
  EXPECT_NE(flags & PPosition, 0) << flags;
  EXPECT_EQ(flags & USPosition, 0) << flags;
}

INSTANTIATE_TEST_SUITE_P(
    Screens, X11ScreenOpening,
    ::testing::Values(OpeningCase{"1920x1080", "192", Manager::none, 2.0f, {360, 70, 1200, 940}},
                      OpeningCase{"1920x1080", "192", Manager::openbox, 2.0f, {360, 70, 1200, 940}},
                      OpeningCase{"1280x1024", "192", Manager::none, 2.0f, {40, 42, 1200, 940}},
                      OpeningCase{"1280x1024", "192", Manager::openbox, 2.0f, {40, 42, 1200, 940}},
                      OpeningCase{"1920x1080", "144", Manager::none, 1.5f, {510, 187, 900, 705}},
                      OpeningCase{"1920x1080", "144", Manager::openbox, 1.5f, {510, 187, 900, 705}},
                      OpeningCase{"1920x1080", "120", Manager::none, 1.25f, {585, 246, 750, 588}}),
    [](const ::testing::TestParamInfo<OpeningCase>& info) {
      return std::string(info.param.screen) + "At" + info.param.dpi + "Dpi" +
             manager_name(info.param.manager);
    });

// 100 % to 200 % while the window is open: it grows around its centre; back at 100 % it is where
// it was. Moved near the screen's corner first, it grows onto the screen, not off it.
class X11ScreenChange : public X11Screen, public ::testing::WithParamInterface<Manager> {};

TEST_P(X11ScreenChange, ALiveScaleChangeKeepsTheCentreAndTheScreen) {
  start("1920x1080", "Xft.dpi:\t96\n", GetParam());
  const auto move_to = [this](int x, int y) {
    return [this, x, y] { SDL_SetWindowPosition(window_->slots.window->window.get(), x, y); };
  };
  expect_steps({
      {{}, {660, 305, 600, 470}},
      {desktop_dpi("192"), {360, 70, 1200, 940}},
      {desktop_dpi("96"), {660, 305, 600, 470}},
      {move_to(1300, 600), {1300, 600, 600, 470}},
      {desktop_dpi("192"), {720, 140, 1200, 940}},
  });
  EXPECT_EQ(app_->scale, 2.0f);
}

INSTANTIATE_TEST_SUITE_P(Managers, X11ScreenChange, ::testing::Values(Manager::none, Manager::openbox),
                         [](const ::testing::TestParamInfo<Manager>& info) {
                           return manager_name(info.param);
                         });

// Xft.dpi far beyond any screen: the factor is the largest at which the window fits the
// 1920 x 1080 screen, 1080 / 470 (1379 x 1080), at start and when the setting changes while the
// window is open; the program goes on drawing.
constexpr float kLargestOn1080 = 1080.0f / 470.0f;
const char* const kHugeDpis[] = {"1e6", "96000", "1e9", "500"};

class X11ScreenHugeDpi : public X11Screen, public ::testing::WithParamInterface<const char*> {};

TEST_P(X11ScreenHugeDpi, AtStartTheFactorIsTheLargestThatFits) {
  start("1920x1080", std::string("Xft.dpi:\t") + GetParam() + "\n", Manager::none);
  expect_steps({{{}, {270, 0, 1379, 1080}}});
  EXPECT_EQ(app_->scale, kLargestOn1080);
}

TEST_P(X11ScreenHugeDpi, AChangeWhileOpenGrowsToTheLargestThatFits) {
  start("1920x1080", "Xft.dpi:\t96\n", Manager::none);
  expect_steps({
      {{}, {660, 305, 600, 470}},
      {desktop_dpi(GetParam()), {270, 0, 1379, 1080}, false},
      {desktop_dpi("96"), {659, 305, 600, 470}, false},
      {desktop_dpi(GetParam()), {270, 0, 1379, 1080}, false},
  });
  EXPECT_EQ(app_->scale, kLargestOn1080);
}

INSTANTIATE_TEST_SUITE_P(Dpis, X11ScreenHugeDpi, ::testing::ValuesIn(kHugeDpis),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name;
                           for (const char* c = info.param; *c != '\0'; ++c) {
                             name += *c == '.' ? '_' : *c;
                           }
                           return name + "Dpi";
                         });

}  // namespace
}  // namespace kestrano
