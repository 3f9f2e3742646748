// The installer driven as a user drives it: the real window on Xvfb, the loopback update server,
// pointer clicks on the buttons where the screens draw them, and a picture of every screen reached
// written to <build>/e2e-screens/. The program under test is built with the tests' update server
// and release key.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

#include "tests/setup/online/release_fixture.hpp"
#include "tests/setup/program_fixture.hpp"
#include "tests/setup/ui/linux_window/display_servers.hpp"
#include "tests/support/test_ca.hpp"
#include "update/unique_fd.hpp"

namespace kestrano {
namespace {

using namespace std::chrono_literals;
using testing::Installer;
using testing::windows_titled;
using testing::xdotool;

// Button centres in window pixels: the bottom row holds either two buttons (left, right) or one
// across the whole column.
struct Point {
  int x;
  int y;
};
constexpr Point left_button{198, 382};
constexpr Point right_button{401, 382};
constexpr Point single_button{300, 382};
constexpr Point close_button{577, 16};
constexpr int window_width = 600;
constexpr int window_height = 470;

// Where the installer's window shows: an X window, and the installer's top-left corner in it. On
// X11 that is the installer's own window; under a Wayland compositor with its X11 backend, the
// compositor's output window, where the installer's surface lies somewhere inside.
struct View {
  std::string id;
  Point origin{0, 0};
  bool found() const { return !id.empty(); }
};

const std::filesystem::path screens_dir = std::filesystem::path(KESTRANO_BINARY_DIR) / "e2e-screens";

template <typename Condition>
bool eventually(Condition condition, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::uintmax_t size_of(const std::filesystem::path& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

// Bytes that the zip tool cannot squeeze, so that the package is about as large as they are.
std::string noise(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint64_t state = 0x9e3779b97f4a7c15u;
  for (char& c : bytes) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    c = static_cast<char>(state >> 56);
  }
  return bytes;
}

// A binary PPM picture with a byte a channel, as import writes it: its size and its pixels, three
// bytes each, row by row. None when the text is not such a picture.
struct Picture {
  int width = 0;
  int height = 0;
  std::string_view pixels;

  static std::optional<Picture> read(const std::string& ppm) {
    Picture picture;
    int depth = 0;
    int header = 0;
    if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &picture.width, &picture.height, &depth, &header) != 3 ||
        depth != 255 || picture.width <= 0 || picture.height <= 0)
      return std::nullopt;
    const std::size_t size =
        3 * static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
    if (ppm.size() < static_cast<std::size_t>(header) + 1 + size) return std::nullopt;
    picture.pixels = std::string_view(ppm).substr(static_cast<std::size_t>(header) + 1, size);
    return picture;
  }

  // The three bytes of the pixel at (x, y); empty outside the picture.
  std::string_view at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return {};
    return pixels.substr(3 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x), 3);
  }

  // Whether every pixel has one colour, as a window has before its first frame.
  bool uniform() const {
    for (std::size_t i = 3; i < pixels.size(); i += 3) {
      if (pixels.compare(i, 3, pixels.substr(0, 3)) != 0) return false;
    }
    return true;
  }
};

// The colour at (x, y) of a PPM picture, as its three bytes; empty outside it.
std::string colour_at(const std::string& ppm, int x, int y) {
  const std::optional<Picture> picture = Picture::read(ppm);
  return picture ? std::string(picture->at(x, y)) : std::string();
}

// Whether two colours of colour_at are the same but for a level a channel: the window may rest on
// the intro's last frame, drawn a few milliseconds before its end, a level off the later frames.
bool alike(std::string_view a, std::string_view b) {
  if (a.size() != 3 || b.size() != 3) return false;
  for (std::size_t i = 0; i < 3; ++i) {
    if (std::abs(static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i])) > 1) return false;
  }
  return true;
}

