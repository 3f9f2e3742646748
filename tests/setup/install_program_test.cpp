// The road of one install through the real program: the window opens, Enter starts the install
// against the loopback update server, the release lands in the home folder, Enter on the done
// screen closes the window and the installed app is started with the window's start-up id. The
// program under test is built with the tests' update server and release key.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/setup/online/release_fixture.hpp"
#include "tests/setup/program_fixture.hpp"
#include "tests/support/test_ca.hpp"

namespace kestrano {
namespace {

using namespace std::chrono_literals;
using testing::Installer;
using testing::windows_titled;

// Waits up to `timeout` for `path` to exist.
bool appears(const std::filesystem::path& path, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class InstallProgram : public testing::ProgramTest {
 protected:
  InstallProgram() { test::TestCa::shared(); }
  testing::UpdateServer server_;
};

TEST_F(InstallProgram, InstallsAndOpensTheAppWhenTheWindowCloses) {
  const std::filesystem::path started = folder_ / "app-started";
  testing::BundleSpec spec{.version = "3.1.4", .id = "r314"};
  spec.files["kestrano"] = "#!/bin/sh\nprintf '%s|%s' \"$DESKTOP_STARTUP_ID\" \"$XDG_ACTIVATION_TOKEN\" > '" +
                           started.string() + ".tmp' && mv '" + started.string() + ".tmp' '" +
                           started.string() + "'\n";
  const testing::PublishedRelease published = testing::publish(folder_ / "work", spec);
  server_.offer(published.release, published.package);

  Installer installer(KESTRANO_SETUP_LOOPBACK_PROGRAM, {}, environment(), stderr_file("install"));
  const std::vector<std::string> windows = windows_titled("Kestrano Setup", true);
  ASSERT_EQ(windows.size(), 1u) << installer.standard_error();

  // Enter performs "Install"; repeated while nothing has arrived, as a key sent before the window
  // is ready may reach nobody.
  const std::filesystem::path home = folder_ / "home";
  const std::filesystem::path entry = home / ".local/share/applications/kestrano.desktop";
  for (int attempt = 0; attempt < 5 && !std::filesystem::exists(home / ".local/opt"); ++attempt) {
    press(windows[0], "Return");
    (void)appears(home / ".local/opt", 2s);
  }
  ASSERT_TRUE(appears(entry, 60s)) << installer.standard_error();
  EXPECT_NE(read_all(home / ".local/opt/kestrano/kestrano").find("started"), std::string::npos);

  // The job's end shows the done screen; Enter there is "Done" with "Open Kestrano" on.
  std::this_thread::sleep_for(1s);
  for (int attempt = 0; attempt < 5 && installer.running(); ++attempt) {
    press(windows[0], "Return");
    (void)installer.ends_within(2s);
  }
  EXPECT_EQ(installer.exit_code(5s), 0) << installer.standard_error();
  ASSERT_TRUE(appears(started, 10s)) << "the installed app was not started";
  const std::string ids = read_all(started);
  const std::size_t bar = ids.find('|');
  ASSERT_NE(bar, std::string::npos);
  EXPECT_FALSE(ids.substr(0, bar).empty()) << "the app gets the window's start-up id";
  EXPECT_EQ(ids.substr(0, bar), ids.substr(bar + 1)) << "under both names";
}

}  // namespace
}  // namespace kestrano
