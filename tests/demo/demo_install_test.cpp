// The installer's own install job against the demo update server, built with settings that point
// at it the way scripts/demo builds the installer: the demo release installs, and each way the
// server misbehaves ends the job with the error whose screen the demo promises.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "setup/linux/layout.hpp"
#include "setup/online/install_job.hpp"
#include "tests/demo/demo_server.hpp"
#include "tests/demo/tools.hpp"
#include "tests/support/sandbox_layout.hpp"
#include "tests/support/test_ca.hpp"
#include "update/version.hpp"

namespace kestrano {
namespace {

namespace fs = std::filesystem;
using test::DemoServer;

// One row of the failure table: the mode set on the server and the error the job must then end
// with. `detail` is not compared for NoSpace.
struct ModeOutcome {
  const char* mode;
  JobErrorKind kind;
  const char* detail;  // of Rejected, Io and OldSystem
};

// All modes share one server and one sandbox. The failures run first, so the final good install
// also shows that nothing they left behind gets in its way.
TEST(DemoInstall, TheDemoReleaseInstallsAndEachMisbehaviourEndsInItsError) {
  const test::TempDir folder;
  const DemoServer server("offline", KESTRANO_DEMO_TEST_PORT, KESTRANO_DEMO_TEST_KEY_PEM);
  ASSERT_TRUE(server.ready()) << server.log();
  ::setenv("SSL_CERT_FILE", server.ca_file().c_str(), 1);
  ::unsetenv("SSL_CERT_DIR");
  ::setenv("HOME", (folder.path() / "home").c_str(), 1);

  const fs::path root = folder.path() / "sandbox";
  const InstallLayout layout = ::test::sandbox_layout(root);
  // Each run gets fresh progress and a fresh cancel flag, so no state passes from one mode to the
  // next through them.
  auto run = [&] {
    return run_install_job(InstallJobInput{layout, std::make_shared<JobProgress>(),
                                           std::make_shared<CancelFlag>(), DesktopShortcut::create,
                                           RunningApp::leave});
  };

  const ModeOutcome failures[] = {
      {"offline", JobErrorKind::Offline, ""},
      {"refused", JobErrorKind::Rejected, "500 maintenance"},
      {"no-release", JobErrorKind::NoRelease, ""},
      {"bad-signature", JobErrorKind::Rejected, "подпись выпуска не сошлась"},
      {"no-space", JobErrorKind::NoSpace, ""},
      {"old-system", JobErrorKind::OldSystem, "99"},
  };
  for (const ModeOutcome& failure : failures) {
    // Names the mode in any failure message from this round of the loop.
    SCOPED_TRACE(failure.mode);
    server.set_mode(failure.mode);
    const JobResult result = run();
    // Has to stop the test: a successful result has no error to inspect, and an installed program
    // would spoil the directory check of the modes after it.
    ASSERT_FALSE(result) << "installed " << *result;
    EXPECT_EQ(result.error().kind, failure.kind) << result.error().text;
    // For the rows with an empty detail this demands an empty text, not just any text.
    if (failure.kind != JobErrorKind::NoSpace) {
      EXPECT_EQ(result.error().text, failure.detail);
    }
    EXPECT_FALSE(fs::exists(layout.install_dir));
  }

  server.set_mode("normal");
  const JobResult installed = run();
  ASSERT_TRUE(installed) << static_cast<int>(installed.error().kind) << " " << installed.error().text << "\n"
                         << server.log();
  EXPECT_EQ(*installed, "1.4.2");
  EXPECT_EQ(test::read_file(layout.install_dir / "kestrano"), test::read_file(KESTRANO_DEMO_APP));
  EXPECT_TRUE(fs::is_regular_file(layout.install_dir / "kestrano-updater"));
  EXPECT_TRUE(fs::is_regular_file(layout.applications_dir / "kestrano.desktop"));
  EXPECT_NE(server.log().find("user-agent 'Kestrano-Desktop/" KESTRANO_VERSION "'"), std::string::npos)
      << server.log();
}

// As scripts/demo runs it: "slow", Cancel, and the next run with a server started afresh on the
// same folder continues the part file in the cache. The cancel comes late, so that the part file
// holds bytes of every file in the package.
TEST(DemoInstall, ADownloadCancelledUnderOneServerContinuesUnderTheNextStart) {
  const test::TempDir folder;
  // Lives outside both servers' scopes, so the second start finds what the first one left.
  const fs::path state = folder.path() / "server";
  ::setenv("HOME", (folder.path() / "home").c_str(), 1);
  const fs::path root = folder.path() / "sandbox";
  const InstallLayout layout = ::test::sandbox_layout(root);
  const fs::path part = layout.cache_dir / "kestrano-1402-linux-x86_64.part";

  std::uintmax_t kept = 0;
  {
    // The enclosing block ends this server's life before the next one is built on the same port.
    const DemoServer server("slow", KESTRANO_DEMO_TEST_PORT, KESTRANO_DEMO_TEST_KEY_PEM, state, 6);
    ASSERT_TRUE(server.ready()) << server.log();
    ::setenv("SSL_CERT_FILE", server.ca_file().c_str(), 1);
    ::unsetenv("SSL_CERT_DIR");
    auto progress = std::make_shared<JobProgress>();
    auto cancel = std::make_shared<CancelFlag>();
    // run_install_job keeps this thread busy until the job ends, so the cancel must come from
    // another one.
    std::thread canceller([&] {
      // If the download never gets far enough, the cancel comes after a minute anyway, so the test
      // does not wait for ever.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      for (;;) {
        const std::uint64_t total = progress->total.load();
        // The total is zero until it is known, and without the first test 0 >= 0 would cancel at
        // once. Dividing first rules out overflow at the cost of a little rounding: 1003 gives
        // 750.
        if (total > 0 && progress->done.load() >= total / 4 * 3) break;
        if (std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      cancel->cancel();
    });
    const JobResult cancelled = run_install_job(
        InstallJobInput{layout, progress, cancel, DesktopShortcut::create, RunningApp::leave});
    // Joined before any ASSERT can return: destroying a thread that is still joinable ends the
    // whole process. The lambda also holds references to locals of this block.
    canceller.join();
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), JobError::cancelled());
    // Throws if the part file is missing, which fails the test as well.
    kept = fs::file_size(part);
    // A part file of zero bytes would prove nothing about continuing.
    ASSERT_GT(kept, 0u);
  }