// The update port held by a socket that is bound but does not listen: connections to it are
// refused, as when the server is down, and no other test server can take the port meanwhile.
class RefusedPort {
 public:
  explicit RefusedPort(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto deadline = std::chrono::steady_clock::now() + 2min;
    while (fd_ && ::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      if (std::chrono::steady_clock::now() > deadline) fd_.reset();
      std::this_thread::sleep_for(100ms);
    }
  }
  bool held() const { return fd_.valid(); }
  void release() { fd_.reset(); }

 private:
  UniqueFd fd_;
};

class InstallRoad : public testing::ProgramTest {
 protected:
  InstallRoad() { test::TestCa::shared(); }

  std::filesystem::path home() const { return folder_ / "home"; }
  std::filesystem::path install_dir() const { return home() / ".local/opt/kestrano"; }
  std::filesystem::path entry() const { return home() / ".local/share/applications/kestrano.desktop"; }
  std::filesystem::path icon() const {
    return home() / ".local/share/icons/hicolor/512x512/apps/kestrano.png";
  }
  std::filesystem::path shortcut() const { return home() / "Desktop/kestrano.desktop"; }
  std::filesystem::path cache_dir() const { return home() / ".cache/Kestrano/Setup"; }

  // The window's pixels as the X server holds them (a PPM image, a byte a channel), empty when
  // they cannot be read.
  std::string pixels(const View& window) const { return grab(window_alone(window)); }

  // import's arguments for the installer's window alone.
  static std::vector<std::string> window_alone(const View& window) {
    return {"-window", window.id, "-crop",
            std::to_string(window_width) + "x" + std::to_string(window_height) + "+" +
                std::to_string(window.origin.x) + "+" + std::to_string(window.origin.y),
            "+repage"};
  }

  // What import reads with `arguments`, as a PPM image with a byte a channel; empty when it fails.
  std::string grab(std::vector<std::string> arguments) const {
    const std::filesystem::path file = folder_ / "shot.ppm";
    std::filesystem::remove(file);
    arguments.insert(arguments.end(), {"-depth", "8", "ppm:" + file.string()});
    return run_command("import", arguments, StdoutMode::Null, 20s).succeeded() ? read_all(file)
                                                                               : std::string();
  }

