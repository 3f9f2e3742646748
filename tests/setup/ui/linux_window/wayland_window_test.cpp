// The real window on a real Wayland compositor: weston with its X11 backend inside an Xvfb of the
// test's own (weston's headless backend offers no seat, which SDL needs). What the window draws is
// read back from weston's output window on that X server.
#include <gtest/gtest.h>
// clang-format off
#include <SDL.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "setup/linux/launch.hpp"
#include "setup/ui/linux_window/activation.hpp"
#include "setup/ui/linux_window/window.hpp"
#include "tests/setup/ui/linux_window/display_servers.hpp"
#include "tests/setup/ui/linux_window/launch_probe.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_files.hpp"
#include "tests/support/xvfb.hpp"

namespace kestrano {
namespace {

using namespace std::chrono_literals;

// This process's standard error goes to a file while the object lives; text() ends that and gives
// what was written meanwhile (by SDL and the libraries it loads as much as by us).
class StandardErrorCapture {
 public:
  StandardErrorCapture() : saved_(::dup(STDERR_FILENO)) {
    std::fflush(stderr);
    const int file =
        ::open((folder_.path() / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file >= 0) {
      ::dup2(file, STDERR_FILENO);
      ::close(file);
    }
  }
  StandardErrorCapture(const StandardErrorCapture&) = delete;
  StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;
  ~StandardErrorCapture() { restore(); }

  std::string text() {
    restore();
    return test::read_file(folder_.path() / "stderr");
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }

  test::TempDir folder_;
  int saved_;
};

class WaylandWindow : public ::testing::Test {
 protected:
  explicit WaylandWindow(int output_scale = 1) : output_scale_(output_scale) {}

  void SetUp() override {
    xvfb_ = std::make_unique<test::Xvfb>(test::Xvfb::Options{
        .screen = output_scale_ == 1 ? "1280x1024x24" : "2560x2048x24", .log = logs_.path() / "xvfb.log"});
    ASSERT_FALSE(xvfb_->display().empty()) << "Xvfb did not start:\n" << xvfb_->log_text();
    screen_ = XOpenDisplay(xvfb_->display().c_str());
    ASSERT_NE(screen_, nullptr);
    // The pointer out of the coming weston's output, so that no cursor covers the window.
    XWarpPointer(screen_, None, DefaultRootWindow(screen_), 0, 0, 0, 0, 1279 * output_scale_,
                 1023 * output_scale_);
    XSync(screen_, False);
    const std::string socket = "kestrano-test-" + std::to_string(getpid());
    weston_ = std::make_unique<testing::Compositor>(
        std::vector<std::string>{"weston", "--backend=x11-backend.so", "--socket=" + socket, "--width=1024",
                                 "--height=768", "--scale=" + std::to_string(output_scale_), "--use-pixman",
                                 "--idle-time=0", "--no-config"},
        std::vector<std::string>{"DISPLAY=" + xvfb_->display()}, runtime_.path(), socket,
        logs_.path() / "weston.log");
    ASSERT_TRUE(weston_->ready()) << "weston did not start:\n" << weston_->log_text();
    env_.set("XDG_RUNTIME_DIR", runtime_.path());
    env_.set("WAYLAND_DISPLAY", socket);
    env_.set("SDL_VIDEODRIVER", "wayland");
    env_.unset("DISPLAY");
    env_.unset("DESKTOP_STARTUP_ID");
    env_.unset("XDG_ACTIVATION_TOKEN");
  }

  void start_library() {
    Result<WindowLibrary, std::string> library = WindowLibrary::start();
    ASSERT_TRUE(library.has_value()) << library.error();
    library_.emplace(std::move(library).value());
    ASSERT_EQ(current_display_protocol(), DisplayProtocol::Wayland);
  }

  void TearDown() override {
    slots_ = {};
    library_.reset();
    if (screen_ != nullptr) XCloseDisplay(screen_);
  }

  void open() {
    app_.canvas = Canvas::make(1, 1, 1.0f);
    const Result<void, std::string> created = create_window(app_, slots_, loop_);
    ASSERT_TRUE(created.has_value()) << created.error();
  }

