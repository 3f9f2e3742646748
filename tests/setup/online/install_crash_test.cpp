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
  struct Options {
    std::string path_prefix;             // in front of PATH
    std::vector<std::string> variables;  // "NAME=value" added to the environment
    std::vector<std::string> wrapper;    // a command that runs the installer given as its last argument
  };

  Installer(const std::filesystem::path& sandbox, const Options& options = {}) {
    int pipe_fds[2];
    EXPECT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
      const std::string_view text(*entry);
      if (!text.starts_with("KESTRANO_SETUP_SANDBOX=") && !text.starts_with("PATH=") &&
          !text.starts_with("KESTRANO_TEST_"))
        variables.emplace_back(text);
    }
    variables.push_back("KESTRANO_SETUP_SANDBOX=" + sandbox.native());
    variables.push_back("PATH=" + options.path_prefix + std::getenv("PATH"));
    variables.insert(variables.end(), options.variables.begin(), options.variables.end());
    std::vector<std::string> argv = options.wrapper;
    argv.push_back(KESTRANO_INSTALL_RUNNER);
    process_ =
        test::ChildProcess::start(argv, {.environment = std::move(variables), .output_fd = pipe_fds[1]});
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
    Installer installer(root_, {.path_prefix = bin.native() + ":"});
    ASSERT_TRUE(installer.wait_for("phase 4"));
    while (!std::filesystem::exists(marker)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    installer.kill_now();
  }
  EXPECT_FALSE(work_folders().empty());
  EXPECT_EQ(files_below(layout_.install_dir), release.files);
  expect_next_install_completes(release);
}

// Memory runs out while the package is unpacked: the job ends by an exception, which reaches the
// worker's end as the interface sees it, and the staging folder is gone all the same.
TEST_F(InstallCrash, AnExceptionWhileUnpackingStillRemovesTheStagingFolder) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's allocator aborts instead of throwing when the address space is used up";
#endif
  // The central directory claims 72 MiB, more than a malloc heap can grow in place: reading it takes
  // fresh address space, which the runner denies once it is unpacking.
  std::string package(std::size_t{72} << 20, '\0');
  // The end record: one disk, one entry, a directory of 72 MiB (0x04800000) at offset 0, no comment.
  package.append(
      "PK\x05\x06"
      "\0\0\0\0\x01\0\x01\0"
      "\0\0\x80\x04\0\0\0\0\0\0",
      22);
  server_.offer(testing::release_for(package, "r9", "9.0.0"), package);
  Installer installer(root_, {.variables = {"KESTRANO_TEST_TIGHT_MEMORY_AT_UNPACKING=1"}});
  EXPECT_EQ(installer.outcome(), "crashed std::bad_alloc");
  EXPECT_EQ(work_folders(), std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(layout_.install_dir));
}

// Where the program folder's parent lies: on the temporary folder's own file system (which
// exchanges), or on one that refuses to exchange (bindfs, a FUSE file system: EINVAL for
// RENAME_EXCHANGE and RENAME_NOREPLACE), mounted for each installer run in a mount namespace of
// its own, so that nothing stays mounted whatever happens to the test.
enum class ParentFolder { exchanging, refusing_exchange };

std::string parent_folder_name(const ::testing::TestParamInfo<ParentFolder>& info) {
  return info.param == ParentFolder::exchanging ? "Exchanging" : "RefusingExchange";
}

void PrintTo(ParentFolder folder, std::ostream* out) {
  *out << (folder == ParentFolder::exchanging ? "exchanging" : "refusing exchange");
}

bool found_in_path(const std::string& program) {
  const char* variable = std::getenv("PATH");
  std::string_view path = variable != nullptr ? variable : "";
  while (!path.empty()) {
    const std::string_view folder = path.substr(0, path.find(':'));
    if (::access((std::string(folder) + "/" + program).c_str(), X_OK) == 0) return true;
    path.remove_prefix(std::min(path.size(), folder.size() + 1));
  }
  return false;
}

