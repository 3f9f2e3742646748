// The real window on a real X server: an Xvfb of the test's own, with no window manager. A second
// Xlib connection watches the root window the way a desktop would.
// gtest before Xlib: Xlib's macros (None, Bool) would break gtest's own names.
#include <gtest/gtest.h>
// clang-format off
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on
#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "setup/linux/launch.hpp"
#include "setup/ui/app/palette.hpp"
#include "setup/ui/app/texts.hpp"
#include "setup/ui/linux_window/activation.hpp"
#include "setup/ui/linux_window/icon.hpp"
#include "setup/ui/linux_window/window.hpp"
#include "tests/setup/ui/linux_window/display_servers.hpp"
#include "tests/setup/ui/linux_window/launch_probe.hpp"
#include "tests/setup/ui/linux_window/window_pixels.hpp"
#include "tests/support/xvfb.hpp"

namespace kestrano {
namespace {

using namespace std::chrono_literals;

// The desktop's side of the connection: reads properties, pixels and the client messages sent to
// the root window (startup notification, iconify requests).
class Observer {
 public:
  // A display that can't be opened leaves the pointer null and selects nothing; SetUp asserts on
  // display() before any other method is used, because the rest pass the pointer straight to Xlib.
  explicit Observer(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (display_ == nullptr) return;
    // Iconify requests are sent to the root under the substructure masks and startup notification
    // under PropertyChangeMask, so dropping either mask loses one of the two kinds of message.
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask | PropertyChangeMask);
    // Waits until the server has taken the selection. SDL talks over another connection, and a
    // message it sent before the selection took hold would be lost.
    XSync(display_, False);
  }
  Observer(const Observer&) = delete;
  Observer& operator=(const Observer&) = delete;
  ~Observer() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  Display* display() const { return display_; }

  // With False the atom is created when it does not exist yet. SetUp relies on that to make the
  // Motif atom known to the server.
  Atom atom(const char* name) const { return XInternAtom(display_, name, False); }

  // Returns the raw bytes as Xlib lays them out in memory. A property that is not set gives an
  // empty vector and leaves the type as None, so callers compare with "" or check the size.
  std::vector<unsigned char> property(Window window, const char* name, Atom* type = nullptr) const {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned char> bytes;
    // The length counts 32-bit units, so 1 << 24 asks for up to 64 MiB. That takes any property
    // used here in one read, the icon's 16386 values included, and `after` needs no second round.
    if (XGetWindowProperty(display_, window, atom(name), 0, 1 << 24, False, AnyPropertyType, &actual, &format,
                           &count, &after, &data) == Success &&
        data != nullptr) {
      // Xlib hands over format 32 as an array of C longs, whatever their width. On a 64-bit system
      // each item takes 8 bytes, and counting 4 would cut the data in half.
      const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
      bytes.assign(data, data + count * unit);
    }
    // Xlib may allocate a buffer even for a property without items, so it is freed whenever there
    // is one and not just after a copy.
    if (data != nullptr) XFree(data);
    if (type != nullptr) *type = actual;
    return bytes;
  }

  std::string text_property(Window window, const char* name) const {
    const std::vector<unsigned char> bytes = property(window, name);
    return std::string(bytes.begin(), bytes.end());
  }

  // Meant for properties of format 32, where property() returns whole longs; an unset one gives an
  // empty vector. Check the size before indexing, as the icon and Motif checks do.
  std::vector<long> cardinals(Window window, const char* name) const {
    const std::vector<unsigned char> bytes = property(window, name);
    std::vector<long> values(bytes.size() / sizeof(long));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(long));
    return values;
  }

