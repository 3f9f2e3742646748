// Crash safety: an installer killed with SIGKILL at any point leaves nothing that stops the next
// install from giving a complete new installation, and a download resumes where it stopped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "job_fixture.hpp"
#include "release_fixture.hpp"
#include "setup/linux/desktop.hpp"
#include "setup/online/install_job.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_ca.hpp"

extern char** environ;

namespace kestrano {
namespace {

using test::TempDir;
using testing::entry_names;
using testing::publish;
using testing::PublishedRelease;
using testing::read_file;
using testing::sandbox_layout;
using testing::UpdateServer;
using testing::write_file;

// The installer as a separate process in a group of its own, its reports read line by line.
class Installer {
 public:
  Installer(const std::filesystem::path& sandbox, const std::string& path_prefix = "") {
    int pipe_fds[2];
    EXPECT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
      const std::string_view text(*entry);
      if (!text.starts_with("KESTRANO_SETUP_SANDBOX=") && !text.starts_with("PATH="))
        variables.emplace_back(text);
    }
    variables.push_back("KESTRANO_SETUP_SANDBOX=" + sandbox.native());
    variables.push_back("PATH=" + path_prefix + std::getenv("PATH"));
    process_ = test::ChildProcess::start({KESTRANO_INSTALL_RUNNER},
                                         {.environment = std::move(variables), .output_fd = pipe_fds[1]});
    EXPECT_NE(process_.pid(), 0);
    close(pipe_fds[1]);
    output_ = pipe_fds[0];
  }
  ~Installer() {
    kill_now();
    close(output_);
  }

  // Reads reports until one equals `line`; false when the installer ended first.
  bool wait_for(const std::string& line) {
    for (;;) {
      const auto next = next_line();
      if (!next) return false;
      if (*next == line) return true;
    }
  }

  // The installer's last report once it has ended by itself.
  std::string outcome() {
    std::string last;
    while (const auto next = next_line()) last = *next;
    return last;
  }

  void kill_now() { process_.stop(); }

 private:
  std::optional<std::string> next_line() {
    for (;;) {
      const auto end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      char chunk[256];
      const ssize_t n = read(output_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  test::ChildProcess process_;
  int output_ = -1;
  std::string buffer_;
};

std::map<std::string, std::string> files_below(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file())
      files[std::filesystem::relative(entry.path(), folder).native()] = read_file(entry.path());
  }
  return files;
}

class InstallCrash : public ::testing::Test {
 protected:
  void SetUp() override { test::TestCa::shared(); }

  // The next install, in this process, after the crash.
  void expect_next_install_completes(const PublishedRelease& release) {
    InstallJobInput input{layout_, std::make_shared<JobProgress>(), std::make_shared<CancelFlag>(),
                          DesktopShortcut::create, RunningApp::leave};
    ASSERT_EQ(run_install_job(std::move(input)), JobResult(release.release.version));
    EXPECT_EQ(files_below(layout_.install_dir), release.files);
    EXPECT_EQ(work_folders(), std::vector<std::string>{});
    EXPECT_EQ(entry_names(layout_.cache_dir), std::vector<std::string>{});
    EXPECT_EQ(read_file(layout_.applications_dir / "kestrano.desktop"),
              build_desktop_entry(layout_.install_dir / "kestrano"));
  }

  std::vector<std::string> work_folders() const {
    std::vector<std::string> work;
    for (const auto& name : entry_names(layout_.install_dir.parent_path())) {
      if (name.starts_with(".kestrano.")) work.push_back(name);
    }
    return work;
  }

  TempDir temp_;
  std::filesystem::path root_ = temp_ / "sb";
  InstallLayout layout_ = sandbox_layout(root_);
  UpdateServer server_;
};

TEST_F(InstallCrash, DuringTheDownloadTheNextInstallResumesThePartFile) {
  const PublishedRelease release = publish(temp_.path(), {.filler_files = 300});
  const std::uint64_t half = release.package.size() / 2;
  server_.offer(release.release, release.package);
  server_.stall_package_after(half);
  {
    Installer installer(root_);
    ASSERT_TRUE(installer.wait_for("phase 1"));
    ASSERT_TRUE(server_.wait_for_stall());
    const auto part = layout_.cache_dir / (release.release.id + ".part");
    while (!std::filesystem::exists(part) || std::filesystem::file_size(part) < half) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    installer.kill_now();
  }
  server_.stall_package_after(std::nullopt);
  expect_next_install_completes(release);
  const auto requests = server_.package_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("range"), std::nullopt);
  EXPECT_EQ(requests[1].header("range"), "bytes=" + std::to_string(half) + "-");
}

// Killed while the package is checked and unpacked: the complete package stays in the cache and
// the next install takes it from there without asking for it again.
TEST_F(InstallCrash, WhileUnpackingTheNextInstallReusesTheCompletePackage) {
  const PublishedRelease release = publish(temp_.path(), {.filler_files = 3000});
  server_.offer(release.release, release.package);
  {
    Installer installer(root_);
    ASSERT_TRUE(installer.wait_for("phase 2"));
    installer.kill_now();
  }
  EXPECT_FALSE(std::filesystem::exists(layout_.install_dir / "kestrano"));
  expect_next_install_completes(release);
  EXPECT_EQ(server_.package_requests().size(), 1u);
}

// Killed once the swap has begun: the previous installation is large, so its deletion is still
// running, or the new folder is not in place yet.
TEST_F(InstallCrash, DuringTheSwapTheNextInstallCompletes) {
  const PublishedRelease first =
      publish(temp_.path(), {.version = "1.0.0", .id = "r1", .filler_files = 6000});
  server_.offer(first.release, first.package);
  expect_next_install_completes(first);

  const PublishedRelease second = publish(temp_.path(), {.version = "2.0.0", .id = "r2", .filler_files = 10});
  server_.offer(second.release, second.package);
  {
    Installer installer(root_);
    ASSERT_TRUE(installer.wait_for("phase 4"));
    installer.kill_now();
  }
  // The staging folder goes last of all: the job was cut off before its end.
  EXPECT_FALSE(work_folders().empty());
  expect_next_install_completes(second);
}

// Killed while a desktop tool runs (one that takes its time): the program folder is in place,
// the next install completes all the same.
TEST_F(InstallCrash, DuringTheDesktopIntegrationTheNextInstallCompletes) {
  const auto bin = temp_ / "slow-tools";
  const auto marker = temp_ / "tool-started";
  write_file(bin / "update-desktop-database", "#!/bin/sh\ntouch '" + marker.native() + "'\nexec sleep 60\n");
  std::filesystem::permissions(bin / "update-desktop-database", std::filesystem::perms::owner_all);
  const PublishedRelease release = publish(temp_.path(), {});
  server_.offer(release.release, release.package);
  {
    Installer installer(root_, bin.native() + ":");
    ASSERT_TRUE(installer.wait_for("phase 4"));
    while (!std::filesystem::exists(marker)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    installer.kill_now();
  }
  EXPECT_FALSE(work_folders().empty());
  EXPECT_EQ(files_below(layout_.install_dir), release.files);
  expect_next_install_completes(release);
}

}  // namespace
}  // namespace kestrano