class SwapCrash : public ::testing::TestWithParam<ParentFolder> {
 protected:
  void SetUp() override {
    test::TestCa::shared();
    std::filesystem::create_directories(root_ / "opt");
    if (GetParam() == ParentFolder::exchanging) return;
    if (geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0 || !found_in_path("bindfs") ||
        !found_in_path("unshare")) {
      GTEST_SKIP() << "needs root, /dev/fuse, bindfs and unshare to mount a file system without exchange";
    }
    std::filesystem::create_directories(store_);
    // The script exits 97 when the mount does not appear within five seconds.
    wrapper_ = {"/usr/bin/env",
                "unshare",
                "--mount",
                "/bin/sh",
                "-c",
                "bindfs -f \"$1\" \"$2\" </dev/null >/dev/null 2>&1 & fs=$!\n"
                "i=0; until grep -q \" $2 fuse\" /proc/self/mounts; do\n"
                "  i=$((i+1)); if [ $i -gt 500 ]; then kill $fs; exit 97; fi; sleep 0.01\n"
                "done\n"
                // The shell's own word on a killed installer is noise; the installer's errors stay.
                "exec 3>&2 2>/dev/null; \"$3\" 2>&3; status=$?\n"
                "kill $fs; wait $fs\n"
                "exit $status\n",
                "sh",
                store_.native(),
                (root_ / "opt").native()};
    std::vector<std::string> probe = wrapper_;
    probe.push_back("/bin/true");
    const int status = test::ChildProcess::start(probe).wait();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) GTEST_SKIP() << "bindfs could not mount here";
  }

  // The folder that holds the program folder, as this process sees it.
  std::filesystem::path parent() const {
    return GetParam() == ParentFolder::exchanging ? root_ / "opt" : store_;
  }

  // The installer's last report.
  std::string run(std::vector<std::string> variables = {}) {
    Installer installer(root_, {.variables = std::move(variables), .wrapper = wrapper_});
    return installer.outcome();
  }

  // Every file of the program folder; none when there is no folder.
  std::map<std::string, std::string> program_files() const {
    const auto folder = parent() / "kestrano";
    return std::filesystem::is_directory(folder) ? files_below(folder) : std::map<std::string, std::string>{};
  }

  std::vector<std::string> work_folders() const {
    std::vector<std::string> work;
    for (const auto& name : entry_names(parent())) {
      if (name.starts_with(".kestrano.")) work.push_back(name);
    }
    return work;
  }

  TempDir temp_;
  std::filesystem::path root_ = temp_ / "sb";
  std::filesystem::path store_ = temp_ / "store";
  InstallLayout layout_ = sandbox_layout(root_);
  std::vector<std::string> wrapper_;
  std::optional<UpdateServer> server_{std::in_place};
};

// The installer is killed just before and just after each rename that names the program folder,
// one point at a time, while it replaces a complete first installation. Where the file system
// exchanges, the program folder is complete at every point; where it refuses, some point finds no
// program folder. Either way the next start, which cannot reach the server, leaves a complete
// installation in place: the previous one when the place was empty.
TEST_P(SwapCrash, AKillAtAnyRenameOfTheSwapLeavesACompleteInstallationForTheNextStart) {
  const PublishedRelease first = publish(
      temp_.path(), {.version = "1.0.0", .id = "r1", .files = {{"only-in-1", "a"}}, .filler_files = 40});
  const PublishedRelease second =
      publish(temp_.path(), {.version = "2.0.0", .id = "r2", .files = {{"only-in-2", "b"}}});
  const std::string offline =
      "failed " + std::to_string(static_cast<int>(JobErrorKind::Offline)) + " " + JobError::offline().text;
  int kills = 0, emptied = 0;
  bool completed = false;
  for (int number = 1; !completed && number < 10; ++number) {
    for (const std::string when : {"before", "after"}) {
      SCOPED_TRACE("killed " + when + " rename " + std::to_string(number));
      for (const auto& name : entry_names(parent())) std::filesystem::remove_all(parent() / name);
      server_->offer(first.release, first.package);
      ASSERT_EQ(run(), "done 1.0.0");
      ASSERT_EQ(program_files(), first.files);

      server_->offer(second.release, second.package);
      const std::string outcome =
          run({"KESTRANO_TEST_KILL_AT_RENAME=" + std::to_string(number) + " " + when});
      if (outcome == "done 2.0.0" && when == "before") {
        EXPECT_EQ(program_files(), second.files);
        EXPECT_EQ(work_folders(), std::vector<std::string>{});
        completed = true;
        break;
      }
      ASSERT_EQ(outcome, "killed at rename " + std::to_string(number));
      ++kills;
      const auto right_after = program_files();
      if (right_after.empty()) {
        ++emptied;
        EXPECT_EQ(GetParam(), ParentFolder::refusing_exchange) << "no program folder right after the kill";
      } else {
        EXPECT_TRUE(right_after == first.files || right_after == second.files);
      }

      server_.reset();
      EXPECT_EQ(run(), offline);
      const auto next = program_files();
      if (right_after.empty()) {
        EXPECT_EQ(next, first.files);
      } else {
        EXPECT_EQ(next, right_after);
      }
      EXPECT_EQ(work_folders(), std::vector<std::string>{});
      EXPECT_EQ(read_file(layout_.applications_dir / "kestrano.desktop"),
                build_desktop_entry(layout_.install_dir / "kestrano"));
      server_.emplace();
    }
  }
  RecordProperty("kills", kills);
  RecordProperty("kills_without_program_folder", emptied);
  EXPECT_TRUE(completed);
  EXPECT_GT(kills, 0);
  if (GetParam() == ParentFolder::refusing_exchange) {
    EXPECT_GT(emptied, 0) << "the file system took the exchange: the two renames were not tried";
  }
}

INSTANTIATE_TEST_SUITE_P(ParentFolders, SwapCrash,
                         ::testing::Values(ParentFolder::exchanging, ParentFolder::refusing_exchange),
                         parent_folder_name);

}  // namespace
}  // namespace kestrano