  // Reads events for up to `wait`, stopping early once `enough` says so.
  template <class Enough>
  void read_events(std::chrono::milliseconds wait, Enough enough) {
    // The condition is tested before anything is read, so a message collected by an earlier call
    // ends this one at once. A condition that stays false makes the call last the full `wait`,
    // which is how tests show that nothing more arrives.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!enough()) {
      // Empties Xlib's own queue before sleeping. Events already moved from the socket into that
      // queue would not wake poll().
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        take(event);
      }
      // Checked after the queue is drained, so whatever had arrived by the deadline still counts.
      if (enough() || std::chrono::steady_clock::now() >= deadline) return;
      pollfd p{ConnectionNumber(display_), POLLIN, 0};
      // Sleeps at most 20 ms at a time, so the deadline is noticed soon even when the server stays
      // silent.
      poll(&p, 1, 20);
    }
  }

  // Complete startup-notification messages, in order of arrival.
  std::vector<std::string> startup_messages;
  // The data.l[0] of every WM_CHANGE_STATE request.
  std::vector<long> change_state_requests;

 private:
  // Joins the pieces of startup messages and records iconify requests; the other events that the
  // root's masks bring in are dropped.
  void take(const XEvent& event) {
    if (event.type != ClientMessage) return;
    const XClientMessageEvent& message = event.xclient;
    if (message.message_type == atom("WM_CHANGE_STATE")) {
      change_state_requests.push_back(message.data.l[0]);
      return;
    }
    const bool begin = message.message_type == atom("_NET_STARTUP_INFO_BEGIN");
    if (!begin && message.message_type != atom("_NET_STARTUP_INFO")) return;
    // Pieces are gathered by the window named in the message, so two messages sent in turns from
    // different windows do not mix.
    std::string& partial = partial_[message.window];
    if (begin) partial.clear();
    // A client message carries 20 bytes and a NUL ends the text. "remove:
    // ID=kestrano-test-7_TIME42" has 33 characters: 20 come in the BEGIN event, the other 13 and
    // the NUL in the next. Without a NUL the text stays in partial_ and waits for more.
    for (int i = 0; i < 20; ++i) {
      if (message.data.b[i] == '\0') {
        startup_messages.push_back(partial);
        partial_.erase(message.window);
        return;
      }
      partial += message.data.b[i];
    }
  }

  Display* display_;
  std::map<Window, std::string> partial_;
};

// Gives 0 when the slot is empty or SDL runs on something other than X11. No X window has id 0, so
// open() can assert on it.
Window x11_window_of(const WindowSlots& slots) {
  SDL_SysWMinfo info;
  // SDL reads the version to learn which layout of the struct the caller was built with, so it has
  // to be filled in before the query.
  SDL_VERSION(&info.version);
  if (!slots.window || SDL_GetWindowWMInfo(slots.window->window.get(), &info) != SDL_TRUE ||
      info.subsystem != SDL_SYSWM_X11) {
    return 0;
  }
  return info.info.x11.window;
}

// Flushes SDL's own connection and waits for the server to work through it. The server keeps no
// order between two connections, so without this the observer could read the window before SDL's
// drawing reached it.
void sync_sdl_display(const WindowSlots& slots) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (slots.window && SDL_GetWindowWMInfo(slots.window->window.get(), &info) == SDL_TRUE) {
    XSync(info.info.x11.display, False);
  }
}

// Xlib's default handler ends the process on an error. Asking about a destroyed window raises
// BadWindow, which has to come back as a failed call for window_exists to work.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

