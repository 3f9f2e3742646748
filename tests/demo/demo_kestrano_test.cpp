// The stand-in app of the demo release: every start is noted in the home folder, the window shows
// on an X server, and the installer's SIGTERM closes it like its close button.
#include <gtest/gtest.h>
#include <signal.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/demo/tools.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/test_ca.hpp"
#include "tests/support/xvfb.hpp"

namespace kestrano {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::Spawned;
using test::ToolOptions;

std::vector<nlohmann::json> noted_starts(const fs::path& home) {
  std::vector<nlohmann::json> starts;
  const std::string text = read_file(home / "kestrano-demo.log");
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    if (end == std::string::npos) break;
    starts.push_back(nlohmann::json::parse(text.substr(start, end - start), nullptr, false));
    start = end + 1;
  }
  return starts;
}

bool wait_until(const auto& condition, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(DemoKestrano, NotesEachStartShowsItsWindowAndClosesOnSigterm) {
  const test::TempDir folder;
  const fs::path home = folder.path() / "home";
  const fs::path work = folder.path() / "work folder";
  fs::create_directories(home);
  fs::create_directories(work);
  const test::Xvfb display({.screen = "800x600x24", .log = folder.path() / "xvfb.log"});
  ASSERT_FALSE(display.display().empty()) << display.log_text();

  // D-Bus and the X libraries that SDL loads keep allocations for the life of the process, and
  // their reports have no usable stack; under AddressSanitizer the app's leak check stays off.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string asan_options =
      "ASAN_OPTIONS=" + std::string(asan ? asan : "") + (asan ? ":" : "") + "detect_leaks=0";
  ToolOptions options;
  options.set_env = {"HOME=" + home.string(), "DISPLAY=" + display.display(), "SDL_VIDEODRIVER=x11",
                     "XDG_ACTIVATION_TOKEN=token with spaces", asan_options};
  options.unset_env = {"DESKTOP_STARTUP_ID", "WAYLAND_DISPLAY"};
  options.folder = work;
  Spawned app({KESTRANO_DEMO_APP, "--from-installer", "two words"}, options);

  ASSERT_TRUE(wait_until([&] { return noted_starts(home).size() == 1; }, std::chrono::seconds(30)));
  const nlohmann::json noted = noted_starts(home)[0];
  EXPECT_EQ(noted["args"], nlohmann::json::array({"--from-installer", "two words"}));
  EXPECT_EQ(noted["cwd"], work.string());
  EXPECT_EQ(noted["program"], fs::canonical(KESTRANO_DEMO_APP).string());
  EXPECT_EQ(noted["pid"], app.pid());
  EXPECT_EQ(noted["XDG_ACTIVATION_TOKEN"], "token with spaces");
  EXPECT_TRUE(noted["DESKTOP_STARTUP_ID"].is_null());
  EXPECT_TRUE(noted["time"].get<std::string>().ends_with("Z"));

  // The search walks the whole window tree; a window that the toolkit makes and drops meanwhile
  // fails one walk with BadWindow, so the search is asked again until it answers.
  std::string search_output;
  EXPECT_TRUE(wait_until(
      [&] {
        const auto found = test::run_tool({"xdotool", "search", "--onlyvisible", "--name", "^Kestrano$"},
                                          ToolOptions{{"DISPLAY=" + display.display()}, {}, {}});
        search_output = found.output;
        return found.exit_code == 0;
      },
      std::chrono::seconds(30)))
      << search_output;

  ::kill(app.pid(), SIGTERM);
  const auto closed = app.wait();
  EXPECT_EQ(closed.exit_code, 0) << closed.output;
  EXPECT_NE(closed.output.find("demo-kestrano: closed"), std::string::npos) << closed.output;

  // Without a desktop (SDL then falls back to its offscreen driver) the start is still noted,
  // after the first one, before the app gives up.
  options.set_env = {"HOME=" + home.string(), "DESKTOP_STARTUP_ID=id-2", "SDL_VIDEODRIVER=offscreen",
                     asan_options};
  options.unset_env = {"DISPLAY", "WAYLAND_DISPLAY", "XDG_ACTIVATION_TOKEN"};
  const auto headless = test::run_tool({KESTRANO_DEMO_APP}, options);
  EXPECT_EQ(headless.exit_code, 1);
  EXPECT_NE(headless.output.find("demo-kestrano: no window"), std::string::npos) << headless.output;
  const auto starts = noted_starts(home);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[1]["args"], nlohmann::json::array());
  EXPECT_EQ(starts[1]["DESKTOP_STARTUP_ID"], "id-2");
  EXPECT_TRUE(starts[1]["XDG_ACTIVATION_TOKEN"].is_null());
}

}  // namespace
}  // namespace kestrano
