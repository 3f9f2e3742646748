// The installer program on a real X server, in a temporary home folder and a sandbox root, so
// nothing outside the test's folders is touched and no job is ever started.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on
#include <poll.h>

#include "tests/setup/program_fixture.hpp"

namespace kestrano {
namespace {

using namespace std::chrono_literals;
using testing::Installer;
using testing::windows_titled;
using testing::xdotool;

// Every test here runs with a sandbox root inside the temporary folder. ProgramTest::environment()
// removes KESTRANO_SETUP_SANDBOX, so a value inherited from the shell never reaches the installer;
// this class then puts its own in.
class Program : public testing::ProgramTest {
 protected:
  // This hides the base's function rather than overriding it, as that one is not virtual. The test
  // bodies get this version because they are members of classes derived from Program.
  std::map<std::string, std::optional<std::string>> environment() const {
    auto env = ProgramTest::environment();
    env["KESTRANO_SETUP_SANDBOX"] = (folder_ / "sandbox").string();
    return env;
  }
};

TEST_F(Program, OpensItsWindowAndEscapeClosesIt) {
  Installer installer(KESTRANO_SETUP_PROGRAM, {}, environment(), stderr_file("first"));
  // With `true` this polls until the window is up. The size check has to be an ASSERT, since
  // windows[0] is read after it.
  const std::vector<std::string> windows = windows_titled("Kestrano Setup", true);
  ASSERT_EQ(windows.size(), 1u) << installer.standard_error();
  // exit_code() returns none when the process had to be killed or died of a signal, so comparing
  // with 0 fails in those cases too, not only on another exit code.
  EXPECT_EQ(close_with_escape(installer, windows[0]), 0);
  EXPECT_EQ(installer.standard_error(), "");
}

TEST_F(Program, ModeAndLanguageFromTheCommandLineAndEnvironment) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> language;  // KESTRANO_SETUP_LANG; none leaves LANG to decide
    std::string title;
  };
  // The flag counts wherever it stands among the arguments, but only as the exact word:
  // "--uninstall=yes" still opens the setup window. The last case sets no KESTRANO_SETUP_LANG, so
  // the Russian title has to come from LANG.
  const Case cases[] = {
      {{"foo", "--uninstall", "bar"}, "en", "Uninstall Kestrano"},
      {{"--uninstall=yes"}, "en", "Kestrano Setup"},
      {{"--uninstall"}, std::nullopt, "Удаление Kestrano"},
  };
  for (const Case& c : cases) {
    auto env = environment();
    env["KESTRANO_SETUP_LANG"] = c.language;
    // These three take precedence over LANG in the usual locale lookup. Left in place, the
    // settings of the machine running the test could decide the title of the last case.
    env["LANGUAGE"] = std::nullopt;
    env["LC_ALL"] = std::nullopt;
    env["LC_MESSAGES"] = std::nullopt;
    env["LANG"] = "ru_RU.UTF-8";
    Installer installer(KESTRANO_SETUP_PROGRAM, c.args, env, stderr_file("mode"));
    const std::vector<std::string> windows = windows_titled(c.title, true);
    ASSERT_EQ(windows.size(), 1u) << c.title << ": " << installer.standard_error();
    // The cases share one runtime folder, and a second installer there gives up while the first
    // runs. Each process therefore has to end before the next turn of the loop starts another.
    EXPECT_EQ(close_with_escape(installer, windows[0]), 0) << c.title;
  }
}

TEST_F(Program, ASecondInstallerSaysSoAndLeavesTheFirstAlone) {
  Installer first(KESTRANO_SETUP_PROGRAM, {}, environment(), stderr_file("first"));
  const std::vector<std::string> windows = windows_titled("Kestrano Setup", true);
  ASSERT_EQ(windows.size(), 1u) << first.standard_error();

  // Both processes get the same XDG_RUNTIME_DIR, which is where the lock file lies. Starting the
  // second in the other mode shows that the lock covers setup and uninstall together, and gives it
  // a title that can be told from the first's.
  Installer second(KESTRANO_SETUP_PROGRAM, {"--uninstall"}, environment(), stderr_file("second"));
  EXPECT_EQ(second.exit_code(10s), 0);
  // The message is Russian although environment() sets KESTRANO_SETUP_LANG to "en"; that setting
  // is seen here only in the window titles.
  EXPECT_EQ(second.standard_error(), "kestrano-setup: установщик уже открыт\n");
  EXPECT_TRUE(windows_titled("Uninstall Kestrano", false).empty()) << "the second showed no window";
  EXPECT_TRUE(first.running());

  EXPECT_EQ(close_with_escape(first, windows[0]), 0);
  // The file outlives the installer that made it, so its mere presence must not be taken to mean
  // that one is running.
  EXPECT_TRUE(std::filesystem::exists(folder_ / "runtime" / "kestrano-setup.lock"));
}