class X11Window : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server's log lies in logs_, which is declared before xvfb_ and therefore destroyed after
    // it.
    xvfb_ = std::make_unique<test::Xvfb>(test::Xvfb::Options{.log = logs_.path() / "xvfb.log"});
    ASSERT_FALSE(xvfb_->display().empty()) << "Xvfb did not start:\n" << xvfb_->log_text();
    // The environment is settled before WindowLibrary::start, so SDL picks X11 on this server.
    // Removing the session's own tokens keeps a test run started from a desktop from passing on
    // that desktop's startup id.
    setenv("DISPLAY", xvfb_->display().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("XDG_ACTIVATION_TOKEN");
    unsetenv("DESKTOP_STARTUP_ID");
    setenv("SDL_VIDEODRIVER", "x11", 1);
    observer_ = std::make_unique<Observer>(xvfb_->display());
    ASSERT_NE(observer_->display(), nullptr);
    // The handler belongs to the process, not to one connection, so it covers SDL's requests as
    // well as the observer's.
    XSetErrorHandler(&ignore_x_errors);
    // A desktop has this atom; SDL sets the no-decorations hint only when it exists.
    observer_->atom("_MOTIF_WM_HINTS");
    XSync(observer_->display(), False);
    Result<WindowLibrary, std::string> library = WindowLibrary::start();
    ASSERT_TRUE(library.has_value()) << library.error();
    library_.emplace(std::move(library).value());
    app_.canvas = Canvas::make(1, 1, 1.0f);
  }

  void TearDown() override {
    // Order matters: SDL's window goes before the library that made it, and both connections close
    // before xvfb_ is destroyed with the fixture. Xlib ends the process when a server vanishes
    // under an open connection it is still using.
    slots_ = {};
    library_.reset();
    observer_.reset();
  }

  // Can be called again in the same test once finish_close has emptied the slots; window_ then
  // holds the newest window's id.
  void open(SetupMode mode = SetupMode::Install) {
    app_.mode = mode;
    const Result<void, std::string> created = create_window(app_, slots_, loop_);
    ASSERT_TRUE(created.has_value()) << created.error();
    window_ = x11_window_of(slots_);
    ASSERT_NE(window_, 0u);
  }

  // The window's pixels as 0xRRGGBB words, once they equal `expected` or after 5 s.
  std::vector<std::uint32_t> window_pixels(std::uint32_t width, std::uint32_t height,
                                           const std::vector<std::uint32_t>& expected) {
    return testing::window_pixels_once_equal(observer_->display(), window_, width, height, expected,
                                             [this] { sync_sdl_display(slots_); });
  }

  // A destroyed window makes the query return 0, with the error itself swallowed by
  // ignore_x_errors.
  bool window_exists(Window window) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(observer_->display(), window, &attributes) != 0;
  }

  // SDL events until a token event arrives (at most `wait`).
  std::optional<ActivationTokenEvent> next_token_event(std::chrono::milliseconds wait = 5s) {
    // Events that are not tokens are taken off SDL's queue and dropped, so nothing else can be
    // looked for after this call. No token within `wait` gives nullopt, which the test without a
    // launch expects.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
      SDL_Event event;
      while (SDL_PollEvent(&event) == 1) {
        if (std::optional<ActivationTokenEvent> token = read_activation_token(event)) return token;
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  test::TempDir logs_;
  std::unique_ptr<test::Xvfb> xvfb_;
  std::unique_ptr<Observer> observer_;
  std::optional<WindowLibrary> library_;
  App app_;
  WindowSlots slots_;
  LoopControl loop_;
  Window window_ = 0;
};

TEST_F(X11Window, OpensWithItsSizeClassTitleAndIcon) {
  const Instant before = std::chrono::steady_clock::now();
  open();
  EXPECT_TRUE(loop_.redraw_requested);
  EXPECT_GE(app_.started_at, before);
  EXPECT_EQ(app_.scale, 1.0f);
  EXPECT_EQ(app_.canvas.width, 600u);
  EXPECT_EQ(app_.canvas.height, 470u);
  ASSERT_TRUE(slots_.surface);
  EXPECT_EQ(slots_.surface->window, slots_.window);

  // xwininfo and xprop ask the server over connections of their own, so the checks rest on what
  // other programs see rather than on what SDL believes.
  const std::string id = " -display " + xvfb_->display() + " -id " + std::to_string(window_);
  const std::string geometry = testing::command_output("xwininfo" + id);
  // The newline keeps a longer number, such as 6000, from matching.
  EXPECT_NE(geometry.find("Width: 600\n"), std::string::npos) << geometry;
  EXPECT_NE(geometry.find("Height: 470\n"), std::string::npos) << geometry;
  EXPECT_NE(geometry.find("Map State: IsViewable"), std::string::npos) << geometry;
  const std::string properties = testing::command_output("xprop" + id + " WM_CLASS WM_NORMAL_HINTS");
  EXPECT_NE(properties.find("WM_CLASS(STRING) = \"kestrano\", \"kestrano\""), std::string::npos)
      << properties;
  // Not resizable: the smallest and largest sizes are the same.
  EXPECT_NE(properties.find("program specified minimum size: 600 by 470"), std::string::npos) << properties;
  EXPECT_NE(properties.find("program specified maximum size: 600 by 470"), std::string::npos) << properties;

  EXPECT_EQ(observer_->text_property(window_, "_NET_WM_NAME"), "Kestrano Setup");
  // No decorations: the Motif hints' decoration field is 0.
  const std::vector<long> motif = observer_->cardinals(window_, "_MOTIF_WM_HINTS");
  ASSERT_GE(motif.size(), 3u);
  // The first value holds flags, and bit 2 says that the decorations field, the third value, is to
  // be honoured. A 0 there without the bit would mean nothing.
  EXPECT_NE(motif[0] & 2, 0);
  EXPECT_EQ(motif[2], 0);

  // The icon: 128 x 128, the built-in artwork in straight alpha, packed ARGB.
  const std::vector<long> icon = observer_->cardinals(window_, "_NET_WM_ICON");
  // Two values for width and height, then one per pixel: 2 + 16384 = 16386.
  ASSERT_EQ(icon.size(), 2u + 128u * 128u);
  EXPECT_EQ(icon[0], 128);
  EXPECT_EQ(icon[1], 128);
  const std::optional<WindowIcon> expected = built_in_window_icon();
  ASSERT_TRUE(expected);
  // Counting the differences gives one failure for a wrong icon instead of up to 16384.
  std::size_t differing = 0;
  for (std::size_t i = 0; i < 128u * 128u; ++i) {
    const std::uint8_t* p = &expected->rgba[i * 4];
    // The artwork is stored as R, G, B, A bytes and the property as ARGB words: bytes 11 22 33 FF
    // (hex) become 0xFF112233.
    const auto argb = static_cast<unsigned long>(p[3]) << 24 | static_cast<unsigned long>(p[0]) << 16 |
                      static_cast<unsigned long>(p[1]) << 8 | p[2];
    // On a 64-bit system the long can carry copies of the sign bit above bit 31, as every opaque
    // pixel has bit 31 set; the mask drops them before comparing.
    if ((static_cast<unsigned long>(icon[2 + i]) & 0xFFFFFFFFul) != argb) ++differing;
  }
  EXPECT_EQ(differing, 0u);
}

// English is the language while none has been chosen.
TEST_F(X11Window, TitleFollowsTheMode) {
  if (current_language() != "en") GTEST_SKIP() << "another language was chosen earlier in this process";
  for (const auto& [mode, title] : {std::pair{SetupMode::Install, "Kestrano Setup"},
                                    std::pair{SetupMode::Uninstall, "Uninstall Kestrano"}}) {
    open(mode);
    EXPECT_EQ(observer_->text_property(window_, "_NET_WM_NAME"), title);
    // Closes without a token and empties the slots, so the next round can open a window with the
    // other mode's title.
    finish_close(app_, slots_, loop_, std::nullopt);
  }
}

TEST_F(X11Window, PresentedFramesReadBackExactly) {
  open();
  // Every word different, with alpha bytes that must not show.
  Canvas& canvas = app_.canvas;
  for (std::uint32_t y = 0; y < canvas.height; ++y) {
    for (std::uint32_t x = 0; x < canvas.width; ++x) {
      // The casts wrap at 256, so column 300 has red 44. Alpha varies too and is often lower than
      // the colours, which would show up if presenting blended the canvas instead of copying it.
      canvas.at(x, y) = make_pixel(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                                   static_cast<std::uint8_t>(x ^ y), static_cast<std::uint8_t>(x + y));
    }
  }
  const Rgba background{0.2f, 0.4f, 0.6f, 1.0f};
  present_frame(slots_, canvas, background);
  std::vector<std::uint32_t> expected;
  // Drops the alpha byte, since the window is read back as 0xRRGGBB.
  for (const Pixel p : canvas.pixels) expected.push_back(p & 0xFFFFFFu);
  EXPECT_EQ(window_pixels(600, 470, expected), expected);

  // A canvas smaller than the window: the background fills the rest, right and below.
  const Canvas small = Canvas::make(400, 300, 1.0f);
  present_frame(slots_, small, background);
  // The background's parts times 255: 0.2, 0.4 and 0.6 give 51, 102 and 153, which is 0x336699.
  const std::uint32_t fill = 51u * 65536u + 102u * 256u + 153u;
  expected.assign(600u * 470u, fill);
  for (std::uint32_t y = 0; y < 300; ++y) {
    // The untouched canvas is zero in every byte and must show as black, not as the background,
    // although its alpha is 0.
    for (std::uint32_t x = 0; x < 400; ++x) expected[y * 600 + x] = 0;
  }
  EXPECT_EQ(window_pixels(600, 470, expected), expected);
}

TEST_F(X11Window, AppearsWithItsFirstFrameOrElseThePagesColour) {
  // Without a first frame of its own the window shows the page's colour: rgb(246, 247, 249).
  app_.palette = make_palette(Theme::Light);
  open();
  EXPECT_EQ(window_pixels(600, 470, std::vector<std::uint32_t>(600u * 470u, 0xF6F7F9u)),
            std::vector<std::uint32_t>(600u * 470u, 0xF6F7F9u));
  finish_close(app_, slots_, loop_, std::nullopt);

  // The callback finds the canvas already at the window's size, and what it paints has to reach
  // the window without a call of present_frame.
  const Result<void, std::string> created = create_window(app_, slots_, loop_, [](App& app) {
    for (std::uint32_t y = 0; y < app.canvas.height; ++y) {
      for (std::uint32_t x = 0; x < app.canvas.width; ++x) {
        app.canvas.at(x, y) =
            make_pixel(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 0x5A, 0xFF);
      }
    }
  });
  ASSERT_TRUE(created.has_value()) << created.error();
  window_ = x11_window_of(slots_);
  std::vector<std::uint32_t> expected;
  for (const Pixel p : app_.canvas.pixels) expected.push_back(p & 0xFFFFFFu);
  EXPECT_EQ(window_pixels(600, 470, expected), expected);
}

TEST_F(X11Window, MinimiseThenCloseIgnoresTheRestOfTheList) {
  open();
  const Window window = window_;
  apply_window_commands(app_, slots_, loop_,
                        {WindowCommand::minimise, WindowCommand::close, WindowCommand::minimise});
  EXPECT_TRUE(loop_.exit_requested);
  EXPECT_FALSE(slots_.window);
  EXPECT_FALSE(slots_.surface);
  EXPECT_FALSE(app_.close_deadline);
  // Without a window manager the iconify request is what shows: one, for IconicState.
  observer_->read_events(2s, [&] { return !observer_->change_state_requests.empty(); });
  // Spends the full 300 ms so that a second request, from the minimise after the close, would have
  // time to arrive.
  observer_->read_events(300ms, [] { return false; });
  EXPECT_EQ(observer_->change_state_requests, std::vector<long>{IconicState});
  EXPECT_FALSE(window_exists(window));
}

TEST_F(X11Window, StartupIdIsPutOnTheWindowAndEnded) {
  struct Case {
    const char* value;
    bool used;
  };
  // The byte 0xFF cannot occur in UTF-8. An id that holds it is expected to reach neither the
  // window nor the root.
  const Case cases[] = {{"kestrano-test-7_TIME42", true}, {"bad-\xff-id", false}};
  for (const Case& c : cases) {
    setenv("DESKTOP_STARTUP_ID", c.value, 1);
    setenv("XDG_ACTIVATION_TOKEN", "wayland-only", 1);
    observer_->startup_messages.clear();
    open();
    // A message that should come ends the wait early; one that should not costs the full 300 ms.
    observer_->read_events(c.used ? 2s : 300ms, [&] { return !observer_->startup_messages.empty(); });
    if (c.used) {
      EXPECT_EQ(observer_->text_property(window_, "_NET_STARTUP_ID"), c.value);
      EXPECT_EQ(observer_->startup_messages, std::vector<std::string>{std::string("remove: ID=") + c.value});
    } else {
      EXPECT_EQ(observer_->text_property(window_, "_NET_STARTUP_ID"), "");
      EXPECT_TRUE(observer_->startup_messages.empty());
    }
    // Both variables stay for the rest of the run.
    ASSERT_NE(getenv("DESKTOP_STARTUP_ID"), nullptr);
    EXPECT_STREQ(getenv("DESKTOP_STARTUP_ID"), c.value);
    ASSERT_NE(getenv("XDG_ACTIVATION_TOKEN"), nullptr);
    EXPECT_STREQ(getenv("XDG_ACTIVATION_TOKEN"), "wayland-only");
    finish_close(app_, slots_, loop_, std::nullopt);
  }
}

TEST_F(X11Window, CloseWithALaunchWaitingHandsTheNewStartupIdToTheApp) {
  testing::LaunchProbe probe;
  // Set before the close, since a waiting launch is what makes the close ask for a token instead
  // of ending at once.
  pending_launch().set(probe.script());
  open();
  apply_window_commands(app_, slots_, loop_, {WindowCommand::close});
  // The window stays open while the token is on its way.
  EXPECT_TRUE(slots_.window);
  EXPECT_FALSE(loop_.exit_requested);
  ASSERT_TRUE(app_.close_deadline);
  const auto wait = *app_.close_deadline - std::chrono::steady_clock::now();
  EXPECT_GT(wait, 0ns);
  EXPECT_LE(wait, 500ms);

  observer_->read_events(2s, [&] { return !observer_->startup_messages.empty(); });
  ASSERT_EQ(observer_->startup_messages.size(), 1u);
  const std::string& message = observer_->startup_messages[0];
  const std::string prefix = "new: ID=kestrano-setup-" + std::to_string(getpid()) + "-";
  ASSERT_EQ(message.rfind(prefix, 0), 0u) << message;
  // "new: ID=" is 8 characters long, so the id starts at 8; searching from there skips the blank
  // after "new:".
  const std::size_t id_end = message.find(' ', 8);
  const std::string id = message.substr(8, id_end - 8);
  EXPECT_EQ(message.substr(id_end), " NAME=Kestrano SCREEN=0");
  // The id carries the server's time.
  const std::size_t time = id.find("_TIME");
  ASSERT_NE(time, std::string::npos);
  EXPECT_GT(std::stoul(id.substr(time + 5)), 0ul);

  const std::optional<ActivationTokenEvent> token = next_token_event();
  ASSERT_TRUE(token);
  EXPECT_EQ(token->serial, app_.token_serial);
  // The id announced to the desktop and the one delivered through SDL's queue must be the same, or
  // the started app could not end the busy cursor.
  EXPECT_EQ(token->token, id);
  finish_close(app_, slots_, loop_, token->token);
  // The probe reports two values. Both hold the id here, and both read "none" after a close
  // without a token.
  EXPECT_EQ(probe.seen(), id + " " + id);
  EXPECT_TRUE(loop_.exit_requested);
  EXPECT_FALSE(slots_.window);
  EXPECT_FALSE(app_.close_deadline);
}

// The desktop shows a busy cursor from "new:" on; when the app cannot be started under that id,
// "remove:" ends it at once instead of at the desktop's own time-out.
TEST_F(X11Window, AnAppThatCannotStartHasItsStartupIdRemoved) {
  test::TempDir folder;
  const std::filesystem::path not_executable = folder.path() / "kestrano";
  std::ofstream(not_executable) << "#!/bin/sh\n";
  // Leaves the file readable but without any execute bit, so starting it fails, for root too.
  std::filesystem::permissions(not_executable, std::filesystem::perms::owner_read);
  for (const std::filesystem::path& app : {folder.path() / "missing", not_executable}) {
    SCOPED_TRACE(app.string());
    observer_->startup_messages.clear();
    pending_launch().set(app);
    open();
    apply_window_commands(app_, slots_, loop_, {WindowCommand::close});
    const std::optional<ActivationTokenEvent> token = next_token_event();
    ASSERT_TRUE(token);
    finish_close(app_, slots_, loop_, token->token);
    EXPECT_TRUE(loop_.exit_requested);
    EXPECT_FALSE(slots_.window);
    // Waits for two messages, "new:" and the "remove:" that follows it.
    observer_->read_events(2s, [&] { return observer_->startup_messages.size() >= 2; });
    ASSERT_FALSE(observer_->startup_messages.empty());
    // The blank after the id makes this a match of the whole id and not of its beginning.
    EXPECT_EQ(observer_->startup_messages[0].rfind("new: ID=" + token->token + " ", 0), 0u)
        << observer_->startup_messages[0];
    // Everything after the first message is compared as a list, so an additional or repeated
    // message fails as well as a missing one.
    const std::vector<std::string> after(observer_->startup_messages.begin() + 1,
                                         observer_->startup_messages.end());
    EXPECT_EQ(after, std::vector<std::string>{"remove: ID=" + token->token});
    // Clears exit_requested, which the first path left set and which would satisfy the check for
    // the second.
    loop_ = {};
  }
}

TEST_F(X11Window, ASecondCloseWhileWaitingClosesAtOnceWithoutAToken) {
  testing::LaunchProbe probe;
  pending_launch().set(probe.script());
  open();
  apply_window_commands(app_, slots_, loop_, {WindowCommand::close});
  ASSERT_TRUE(app_.close_deadline);
  // Kept before the second close so that the late event can be matched to the request that caused
  // it.
  const std::uint64_t serial = app_.token_serial;
  apply_window_commands(app_, slots_, loop_, {WindowCommand::close});
  EXPECT_TRUE(loop_.exit_requested);
  EXPECT_FALSE(slots_.window);
  EXPECT_FALSE(app_.close_deadline);
  EXPECT_EQ(probe.seen(), "none none");
  // The token still arrives, for a close that is over.
  const std::optional<ActivationTokenEvent> late = next_token_event();
  ASSERT_TRUE(late);
  EXPECT_EQ(late->serial, serial);
}

TEST_F(X11Window, CloseWithNothingWaitingAsksForNoToken) {
  open();
  apply_window_commands(app_, slots_, loop_, {WindowCommand::close});
  EXPECT_TRUE(loop_.exit_requested);
  EXPECT_FALSE(slots_.window);
  observer_->read_events(300ms, [] { return false; });
  EXPECT_TRUE(observer_->startup_messages.empty());
  // Looks at SDL's queue as well as the root window: neither may show a trace of a token.
  EXPECT_FALSE(next_token_event(300ms));
}

// The language is chosen once a process, so this runs last in its binary (CTest runs each test in
// a process of its own).
TEST_F(X11Window, TitleInRussian) {
  // Running again with Russian already chosen is fine; any other earlier choice cannot be undone,
  // so the test is skipped.
  if (!set_current_language("ru") && current_language() != "ru") {
    GTEST_SKIP() << "another language was chosen earlier in this process";
  }
  for (const auto& [mode, title] : {std::pair{SetupMode::Install, "Установка Kestrano"},
                                    std::pair{SetupMode::Uninstall, "Удаление Kestrano"}}) {
    open(mode);
    EXPECT_EQ(observer_->text_property(window_, "_NET_WM_NAME"), title);
    finish_close(app_, slots_, loop_, std::nullopt);
  }
}

}  // namespace
}  // namespace kestrano