  const DemoServer server("normal", KESTRANO_DEMO_TEST_PORT, KESTRANO_DEMO_TEST_KEY_PEM, state);
  ASSERT_TRUE(server.ready()) << server.log();
  ::setenv("SSL_CERT_FILE", server.ca_file().c_str(), 1);
  const JobResult installed =
      run_install_job(InstallJobInput{layout, std::make_shared<JobProgress>(), std::make_shared<CancelFlag>(),
                                      DesktopShortcut::create, RunningApp::leave});
  ASSERT_TRUE(installed) << static_cast<int>(installed.error().kind) << " " << installed.error().text << "\n"
                         << server.log();
  EXPECT_EQ(*installed, "1.4.2");
  EXPECT_EQ(test::read_file(layout.install_dir / "kestrano"), test::read_file(KESTRANO_DEMO_APP));
  // The request must start exactly where the part file ended: 5000 bytes kept means 'bytes=5000-'.
  // A download from scratch would install just as well, so only the log tells them apart.
  EXPECT_NE(server.log().find("range 'bytes=" + std::to_string(kept) + "-'"), std::string::npos)
      << server.log();
}

// As scripts/demo lays out its home (demo/demo-home) and points the installer at it, outside a
// sandbox: the desktop folder is there, so the desktop shortcut that the README promises lands in
// the demo home.
TEST(DemoInstall, TheDemoHomeHasADesktopFolderThatGetsTheShortcut) {
  const test::TempDir folder;
  const fs::path home = folder.path() / "home";
  const test::ToolRun laid_out = test::run_tool({KESTRANO_SOURCE_DIR "/demo/demo-home", home.native()});
  // Stops here on failure, because without the script's variables the job below could write into
  // whatever home the environment names.
  ASSERT_EQ(laid_out.exit_code, 0) << laid_out.output;
  std::istringstream lines(laid_out.output);
  for (std::string line; std::getline(lines, line);) {
    // Splits at the first equals sign, so a value may contain more of them: A=b=c sets A to b=c.
    const std::size_t equals = line.find('=');
    ASSERT_NE(equals, std::string::npos) << line;
    ::setenv(line.substr(0, equals).c_str(), line.substr(equals + 1).c_str(), 1);
  }
  ::unsetenv("KESTRANO_SETUP_SANDBOX");
  // Built only now, after the script's variables are set and the sandbox variable is gone, because
  // the paths expected below depend on them.
  const InstallLayout layout = build_install_layout();
  EXPECT_EQ(layout.install_dir, home / ".local/opt/kestrano");
  EXPECT_EQ(layout.desktop_dir, home / "Desktop");

  const DemoServer server("normal", KESTRANO_DEMO_TEST_PORT, KESTRANO_DEMO_TEST_KEY_PEM);
  ASSERT_TRUE(server.ready()) << server.log();
  ::setenv("SSL_CERT_FILE", server.ca_file().c_str(), 1);
  ::unsetenv("SSL_CERT_DIR");
  const JobResult installed =
      run_install_job(InstallJobInput{layout, std::make_shared<JobProgress>(), std::make_shared<CancelFlag>(),
                                      DesktopShortcut::create, RunningApp::leave});
  ASSERT_TRUE(installed) << static_cast<int>(installed.error().kind) << " " << installed.error().text;
  // Checked under `home` itself, not through the layout, so a layout pointing elsewhere cannot
  // satisfy it.
  EXPECT_TRUE(fs::is_regular_file(home / "Desktop/kestrano.desktop"));
  EXPECT_TRUE(fs::is_regular_file(home / ".local/share/applications/kestrano.desktop"));
}

}  // namespace
}  // namespace kestrano