  // Waits until the window has stopped changing (the intro, transitions and hover animations
  // are over): two pictures in a row alike, and not of one colour (a window whose first frame is
  // still being drawn stays so for a while). Its pixels then; empty at the deadline or when the
  // window can no longer be read.
  std::string settled(const View& window, std::chrono::seconds timeout = 60s) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string last = pixels(window);
    int unreadable = last.empty() ? 1 : 0;
    while (std::chrono::steady_clock::now() < deadline && unreadable < 3) {
      std::this_thread::sleep_for(300ms);
      std::string now = pixels(window);
      const std::optional<Picture> picture = Picture::read(now);
      if (picture && now == last && !picture->uniform()) return now;
      unreadable = now.empty() ? unreadable + 1 : 0;
      last = std::move(now);
    }
    return std::string();
  }

  // Saves a picture of the window as <build>/e2e-screens/<name>.png.
  static void picture(const View& window, const std::string& name) {
    std::filesystem::create_directories(screens_dir);
    std::vector<std::string> arguments = window_alone(window);
    arguments.push_back((screens_dir / (name + ".png")).string());
    EXPECT_TRUE(run_command("import", arguments, StdoutMode::Null, 20s).succeeded())
        << "no picture of " << name;
  }

  // The pointer moves onto the point, then the left button goes down and up there.
  static void click(const View& window, Point at) {
    (void)xdotool({"mousemove", "--window", window.id, "--sync", std::to_string(window.origin.x + at.x),
                   std::to_string(window.origin.y + at.y)});
    (void)xdotool({"click", "1"});
  }

  // The window of a fresh installer, once its intro is over.
  View open_window(Installer& installer, const std::string& title) {
    const std::vector<std::string> windows = windows_titled(title, true);
    if (windows.size() != 1) {
      ADD_FAILURE() << "no window " << title << ": " << installer.standard_error();
      return View{};
    }
    const View window{windows[0]};
    EXPECT_FALSE(settled(window).empty()) << "the window never came to rest";
    return window;
  }

  // A bundle whose app records the start-up ids it was given, under both names.
  testing::PublishedRelease recording_release(const std::string& version, const std::string& id,
                                              std::size_t extra_bytes = 0) {
    testing::BundleSpec spec{.version = version, .id = id};
    spec.files["kestrano"] =
        "#!/bin/sh\nprintf '%s|%s' \"$DESKTOP_STARTUP_ID\" \"$XDG_ACTIVATION_TOKEN\" > '" +
        started_.string() + ".tmp' && mv '" + started_.string() + ".tmp' '" + started_.string() + "'\n";
    if (extra_bytes > 0) spec.files["data/blob.bin"] = noise(extra_bytes);
    return testing::publish(folder_ / "work", spec);
  }

  // Clicks "Done" once the window has come to rest, again while the program still runs: the
  // job's last steps may still show the progress screen, whose button there (if any) is disabled
  // by then. A picture is taken of the screen it ends on.
  void click_done(Installer& installer, const View& window, const std::string& name) {
    for (int attempt = 0; attempt < 5 && installer.running(); ++attempt) {
      if (settled(window).empty()) break;
      picture(window, name);
      click(window, single_button);
      (void)installer.ends_within(15s);
    }
  }

  // Clicks "Done" on the done screen and expects the app to start with the window's start-up id
  // under both names, or with neither where the display gives no id (`with_id` false).
  void finish_and_expect_app(Installer& installer, const View& window, const std::string& name,
                             bool with_id = true) {
    click_done(installer, window, name);
    EXPECT_EQ(installer.exit_code(30s), 0) << installer.standard_error();
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(started_); }, 20s))
        << "the installed app was not started";
    const std::string ids = read_all(started_);
    const std::size_t bar = ids.find('|');
    ASSERT_NE(bar, std::string::npos);
    EXPECT_EQ(ids.substr(0, bar).empty(), !with_id) << "DESKTOP_STARTUP_ID is the window's start-up id";
    EXPECT_EQ(ids.substr(0, bar), ids.substr(bar + 1)) << "XDG_ACTIVATION_TOKEN carries the same id";
  }

  std::filesystem::path started_ = folder_ / "app-started";
};

// Install, then uninstall, each from its first screen to "Done", by clicks only.
TEST_F(InstallRoad, InstallThenUninstallByClicks) {
  testing::UpdateServer server;
  const testing::PublishedRelease published = recording_release("3.2.0", "r320");
  server.offer(published.release, published.package);
  std::filesystem::create_directories(home() / "Desktop");

  {
    Installer installer(KESTRANO_SETUP_LOOPBACK_PROGRAM, {}, environment(), stderr_file("install"));
    const View window = open_window(installer, "Kestrano Setup");
    ASSERT_TRUE(window.found());
    picture(window, "welcome");
    click(window, right_button);
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(entry()); }, 120s))
        << installer.standard_error();
    finish_and_expect_app(installer, window, "install_done");
  }
  EXPECT_NE(read_all(install_dir() / "kestrano").find(started_.string()), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(install_dir() / "kestrano-updater"));
  EXPECT_NE(read_all(entry()).find("Exec="), std::string::npos);
  EXPECT_EQ(read_all(icon()).substr(1, 3), "PNG");
  EXPECT_TRUE(std::filesystem::exists(shortcut())) << "the shortcut option is on by default";
  ASSERT_TRUE(std::filesystem::is_directory(cache_dir()));

  Installer uninstaller(KESTRANO_SETUP_LOOPBACK_PROGRAM, {"--uninstall"}, environment(),
                        stderr_file("uninstall"));
  const View window = open_window(uninstaller, "Uninstall Kestrano");
  ASSERT_TRUE(window.found());
  picture(window, "uninstall_confirm");
  click(window, right_button);
  ASSERT_TRUE(eventually([&] { return !std::filesystem::exists(install_dir()); }, 60s))
      << uninstaller.standard_error();
  EXPECT_FALSE(settled(window).empty());
  EXPECT_TRUE(uninstaller.running()) << "the done screen waits for the user";
  click_done(uninstaller, window, "uninstall_done");
  EXPECT_EQ(uninstaller.exit_code(30s), 0) << uninstaller.standard_error();

  EXPECT_FALSE(std::filesystem::exists(entry()));
  EXPECT_FALSE(std::filesystem::exists(icon()));
  EXPECT_FALSE(std::filesystem::exists(shortcut()));
  EXPECT_TRUE(std::filesystem::is_directory(home() / ".local/opt")) << "only the program folder goes";
  EXPECT_TRUE(std::filesystem::is_directory(cache_dir())) << "the download cache stays";
}