  // Pixels of the X server's whole screen (weston's output is a window on it) equal to `rgb`,
  // once there are exactly `wanted` of them or after 10 s, pumping SDL's events meanwhile.
  std::size_t screen_pixels_of(std::uint32_t rgb, std::size_t wanted) {
    std::size_t count = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    do {
      SDL_PumpEvents();
      const Window root = DefaultRootWindow(screen_);
      XWindowAttributes attributes;
      XGetWindowAttributes(screen_, root, &attributes);
      XImage* image = XGetImage(screen_, root, 0, 0, static_cast<unsigned>(attributes.width),
                                static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
      count = 0;
      if (image != nullptr) {
        for (int y = 0; y < attributes.height; ++y) {
          for (int x = 0; x < attributes.width; ++x) {
            if ((XGetPixel(image, x, y) & 0xFFFFFFu) == rgb) ++count;
          }
        }
        XDestroyImage(image);
      }
      if (count == wanted) break;
      std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return count;
  }

  // Declared first, so that the environment is put back after everything else has gone.
  test::EnvGuard env_;
  int output_scale_;
  test::TempDir logs_;
  test::TempDir runtime_;  // mode 0700, as the protocol's runtime folder must be
  std::unique_ptr<test::Xvfb> xvfb_;
  std::unique_ptr<testing::Compositor> weston_;
  Display* screen_ = nullptr;
  std::optional<WindowLibrary> library_;
  App app_;
  WindowSlots slots_;
  LoopControl loop_;
};

TEST_F(WaylandWindow, OpensAndDraws) {
  start_library();
  open();
  EXPECT_TRUE(loop_.redraw_requested);
  ASSERT_TRUE(slots_.window);
  ASSERT_TRUE(slots_.surface);
  EXPECT_EQ(window_inner_size(*slots_.window), (PhysicalSize{600, 470}));
  EXPECT_EQ(app_.canvas.width, 600u);
  EXPECT_EQ(app_.canvas.height, 470u);

  // A colour nothing else on weston's screen has, over the whole canvas.
  for (Pixel& p : app_.canvas.pixels) p = make_pixel(0x12, 0xAB, 0x34, 0xFF);
  present_frame(slots_, app_.canvas, Rgba{0, 0, 0, 1});
  EXPECT_EQ(screen_pixels_of(0x12AB34u, 600u * 470u), 600u * 470u);

  // The left half in another colour: the framebuffer follows each frame.
  for (std::uint32_t y = 0; y < 470; ++y) {
    for (std::uint32_t x = 0; x < 300; ++x) app_.canvas.at(x, y) = make_pixel(0x9E, 0x07, 0xC3, 0xFF);
  }
  present_frame(slots_, app_.canvas, Rgba{0, 0, 0, 1});
  EXPECT_EQ(screen_pixels_of(0x9E07C3u, 300u * 470u), 300u * 470u);

  finish_close(app_, slots_, loop_, std::nullopt);
  EXPECT_TRUE(loop_.exit_requested);
  EXPECT_EQ(screen_pixels_of(0x12AB34u, 0), 0u);
}

TEST_F(WaylandWindow, PrintsNothingOnStandardError) {
  StandardErrorCapture errors;
  start_library();
  open();
  for (Pixel& p : app_.canvas.pixels) p = make_pixel(0x12, 0xAB, 0x34, 0xFF);
  present_frame(slots_, app_.canvas, Rgba{0, 0, 0, 1});
  EXPECT_EQ(screen_pixels_of(0x12AB34u, 600u * 470u), 600u * 470u);
  finish_close(app_, slots_, loop_, std::nullopt);
  library_.reset();
  EXPECT_EQ(errors.text(), "");
}

TEST_F(WaylandWindow, AppearsWithItsFirstFrame) {
  start_library();
  app_.canvas = Canvas::make(1, 1, 1.0f);
  const Result<void, std::string> created = create_window(app_, slots_, loop_, [](App& app) {
    for (Pixel& p : app.canvas.pixels) p = make_pixel(0x12, 0xAB, 0x34, 0xFF);
  });
  ASSERT_TRUE(created.has_value()) << created.error();
  // No frame presented since: the window mapped with this one.
  EXPECT_EQ(screen_pixels_of(0x12AB34u, 600u * 470u), 600u * 470u);
}

TEST_F(WaylandWindow, TheStartupTokenStaysInTheEnvironment) {
  env_.set("XDG_ACTIVATION_TOKEN", "kestrano-test-token");
  env_.set("DESKTOP_STARTUP_ID", "x11-only");
  start_library();
  open();
  ASSERT_NE(getenv("XDG_ACTIVATION_TOKEN"), nullptr);
  EXPECT_STREQ(getenv("XDG_ACTIVATION_TOKEN"), "kestrano-test-token");
  ASSERT_NE(getenv("DESKTOP_STARTUP_ID"), nullptr);
  EXPECT_STREQ(getenv("DESKTOP_STARTUP_ID"), "x11-only");
  // The application id goes to the compositor only: nothing we start inherits it.
  EXPECT_EQ(getenv("SDL_VIDEO_WAYLAND_WMCLASS"), nullptr);
  EXPECT_EQ(getenv("SDL_VIDEO_X11_WMCLASS"), nullptr);
}

TEST_F(WaylandWindow, WithoutActivationSupportTheCloseLaunchesAtOnceWithoutAToken) {
  // weston offers no xdg_activation_v1: no token can be asked for.
  testing::LaunchProbe probe;
  pending_launch().set(probe.script());
  start_library();
  open();
  apply_window_commands(app_, slots_, loop_, {WindowCommand::close});
  EXPECT_TRUE(loop_.exit_requested);
  EXPECT_FALSE(app_.close_deadline);
  EXPECT_FALSE(slots_.window);
  EXPECT_EQ(probe.seen(), "none none");
}

// An output at scale 2: the window is 1200 x 940 physical pixels, and so are the canvas and the
// framebuffer, shown unscaled.
class WaylandHiDpiWindow : public WaylandWindow {
 protected:
  WaylandHiDpiWindow() : WaylandWindow(2) {}
};

TEST_F(WaylandHiDpiWindow, DrawsEveryPhysicalPixel) {
  start_library();
  open();
  ASSERT_TRUE(slots_.window);
  EXPECT_EQ(window_scale_factor(*slots_.window), 2.0);
  EXPECT_EQ(window_inner_size(*slots_.window), (PhysicalSize{1200, 940}));
  EXPECT_EQ(app_.scale, 2.0f);
  ASSERT_EQ(app_.canvas.width, 1200u);
  ASSERT_EQ(app_.canvas.height, 940u);
  // One-pixel columns alternate: any scaling on the way would blend or drop them.
  for (std::uint32_t y = 0; y < 940; ++y) {
    for (std::uint32_t x = 0; x < 1200; ++x) {
      app_.canvas.at(x, y) =
          x % 2 == 0 ? make_pixel(0x12, 0xAB, 0x34, 0xFF) : make_pixel(0x9E, 0x07, 0xC3, 0xFF);
    }
  }
  present_frame(slots_, app_.canvas, Rgba{0, 0, 0, 1});
  EXPECT_EQ(screen_pixels_of(0x12AB34u, 600u * 940u), 600u * 940u);
  EXPECT_EQ(screen_pixels_of(0x9E07C3u, 600u * 940u), 600u * 940u);
}

// sway (wlroots) with its X11 backend inside our Xvfb, in its default settings: a tiling
// compositor, which tiles every window that does not tell it otherwise. sway refuses to run as
// root, so a root test runs it as nobody in a runtime folder of nobody's.
class SwaySession : public ::testing::Test {
 protected:
  explicit SwaySession(int output_scale = 1) : output_scale_(output_scale) {}

  void SetUp() override {
    xvfb_ = std::make_unique<test::Xvfb>(test::Xvfb::Options{
        .screen = output_scale_ == 1 ? "1280x1024x24" : "2560x2048x24", .log = logs_.path() / "xvfb.log"});
    ASSERT_FALSE(xvfb_->display().empty()) << "Xvfb did not start:\n" << xvfb_->log_text();
    const std::filesystem::path config = runtime_.path() / "config";
    std::ofstream out(config);
    out << "output * bg #000000 solid_color\n";
    // Room on the scaled output for the whole window: 1024 x 768 logical pixels.
    if (output_scale_ != 1) {
      out << "output * mode " << 1024 * output_scale_ << "x" << 768 * output_scale_ << " scale "
          << output_scale_ << "\n";
    }
    out.close();
    std::vector<std::string> argv = {"sway", "-c", config.string()};
    if (geteuid() == 0) {
      ASSERT_EQ(chown(runtime_.path().c_str(), 65534, 65534), 0);
      argv.insert(argv.begin(), {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
    }
    sway_ = std::make_unique<testing::Compositor>(
        argv,
        std::vector<std::string>{"DISPLAY=" + xvfb_->display(), "HOME=" + runtime_.path().string(),
                                 "WLR_BACKENDS=x11", "WLR_RENDERER=pixman"},
        runtime_.path(), "wayland-1", logs_.path() / "sway.log");
    ASSERT_TRUE(sway_->ready()) << "sway did not start:\n" << sway_->log_text();
    env_.set("XDG_RUNTIME_DIR", runtime_.path());
    env_.set("WAYLAND_DISPLAY", "wayland-1");
    env_.set("SDL_VIDEODRIVER", "wayland");
    env_.unset("DISPLAY");
    env_.unset("DESKTOP_STARTUP_ID");
    env_.unset("XDG_ACTIVATION_TOKEN");
  }

  void TearDown() override {
    slots_ = {};
    library_.reset();
  }

  void open() {
    Result<WindowLibrary, std::string> library = WindowLibrary::start();
    ASSERT_TRUE(library.has_value()) << library.error();
    library_.emplace(std::move(library).value());
    app_.canvas = Canvas::make(1, 1, 1.0f);
    const Result<void, std::string> created = create_window(app_, slots_, loop_);
    ASSERT_TRUE(created.has_value()) << created.error();
  }

  // sway's own account of its windows, through its control socket, once `done` holds for it or
  // after 5 s, pumping SDL's events meanwhile.
  std::string sway_tree(const std::function<bool(const std::string&)>& done) {
    std::string socket;
    for (const auto& entry : std::filesystem::directory_iterator(runtime_.path())) {
      if (entry.path().filename().string().starts_with("sway-ipc.")) socket = entry.path().string();
    }
    if (socket.empty()) {
      ADD_FAILURE() << "no control socket of sway's";
      return std::string();
    }
    std::string tree;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      SDL_PumpEvents();
      tree = testing::command_output("swaymsg -s '" + socket + "' -r -t get_tree");
      if (done(tree)) break;
      std::this_thread::sleep_for(50ms);
    }
    return tree;
  }

  test::EnvGuard env_;
  int output_scale_;
  test::TempDir logs_;
  test::TempDir runtime_;
  std::unique_ptr<test::Xvfb> xvfb_;
  std::unique_ptr<testing::Compositor> sway_;
  std::optional<WindowLibrary> library_;
  App app_;
  WindowSlots slots_;
  LoopControl loop_;
};

// Where sway holds the window of `app_id` in its tree: the node, and whether it lies among the
// floating nodes of its workspace. No node when there is none or the tree cannot be read.
struct SwayPlace {
  nlohmann::json node;
  bool floating = false;
};

std::optional<SwayPlace> sway_node(const nlohmann::json& parent, const std::string& app_id, bool floating) {
  if (parent.value("app_id", nlohmann::json()) == app_id) return SwayPlace{parent, floating};
  for (const char* list : {"nodes", "floating_nodes"}) {
    if (!parent.contains(list) || !parent[list].is_array()) continue;
    for (const nlohmann::json& child : parent[list]) {
      if (std::optional<SwayPlace> found =
              sway_node(child, app_id, floating || std::string_view(list) == "floating_nodes")) {
        return found;
      }
    }
  }
  return std::nullopt;
}

std::optional<SwayPlace> sway_node(const std::string& tree, const std::string& app_id) {
  const nlohmann::json parsed = nlohmann::json::parse(tree, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return sway_node(parsed, app_id, false);
}

// A tiled window would be stretched over the workspace with sway's title bar above it; the
// window's one size makes sway float it at that size in logical pixels, with no bar of sway's, at
// any output scale. Nothing is printed on the way.
class SwayWindow : public SwaySession, public ::testing::WithParamInterface<int> {
 protected:
  SwayWindow() : SwaySession(GetParam()) {}
};

TEST_P(SwayWindow, FloatsAtItsOwnSize) {
  StandardErrorCapture errors;
  open();
  // A Wayland window is mapped with its first frame.
  present_frame(slots_, app_.canvas, Rgba{0, 0, 0, 1});
  const std::string tree = sway_tree([](const std::string& tree) {
    const std::optional<SwayPlace> place = sway_node(tree, "kestrano");
    return place && place->floating && place->node["rect"]["width"] == 600;
  });
  const std::optional<SwayPlace> place = sway_node(tree, "kestrano");
  ASSERT_TRUE(place) << tree;
  EXPECT_TRUE(place->floating) << place->node.dump(2);
  EXPECT_EQ(place->node["rect"]["width"], 600) << place->node.dump(2);
  EXPECT_EQ(place->node["rect"]["height"], 470) << place->node.dump(2);
  // No title bar or border of sway's around the window's own.
  EXPECT_EQ(place->node["deco_rect"]["height"], 0) << place->node.dump(2);
  EXPECT_EQ(place->node["current_border_width"], 0) << place->node.dump(2);
  const auto scale = static_cast<std::uint32_t>(GetParam());
  EXPECT_EQ(window_inner_size(*slots_.window), (PhysicalSize{600 * scale, 470 * scale}));
  EXPECT_EQ(errors.text(), "");
}

INSTANTIATE_TEST_SUITE_P(OutputScales, SwayWindow, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "scale" + std::to_string(info.param);
                         });

// A compositor that gives activation tokens.
class WaylandActivation : public SwaySession {
 protected:
  void SetUp() override {
    SwaySession::SetUp();
    if (HasFatalFailure()) return;
    // As a launcher would start us; this compositor takes tokens, so SDL uses it and removes it.
    env_.set("XDG_ACTIVATION_TOKEN", "kestrano-startup-token");
    open();
  }

  std::optional<ActivationTokenEvent> next_token_event() {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      SDL_Event event;
      while (SDL_PollEvent(&event) == 1) {
        if (std::optional<ActivationTokenEvent> token = read_activation_token(event)) return token;
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }
};

TEST_F(WaylandActivation, TheStartupTokenStaysInTheEnvironment) {
  ASSERT_NE(getenv("XDG_ACTIVATION_TOKEN"), nullptr);
  EXPECT_STREQ(getenv("XDG_ACTIVATION_TOKEN"), "kestrano-startup-token");
}

TEST_F(WaylandActivation, TheCompositorSeesTheApplicationIdAndTitle) {
  // A Wayland window is mapped with its first frame.
  present_frame(slots_, app_.canvas, Rgba{0, 0, 0, 1});
  const std::string tree = sway_tree(
      [](const std::string& tree) { return tree.find("\"app_id\": \"kestrano\"") != std::string::npos; });
  EXPECT_NE(tree.find("\"app_id\": \"kestrano\""), std::string::npos) << tree;
  EXPECT_NE(tree.find("\"name\": \"Kestrano Setup\""), std::string::npos) << tree;
}

TEST_F(WaylandActivation, TheTokenArrivesAsAnEventWithItsSerialAndGoesToTheApp) {
  testing::LaunchProbe probe;
  pending_launch().set(probe.script());
  apply_window_commands(app_, slots_, loop_, {WindowCommand::close});
  ASSERT_TRUE(app_.close_deadline);
  EXPECT_TRUE(slots_.window);
  EXPECT_FALSE(loop_.exit_requested);

  const std::optional<ActivationTokenEvent> token = next_token_event();
  ASSERT_TRUE(token);
  EXPECT_EQ(token->serial, app_.token_serial);
  EXPECT_FALSE(token->token.empty());
  // Each event is read once.
  SDL_Event again{};
  again.type = activation_token_event_type();
  again.user.data1 = reinterpret_cast<void*>(static_cast<std::uintptr_t>(token->serial));
  EXPECT_FALSE(read_activation_token(again));

  finish_close(app_, slots_, loop_, token->token);
  EXPECT_EQ(probe.seen(), token->token + " " + token->token);
  EXPECT_TRUE(loop_.exit_requested);
  EXPECT_FALSE(slots_.window);
}

TEST_F(WaylandActivation, RequestsAreToldApartByTheirSerials) {
  // Two windows' worth of requests in flight: each answer names its own request.
  ASSERT_TRUE(slots_.window->link);
  ASSERT_TRUE(slots_.window->link->request_token(1001));
  ASSERT_TRUE(slots_.window->link->request_token(1002));
  std::vector<std::uint64_t> serials;
  std::vector<std::string> tokens;
  for (int i = 0; i < 2; ++i) {
    const std::optional<ActivationTokenEvent> token = next_token_event();
    ASSERT_TRUE(token);
    serials.push_back(token->serial);
    tokens.push_back(token->token);
  }
  std::sort(serials.begin(), serials.end());
  EXPECT_EQ(serials, (std::vector<std::uint64_t>{1001, 1002}));
  EXPECT_NE(tokens[0], tokens[1]);
}

}  // namespace
}  // namespace kestrano