TEST_F(Program, AKeyHeldBeforeTheWindowHadFocusDoesNothing) {
  Installer installer(KESTRANO_SETUP_PROGRAM, {}, environment(), stderr_file("held"));
  const std::vector<std::string> windows = windows_titled("Kestrano Setup", true);
  ASSERT_EQ(windows.size(), 1u) << installer.standard_error();
  // A second client is needed to own the focus while the key goes down. Its window is looked for
  // up to 300 times with 20 ms pauses, about 6 s plus the time xdotool takes.
  test::ChildProcess other = test::ChildProcess::start({"/usr/bin/xmessage", "-geometry", "+0+0", "other"});
  std::vector<std::string> others;
  for (int i = 0; i < 300 && others.empty(); ++i) {
    others = testing::lines(xdotool({"search", "--onlyvisible", "--class", "^Xmessage$"}));
    if (others.empty()) std::this_thread::sleep_for(20ms);
  }
  ASSERT_FALSE(others.empty());

  // Escape goes down in the other window and is still held (the server repeats it) when ours
  // gains focus.
  (void)xdotool({"windowfocus", "--sync", others[0]});
  (void)xdotool({"keydown", "Escape"});
  // Gives the press time to arrive at the other window before the focus moves.
  std::this_thread::sleep_for(300ms);
  (void)xdotool({"windowfocus", "--sync", windows[0]});
  // ends_within() leaves the process running when the time is up. exit_code() would kill it, and
  // the fresh press below would have nothing to close.
  EXPECT_FALSE(installer.ends_within(1s)) << "the held key closed the window";
  (void)xdotool({"keyup", "Escape"});
  EXPECT_EQ(close_with_escape(installer, windows[0]), 0) << "a fresh press does";
}

TEST_F(Program, TheCloseButtonClosesTheWindow) {
  Installer installer(KESTRANO_SETUP_PROGRAM, {}, environment(), stderr_file("click"));
  const std::vector<std::string> windows = windows_titled("Kestrano Setup", true);
  ASSERT_EQ(windows.size(), 1u) << installer.standard_error();
  // A press in the drag region of the title bar and one on the body do nothing visible here.
  (void)xdotool({"mousemove", "--window", windows[0], "--sync", "200", "16", "click", "1"});
  (void)xdotool({"mousemove", "--window", windows[0], "--sync", "300", "400", "click", "3"});
  // A wrong reaction to the clicks would come with a delay, so checking at once could pass too
  // early.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(installer.running());
  (void)xdotool({"mousemove", "--window", windows[0], "--sync", "577", "16", "click", "1"});
  EXPECT_EQ(installer.exit_code(10s), 0);
}