// The update server is down: the error screen stays up; "Try again" once it is back installs.
TEST_F(InstallRoad, OfflineThenTryAgainInstalls) {
  RefusedPort down(testing::update_port);
  ASSERT_TRUE(down.held());
  Installer installer(KESTRANO_SETUP_LOOPBACK_PROGRAM, {}, environment(), stderr_file("offline"));
  const View window = open_window(installer, "Kestrano Setup");
  ASSERT_TRUE(window.found());
  const std::string welcome = pixels(window);
  click(window, right_button);

  // The error screen has two buttons like the welcome screen, so the gap between them shows the
  // same background; the progress screen has its one "Cancel" there.
  std::string error;
  ASSERT_TRUE(eventually(
      [&] {
        error = settled(window);
        return !error.empty() && error != welcome &&
               alike(colour_at(error, single_button.x, single_button.y),
                     colour_at(welcome, single_button.x, single_button.y));
      },
      60s))
      << "no error screen: " << installer.standard_error();
  picture(window, "error_offline");
  EXPECT_FALSE(installer.ends_within(2s)) << "the window stays open on the error";

  const testing::PublishedRelease published = recording_release("3.3.0", "r330");
  down.release();
  testing::UpdateServer server;
  server.offer(published.release, published.package);
  click(window, right_button);
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(entry()); }, 120s))
      << installer.standard_error();
  finish_and_expect_app(installer, window, "install_done_after_retry");
  EXPECT_NE(read_all(install_dir() / "kestrano").find(started_.string()), std::string::npos);
}

// Closing the window during a download, by the title bar's close button or by "Cancel", cancels
// it and keeps what arrived; the next run asks only for the rest.
TEST_F(InstallRoad, CancelledDuringTheDownloadResumesNextRun) {
  struct Case {
    std::string name;
    Point button;
    std::string id;
  };
  const Case cases[] = {
      {"close_button", close_button, "r340"},
      {"cancel", single_button, "r341"},
  };
  constexpr std::uint64_t arrived = 128 * 1024;
  constexpr std::size_t blob_size = 512 * 1024;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(home());
    std::filesystem::create_directories(home());
    std::filesystem::remove(started_);
    const testing::PublishedRelease published = recording_release("3.4.0", c.id, blob_size);
    const std::filesystem::path part = cache_dir() / (c.id + ".part");
    {
      // A server of its own for the stalled answer, which lasts until the server stops.
      testing::UpdateServer server;
      server.offer(published.release, published.package);
      server.stall_package_after(arrived);
      Installer installer(KESTRANO_SETUP_LOOPBACK_PROGRAM, {}, environment(), stderr_file("stalled"));
      const View window = open_window(installer, "Kestrano Setup");
      ASSERT_TRUE(window.found());
      click(window, right_button);
      ASSERT_TRUE(server.wait_for_stall(120s)) << installer.standard_error();
      ASSERT_TRUE(eventually([&] { return size_of(part) == arrived; }, 60s)) << size_of(part);
      (void)settled(window, 10s);
      picture(window, "progress_downloading");
      click(window, c.button);
      EXPECT_EQ(installer.exit_code(60s), 0) << installer.standard_error();
      const auto requests = server.package_requests();
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests[0].header("range"), std::nullopt) << "nothing to resume yet";
    }
    EXPECT_FALSE(std::filesystem::exists(install_dir()));
    EXPECT_EQ(size_of(part), arrived) << "the part file stays with what arrived";

    testing::UpdateServer server;
    server.offer(published.release, published.package);
    Installer installer(KESTRANO_SETUP_LOOPBACK_PROGRAM, {}, environment(), stderr_file("resumed"));
    const View window = open_window(installer, "Kestrano Setup");
    ASSERT_TRUE(window.found());
    click(window, right_button);
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(entry()); }, 120s))
        << installer.standard_error();
    const auto requests = server.package_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("range"), "bytes=" + std::to_string(arrived) + "-");
    EXPECT_EQ(read_all(install_dir() / "data/blob.bin"), noise(blob_size)) << "the resumed package is whole";
    finish_and_expect_app(installer, window, "install_done_after_resume");
    EXPECT_FALSE(std::filesystem::exists(part)) << "the installed package leaves the cache";
  }
}

// Kestrano runs from the install folder: the installer says so, and "Close and install" ends it
// and installs.
TEST_F(InstallRoad, CloseTheRunningAppAndInstall) {
  testing::UpdateServer server;
  const testing::PublishedRelease published = recording_release("3.5.0", "r350");
  server.offer(published.release, published.package);
  std::filesystem::create_directories(install_dir());
  std::filesystem::copy_file("/bin/sleep", install_dir() / "kestrano");
  test::ChildProcess app = test::ChildProcess::start({(install_dir() / "kestrano").string(), "1000"});
  ASSERT_TRUE(app.wait_for_exe_in(install_dir()));

  Installer installer(KESTRANO_SETUP_LOOPBACK_PROGRAM, {}, environment(), stderr_file("running"));
  const View window = open_window(installer, "Kestrano Setup");
  ASSERT_TRUE(window.found());
  const std::string welcome = pixels(window);
  click(window, right_button);
  std::string running;
  ASSERT_TRUE(eventually(
      [&] {
        running = settled(window);
        return !running.empty() && running != welcome;
      },
      60s));
  picture(window, "app_running");
  EXPECT_FALSE(app.poll()) << "nothing is closed before the user says so";
  EXPECT_TRUE(server.package_requests().empty()) << "nor downloaded";

  click(window, right_button);
  EXPECT_TRUE(eventually([&] { return app.poll().has_value(); }, 60s)) << "the app was not closed";
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(entry()); }, 120s))
      << installer.standard_error();
  finish_and_expect_app(installer, window, "install_done_after_closing");
  EXPECT_NE(read_all(install_dir() / "kestrano").find(started_.string()), std::string::npos);
}