TEST_F(Program, UninstallRemovesTheInstallationAndDoneCloses) {
  const std::filesystem::path root = folder_ / "sandbox";
  const std::filesystem::path install_dir = root / "opt" / "kestrano";
  std::filesystem::create_directories(install_dir / "lib");
  std::filesystem::create_directories(root / "share" / "applications");
  {
    // Each stream is a temporary that closes at the end of its statement, so the files are
    // complete on disk before the installer starts.
    std::ofstream(install_dir / "kestrano") << "#!/bin/sh\n";
    std::ofstream(install_dir / "lib" / "data.bin") << "data";
    std::ofstream(root / "share" / "applications" / "kestrano.desktop")
        << "[Desktop Entry]\nType=Application\nName=Kestrano\nExec=" << (install_dir / "kestrano").string()
        << " -- %u\n";
  }
  Installer installer(KESTRANO_SETUP_PROGRAM, {"--uninstall"}, environment(), stderr_file("uninstall"));
  const std::vector<std::string> windows = windows_titled("Uninstall Kestrano", true);
  ASSERT_EQ(windows.size(), 1u) << installer.standard_error();
  // Enter is "Uninstall"; again while the folder stays, as a key sent too early reaches nobody.
  for (int attempt = 0; attempt < 10 && std::filesystem::exists(install_dir); ++attempt) {
    press(windows[0], "Return");
    // Waits up to 2 s (100 times 20 ms) after each Enter. Both loops stop once the folder is gone,
    // because a further Enter would land on the done screen and close the program before the check
    // that it still runs.
    for (int i = 0; i < 100 && std::filesystem::exists(install_dir); ++i) std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(std::filesystem::exists(install_dir));
  // Checked without waiting: the menu entry has to be gone by the time the folder is.
  EXPECT_FALSE(std::filesystem::exists(root / "share" / "applications" / "kestrano.desktop"));
  EXPECT_TRUE(installer.running()) << "the done screen waits for the user";

  // Enter on the done screen is "Done".
  std::this_thread::sleep_for(500ms);
  // Enter is repeated only while the process lives, with up to 2 s for each press to take effect.
  for (int attempt = 0; attempt < 5 && installer.running(); ++attempt) {
    press(windows[0], "Return");
    (void)installer.ends_within(2s);
  }
  EXPECT_EQ(installer.exit_code(5s), 0) << installer.standard_error();
}

// A 200 % X11 desktop, its scale set as the desktop's settings daemon sets it.
TEST_F(Program, OpensAtTheScaleOfTheDesktop) {
  const std::filesystem::path resources = folder_ / "resources";
  std::ofstream(resources) << "Xft.dpi:\t192\n";
  // The resource has to be on the server before the installer starts. -nocpp loads the file as it
  // stands, without needing a C preprocessor.
  ASSERT_TRUE(run_command("xrdb", {"-nocpp", "-display", display_.display(), "-load", resources.string()},
                          StdoutMode::Null, 10s)
                  .succeeded());
  Installer installer(KESTRANO_SETUP_PROGRAM, {}, environment(), stderr_file("scale"));
  const std::vector<std::string> windows = windows_titled("Kestrano Setup", true);
  ASSERT_EQ(windows.size(), 1u) << installer.standard_error();
  const std::string geometry = xdotool({"getwindowgeometry", windows[0]});
  // 192 dpi over the usual 96 is a factor of 2, and the 600x470 window becomes 1200x940. The
  // newline in the pattern keeps a longer number such as 9400 from matching.
  EXPECT_NE(geometry.find("Geometry: 1200x940\n"), std::string::npos) << geometry;
  EXPECT_EQ(close_with_escape(installer, windows[0]), 0);
}

// The display libraries are opened at run time: a desktop without one of them still starts the
// program, which then uses the other display system or says that there is none.
TEST(ProgramBinary, NeedsNoDisplayLibrary) {
  const CommandResult result = run_command("readelf", {"-d", KESTRANO_SETUP_PROGRAM}, StdoutMode::Piped, 10s);
  ASSERT_TRUE(result.succeeded());
  std::vector<std::string> needed;
  for (const std::string& line : testing::lines(result.output)) {
    // Other entries of the dynamic section, such as RUNPATH, also carry a value in brackets, so
    // the tag is checked too. From "[libc.so.6]" the substring keeps the 9 characters between the
    // brackets.
    const std::size_t open = line.find("(NEEDED)");
    const std::size_t start = line.find('[');
    if (open != std::string::npos && start != std::string::npos) {
      needed.push_back(line.substr(start + 1, line.find(']', start) - start - 1));
    }
  }
  // Without this, output in an unexpected format would give an empty list and the loop below would
  // pass having checked nothing.
  ASSERT_FALSE(needed.empty()) << result.output;
  for (const std::string& library : needed) {
    for (const char* display_library : {"libX", "libxcb", "libwayland", "libxkbcommon", "libdecor"}) {
      EXPECT_FALSE(library.starts_with(display_library)) << library;
    }
  }
}

TEST_F(Program, PresentsWithoutLoadingAnyGlLibrary) {
  Installer installer(KESTRANO_SETUP_PROGRAM, {}, environment(), stderr_file("gl"));
  const std::vector<std::string> windows = windows_titled("Kestrano Setup", true);
  ASSERT_EQ(windows.size(), 1u) << installer.standard_error();
  // Well into the intro and past it: every way a frame has taken by then.
  std::this_thread::sleep_for(1500ms);
  // A process that has ended has no mappings to read, which would look like success.
  ASSERT_TRUE(installer.running());
  const std::vector<std::string> found = testing::gl_mappings(installer.pid());
  // The text after EXPECT_TRUE is evaluated only on failure, so front() is never called on an
  // empty list.
  EXPECT_TRUE(found.empty()) << found.size() << " mappings, the first: " << found.front();
  EXPECT_EQ(close_with_escape(installer, windows[0]), 0);
}

// Watches the root window for the installer's window to map and reads the window's pixels the
// moment it has: what a user sees first.
class FirstSight {
 public:
  explicit FirstSight(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (display_ == nullptr) return;
    // Asks for events about the root's direct children, MapNotify among them. XSync then waits
    // until the server has handled the request, so a window mapped after the constructor returns
    // is not missed.
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XSync(display_, False);
  }
  // The object owns the connection; a copy would close it a second time.
  FirstSight(const FirstSight&) = delete;
  FirstSight& operator=(const FirstSight&) = delete;
  ~FirstSight() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  // The 0xRRGGBB pixels of the first window that maps within `wait`, read right after its
  // MapNotify; empty when none maps.
  std::vector<std::uint32_t> first_pixels(std::chrono::seconds wait, int& width, int& height) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // Needs an open display. On a timeout `width` and `height` keep the caller's values.
    while (std::chrono::steady_clock::now() < deadline) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type != MapNotify) continue;
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display_, event.xmap.window, &attributes) == 0) continue;
        XImage* image = XGetImage(display_, event.xmap.window, 0, 0, static_cast<unsigned>(attributes.width),
                                  static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
        if (image == nullptr) continue;
        width = attributes.width;
        height = attributes.height;
        std::vector<std::uint32_t> pixels;
        for (int y = 0; y < height; ++y) {
          for (int x = 0; x < width; ++x) {
            // Pixels are stored row by row, so (x, y) is at y * width + x. The mask drops whatever
            // lies above the 24 colour bits.
            pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFFu);
          }
        }
        XDestroyImage(image);
        return pixels;
      }
      // Reached only when XPending found nothing: events already in Xlib's queue would not make
      // the socket readable. The 5 ms limit lets the loop look at the deadline again.
      pollfd p{ConnectionNumber(display_), POLLIN, 0};
      poll(&p, 1, 5);
    }
    return {};
  }

  Display* display() const { return display_; }

 private:
  Display* display_;
};