// Uninstalling while Kestrano runs and ignores the polite request to end: "Close and uninstall"
// shows the progress while it waits, ends it the hard way and removes it all.
TEST_F(InstallRoad, CloseAStubbornAppAndUninstall) {
  std::filesystem::create_directories(install_dir() / "lib");
  std::filesystem::copy_file("/bin/sh", install_dir() / "kestrano");
  std::ofstream(install_dir() / "lib" / "data.bin") << "data";
  std::filesystem::create_directories(entry().parent_path());
  std::ofstream(entry()) << "[Desktop Entry]\nType=Application\nName=Kestrano\nExec="
                         << (install_dir() / "kestrano").string() << " %u\n";
  test::ChildProcess app = test::ChildProcess::start(
      {(install_dir() / "kestrano").string(), "-c", "trap '' TERM; while :; do sleep 1; done"});
  ASSERT_TRUE(app.wait_for_exe_in(install_dir()));

  Installer uninstaller(KESTRANO_SETUP_LOOPBACK_PROGRAM, {"--uninstall"}, environment(),
                        stderr_file("stubborn"));
  const View window = open_window(uninstaller, "Uninstall Kestrano");
  ASSERT_TRUE(window.found());
  const std::string confirm = pixels(window);
  click(window, right_button);
  std::string running;
  ASSERT_TRUE(eventually(
      [&] {
        running = settled(window);
        return !running.empty() && running != confirm;
      },
      60s));
  picture(window, "app_running_uninstall");
  EXPECT_FALSE(app.poll()) << "nothing is closed before the user says so";
  EXPECT_TRUE(std::filesystem::exists(install_dir()));

  click(window, right_button);
  // The app gets some seconds to end by itself; the progress shows meanwhile.
  ASSERT_TRUE(eventually([&] { return pixels(window) != running; }, 30s));
  (void)settled(window, 5s);
  picture(window, "uninstall_progress");
  EXPECT_TRUE(std::filesystem::exists(install_dir() / "kestrano")) << "nothing goes while the app runs";

  ASSERT_TRUE(eventually([&] { return app.poll().has_value(); }, 60s)) << "the app was not ended";
  EXPECT_TRUE(WIFSIGNALED(*app.poll()) && WTERMSIG(*app.poll()) == SIGKILL);
  ASSERT_TRUE(eventually([&] { return !std::filesystem::exists(install_dir()); }, 60s))
      << uninstaller.standard_error();
  EXPECT_FALSE(std::filesystem::exists(entry()));
  click_done(uninstaller, window, "uninstall_done_after_closing");
  EXPECT_EQ(uninstaller.exit_code(30s), 0) << uninstaller.standard_error();
}

// The welcome screen in Russian (from LANG) and in both themes.
TEST_F(InstallRoad, WelcomeInRussianAndBothThemes) {
  struct Case {
    std::string name;
    std::optional<std::string> language;  // KESTRANO_SETUP_LANG; none leaves LANG to decide
    std::string theme;
    std::string title;
  };
  const Case cases[] = {
      {"welcome_ru_light", std::nullopt, "light", "Установка Kestrano"},
      {"welcome_ru_dark", std::nullopt, "dark", "Установка Kestrano"},
      {"welcome_en_dark", "en", "dark", "Kestrano Setup"},
  };
  std::vector<std::string> seen;
  for (const Case& c : cases) {
    auto env = environment();
    env["KESTRANO_SETUP_LANG"] = c.language;
    env["KESTRANO_SETUP_THEME"] = c.theme;
    env["LANGUAGE"] = std::nullopt;
    env["LC_ALL"] = std::nullopt;
    env["LC_MESSAGES"] = std::nullopt;
    env["LANG"] = "ru_RU.UTF-8";
    Installer installer(KESTRANO_SETUP_LOOPBACK_PROGRAM, {}, env, stderr_file(c.name));
    const View window = open_window(installer, c.title);
    ASSERT_TRUE(window.found()) << c.name;
    const std::string shot = settled(window);
    for (const std::string& other : seen) EXPECT_NE(shot, other) << c.name << " looks like an earlier case";
    seen.push_back(shot);
    picture(window, c.name);
    click(window, left_button);  // "Cancel"
    EXPECT_EQ(installer.exit_code(30s), 0) << c.name << ": " << installer.standard_error();
  }
}

// The install road in real Wayland sessions: a compositor with its X11 backend inside the test's
// Xvfb, and the installer its client with no X display at all. weston gives no activation ids;
// sway (wlroots) does. Compositors put a new window anywhere on their output, so the installer's
// surface is found by what differs there from the one flat background they are set to show.
enum class Session { weston, sway };

std::string name_of(Session session) { return session == Session::weston ? "weston" : "sway"; }
void PrintTo(Session session, std::ostream* out) { *out << name_of(session); }

class WaylandInstallRoad : public InstallRoad, public ::testing::WithParamInterface<Session> {
 protected:
  void SetUp() override {
    InstallRoad::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_FALSE(runtime_.path().empty());
    const std::filesystem::path log = folder_ / "compositor.log";
    if (GetParam() == Session::weston) {
      socket_ = "kestrano-road-" + std::to_string(::getpid());
      const std::filesystem::path config = runtime_ / "weston.ini";
      std::ofstream(config) << "[core]\nidle-time=0\n[shell]\nbackground-color=0xff" << background_hex_
                            << "\npanel-position=none\n";
      compositor_ = std::make_unique<testing::Compositor>(
          std::vector<std::string>{"weston", "--backend=x11-backend.so", "--socket=" + socket_,
                                   "--width=1024", "--height=768", "--use-pixman",
                                   "--config=" + config.string()},
          std::vector<std::string>{"DISPLAY=" + display_.display()}, runtime_.path(), socket_, log);
    } else {
      // No rule for the window: it floats, as a fixed-size window does, only by telling its size.
      socket_ = "wayland-1";
      const std::filesystem::path config = runtime_ / "config";
      std::ofstream(config) << "output * bg #" << background_hex_ << " solid_color\n";
      // sway refuses to run as root; a root test runs it as nobody, in a runtime folder of nobody's.
      std::vector<std::string> argv = {"sway", "-c", config.string()};
      if (::geteuid() == 0) {
        ASSERT_EQ(::chown(runtime_.path().c_str(), 65534, 65534), 0);
        argv.insert(argv.begin(), {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
      }
      compositor_ = std::make_unique<testing::Compositor>(
          argv,
          std::vector<std::string>{"DISPLAY=" + display_.display(), "HOME=" + runtime_.path().string(),
                                   "WLR_BACKENDS=x11", "WLR_RENDERER=pixman"},
          runtime_.path(), socket_, log);
    }
    ASSERT_TRUE(compositor_->ready()) << "the compositor did not start:\n" << compositor_->log_text();
    // The compositor's output: the one window of its size on the X server.
    ASSERT_TRUE(eventually(
        [&] {
          for (const std::string& id :
               testing::lines(xdotool({"search", "--maxdepth", "1", "--onlyvisible", "--name", ""}))) {
            if (xdotool({"getwindowgeometry", id}).find("Geometry: 1024x768") != std::string::npos)
              output_ = id;
          }
          return !output_.empty();
        },
        10s))
        << "no output window of the compositor's";
    // weston follows the pointer only from the second motion it sees on its output; until then its
    // cursor stays in the top-left corner. Two moves there, so that clicks land where they aim.
    (void)xdotool({"mousemove", "--window", output_, "--sync", "1", "1"});
    (void)xdotool({"mousemove", "--window", output_, "--sync", "0", "0"});
  }

  std::map<std::string, std::optional<std::string>> wayland_environment() const {
    auto env = environment();
    env["DISPLAY"] = std::nullopt;
    env["WAYLAND_DISPLAY"] = socket_;
    env["XDG_RUNTIME_DIR"] = runtime_.path().string();
    return env;
  }

  // The installer's surface on the compositor's output, once it is there whole and has come to rest.
  View open_surface(Installer& installer) {
    std::optional<View> window;
    const bool shown = eventually(
        [&] {
          window = surface_on_output();
          return window.has_value() || !installer.running();
        },
        30s);
    if (!shown || !window) {
      ADD_FAILURE() << "no installer on the output: " << installer.standard_error()
                    << compositor_->log_text();
      return View{};
    }
    EXPECT_FALSE(settled(*window).empty()) << "the window never came to rest";
    return *window;
  }

 private:
  // Where the installer's surface lies on the output: the rows and columns where more than half
  // its width or height differs from the background. A cursor drawn on the output is too small to
  // count.
  std::optional<View> surface_on_output() const {
    const std::string ppm = grab({"-window", output_});
    const std::optional<Picture> picture = Picture::read(ppm);
    if (!picture) return std::nullopt;
    std::vector<int> in_row(static_cast<std::size_t>(picture->height));
    std::vector<int> in_column(static_cast<std::size_t>(picture->width));
    for (int y = 0; y < picture->height; ++y) {
      for (int x = 0; x < picture->width; ++x) {
        if (picture->at(x, y) == std::string_view(background_, 3)) continue;
        ++in_row[static_cast<std::size_t>(y)];
        ++in_column[static_cast<std::size_t>(x)];
      }
    }
    const auto span = [](const std::vector<int>& counts, int least) {
      const auto first = std::find_if(counts.begin(), counts.end(), [&](int n) { return n > least; });
      const auto last = std::find_if(counts.rbegin(), counts.rend(), [&](int n) { return n > least; });
      if (first == counts.end()) return std::pair{0, 0};
      return std::pair{static_cast<int>(first - counts.begin()), static_cast<int>(counts.rend() - last)};
    };
    const auto [left, right] = span(in_column, window_height / 2);
    const auto [top, bottom] = span(in_row, window_width / 2);
    if (right - left != window_width || bottom - top != window_height) return std::nullopt;
    return View{output_, {left, top}};
  }

  // The compositor's background, as its settings take it and as the picture holds it.
  static constexpr const char* background_hex_ = "00ff00";
  static constexpr char background_[3] = {0x00, static_cast<char>(0xFF), 0x00};
  test::TempDir runtime_;  // the session's runtime folder, of the compositor's user
  std::string socket_;
  std::unique_ptr<testing::Compositor> compositor_;
  std::string output_;
};

TEST_P(WaylandInstallRoad, InstallByClicks) {
  const std::string session = name_of(GetParam());
  testing::UpdateServer server;
  const testing::PublishedRelease published = recording_release("3.6.0", "r360");
  server.offer(published.release, published.package);
  Installer installer(KESTRANO_SETUP_LOOPBACK_PROGRAM, {}, wayland_environment(), stderr_file(session));
  const View window = open_surface(installer);
  ASSERT_TRUE(window.found());
  EXPECT_TRUE(windows_titled("Kestrano Setup", false).empty()) << "no X11 window of the installer's";
  picture(window, session + "_welcome");
  click(window, right_button);
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(entry()); }, 120s))
      << installer.standard_error();
  finish_and_expect_app(installer, window, session + "_install_done", GetParam() == Session::sway);
  EXPECT_NE(read_all(install_dir() / "kestrano").find(started_.string()), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(icon()));
  // Neither SDL nor a library it loads has anything to say on a desktop that works.
  EXPECT_EQ(installer.standard_error(), "");
}

#ifdef KESTRANO_RELEASE_ROADS
// The release binary's SDL has no GL in it: where the system has Mesa, the window under a
// compositor still presents through the program's own shared-memory buffers and maps none of it.
TEST_P(WaylandInstallRoad, PresentsWithoutLoadingAnyGlLibrary) {
  Installer installer(KESTRANO_SETUP_LOOPBACK_PROGRAM, {}, wayland_environment(),
                      stderr_file(name_of(GetParam()) + "_gl"));
  const View window = open_surface(installer);
  ASSERT_TRUE(window.found());
  // Well into the intro and past it: every way a frame has taken by then.
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(installer.running());
  const std::vector<std::string> found = testing::gl_mappings(installer.pid());
  EXPECT_TRUE(found.empty()) << found.size() << " mappings, the first: " << found.front();
  click(window, close_button);
  EXPECT_EQ(installer.exit_code(10s), 0) << installer.standard_error();
  EXPECT_EQ(installer.standard_error(), "");
}
#endif

INSTANTIATE_TEST_SUITE_P(Sessions, WaylandInstallRoad, ::testing::Values(Session::weston, Session::sway),
                         [](const ::testing::TestParamInfo<Session>& info) { return name_of(info.param); });

}  // namespace
}  // namespace kestrano