TEST_F(Program, TheWindowIsThePagesColourFromTheMomentItMaps) {
  // Has to exist before the installer starts, or the MapNotify could come before anyone listens.
  FirstSight sight(display_.display());
  ASSERT_NE(sight.display(), nullptr);
  Installer installer(KESTRANO_SETUP_PROGRAM, {}, environment(), stderr_file("first-sight"));
  int width = 0;
  int height = 0;
  const std::vector<std::uint32_t> pixels = sight.first_pixels(15s, width, height);
  // The zeros above make this fail when no window mapped. Together with the height it also
  // guarantees 282000 pixels, which the indexing below relies on.
  ASSERT_EQ(width, 600) << installer.standard_error();
  ASSERT_EQ(height, 470);
  // The light theme's page, rgb(246, 247, 249), everywhere but where the title-bar icons may
  // already be drawn.
  std::size_t other = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Leaves out 92 columns (508 to 599) of the top 32 rows.
      if (y < 32 && x >= 508) continue;
      if (pixels[static_cast<std::size_t>(y * width + x)] != 0xF6F7F9u) ++other;
    }
  }
  EXPECT_EQ(other, 0u) << "the centre is " << std::hex << pixels[235 * 600 + 300];
  const std::vector<std::string> windows = windows_titled("Kestrano Setup", true);
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(close_with_escape(installer, windows[0]), 0);
}

TEST_F(Program, NoDisplayAtAll) {
  auto env = environment();
  // The base environment already removes WAYLAND_DISPLAY, so with this neither display system can
  // be found.
  env["DISPLAY"] = std::nullopt;
  Installer installer(KESTRANO_SETUP_PROGRAM, {}, env, stderr_file("nodisplay"));
  EXPECT_EQ(installer.exit_code(10s), 1);
  const std::string message = "kestrano-setup: окно не открыть — нет ни Wayland, ни X11: ";
  const std::string err = installer.standard_error();
  const std::size_t at = err.find(message);
  ASSERT_NE(at, std::string::npos) << err;
  // Other output may come first, but the message must begin a line.
  EXPECT_TRUE(at == 0 || err[at - 1] == '\n') << err;
  // With the message at 0 and N bytes long, the size must be at least N + 2: one byte of reason
  // and the final newline.
  EXPECT_GT(err.size(), at + message.size() + 1) << "the window library's reason follows";
  EXPECT_EQ(err.back(), '\n');
}

}  // namespace
}  // namespace kestrano
