/*
 * Runs the install job end to end, with folders in a temporary directory and a test server for the
 * releases, and checks the result, the files left on disk and the requests the server saw. The
 * usual path is: publish a release, offer it on the server, build the input, run the job on a
 * worker thread, then compare the installed tree with the published files. Other tests plant
 * files, running programs or cancels first, to steer the job into one particular failure. The
 * restore cases at the end run without offering a release and check only how leftovers of a crash
 * are handled.
 */
#include "setup/online/install_job.hpp"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "job_fixture.hpp"
#include "release_fixture.hpp"
#include "setup/linux/desktop.hpp"
#include "setup/linux/instances.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_ca.hpp"

namespace kestrano {
namespace {

using test::ChildProcess;
using test::TempDir;
using testing::BundleSpec;
using testing::entry_names;
using testing::publish;
using testing::PublishedRelease;
using testing::read_file;
using testing::sandbox_layout;
using testing::UpdateServer;
using testing::wake_count;
using testing::write_file;

// The progress and cancel objects are new for each call. A test that wants to read the progress or
// cancel later copies the shared pointer out of the input first, because the input itself is moved
// into the job.
InstallJobInput input_for(const InstallLayout& layout, RunningApp close_running = RunningApp::leave) {
  return {layout, std::make_shared<JobProgress>(), std::make_shared<CancelFlag>(), DesktopShortcut::create,
          close_running};
}

// Runs the job on a worker thread, as the interface does; `watch` is called with every phase the
// test thread sees while it waits.
JobResult run_job(InstallJobInput input, const std::function<void(JobPhase)>& watch = {}) {
  // Copied before the worker starts: the worker moves `input` away, while the loop below still
  // needs the progress.
  auto progress = input.progress;
  std::atomic<bool> finished{false};
  // A placeholder that the worker overwrites. Its text would show up in a failed comparison if the
  // job had never stored a result.
  JobResult result = unexpected(JobError::io("not run"));
  std::thread worker([&] {
    result = run_install_job(std::move(input));
    // Set after the result is stored, so the loop cannot end before the job has returned.
    finished = true;
  });
  while (!finished) {
    // This is sampling, not notification: the same phase is reported again and again, and one that
    // lasts less than the polling interval can be missed. A watcher has to tolerate both.
    if (watch) watch(progress->current_phase());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The result is read only after the join, so the two threads never touch it at the same time.
  worker.join();
  return result;
}

// Every file below `folder`, relative to it, with its content.
std::map<std::string, std::string> files_below(const std::filesystem::path& folder) {
  // Keys look like "data/mark". Folders get no entry of their own, so an empty one goes unnoticed,
  // and a missing `folder` makes the iterator throw. The sorted map makes comparisons independent
  // of the order in which the directory is read.
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file())
      files[std::filesystem::relative(entry.path(), folder).native()] = read_file(entry.path());
  }
  return files;
}

// Finds names such as ".kestrano.setup-1" or ".kestrano.old-77" directly in `parent`; the program
// folder "kestrano" has no leading dot and does not match. The type is not looked at, so a plain
// file with such a name is listed too.
std::vector<std::string> work_folders(const std::filesystem::path& parent) {
  std::vector<std::string> found;
  for (const std::string& name : entry_names(parent)) {
    if (name.starts_with(".kestrano.")) found.push_back(name);
  }
  return found;
}

// The maps must be equal, so a file left over from an earlier version fails the check just as a
// missing one does. The desktop shortcut is not checked, because a job may be told to skip it. Not
// usable where a work folder is meant to survive.
void expect_installed(const InstallLayout& layout, const PublishedRelease& published) {
  EXPECT_EQ(files_below(layout.install_dir), published.files);
  EXPECT_EQ(work_folders(layout.install_dir.parent_path()), std::vector<std::string>{});
  EXPECT_EQ(read_file(layout.applications_dir / "kestrano.desktop"),
            build_desktop_entry(layout.install_dir / "kestrano"));
  EXPECT_EQ(read_file(icon_path(layout.icon_theme_dir)), application_icon_png());
}

// Googletest builds a new fixture object for each test, so no test sees the folders or the offered
// release of another.
class InstallJob : public ::testing::Test {
 protected:
  void SetUp() override { test::TestCa::shared(); }

  // The name comes from the release id, not the version: id "r5" gives "r5.part". Tests use it to
  // look for a download that was kept, and also to plant a finished one before the job starts.
  std::filesystem::path part_file(const InstallLayout& layout, const Release& release) const {
    return layout.cache_dir / (release.id + ".part");
  }

  TempDir temp_;
  UpdateServer server_;
};

TEST_F(InstallJob, InstallsFreshThenReplacesTheInstallation) {
  const InstallLayout layout = sandbox_layout(temp_ / "sb");
  const PublishedRelease first =
      publish(temp_.path(), {.version = "1.0.0", .id = "r1", .files = {{"only-in-1", "a"}}});
  server_.offer(first.release, first.package);

  auto input = input_for(layout);
  auto progress = input.progress;
  // Only the difference is compared, so wakes from earlier tests in the same process do not count.
  const int wakes_before = wake_count();
  ASSERT_EQ(run_job(std::move(input)), JobResult("1.0.0"));
  EXPECT_EQ(wake_count() - wakes_before, 1);
  // The progress outlives the job through the copied pointer and keeps the last phase and version
  // after success.
  EXPECT_EQ(progress->current_phase(), JobPhase::Finishing);
  EXPECT_EQ(progress->version_copy(), "1.0.0");
  expect_installed(layout, first);
  EXPECT_EQ(read_file(layout.desktop_dir / "kestrano.desktop"),
            build_desktop_entry(layout.install_dir / "kestrano"));
  // A successful run leaves no package behind in the cache; the tests for cancelled and refused
  // runs expect the opposite.
  EXPECT_EQ(entry_names(layout.cache_dir), std::vector<std::string>{});

  // Each release carries a file the other lacks, so merging the new version into the old folder
  // would be noticed.
  const PublishedRelease second =
      publish(temp_.path(), {.version = "2.0.0", .id = "r2", .files = {{"only-in-2", "b"}}});
  server_.offer(second.release, second.package);
  auto again = input_for(layout);
  again.create_shortcut = DesktopShortcut::skip;
  ASSERT_EQ(run_job(std::move(again)), JobResult("2.0.0"));
  expect_installed(layout, second);
  EXPECT_FALSE(std::filesystem::exists(layout.install_dir / "only-in-1"));
  EXPECT_EQ(entry_names(layout.cache_dir), std::vector<std::string>{});
  // Searches the whole sandbox at any depth for names containing ".tmp-", so a temporary file left
  // beside the menu entry or the icon is found as well.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(temp_ / "sb")) {
    EXPECT_EQ(entry.path().filename().native().find(".tmp-"), std::string::npos) << entry.path();
  }
}

TEST_F(InstallJob, AFileAtTheInstallFolderIsMovedAsideAndDeleted) {
  const InstallLayout layout = sandbox_layout(temp_ / "sb");
  // The path meant for the program folder is itself a regular file here, so the job has to move a
  // file out of the way instead of a directory.
  write_file(layout.install_dir, "a file where the folder goes");
  // The job puts its process id after "setup-", so this folder stands for the remains of another
  // run. It has to be swept although the job did not create it.
  write_file(layout.install_dir.parent_path() / ".kestrano.setup-1/stale", "left by a crash");
  write_file(layout.install_dir.parent_path() / ".kestrano.previous/kept", "only the uninstall sweeps this");
  const PublishedRelease release = publish(temp_.path(), {});
  server_.offer(release.release, release.package);
  ASSERT_EQ(run_job(input_for(layout)), JobResult("1.0.0"));
  // `expect_installed` does not fit here: it demands that no work folder is left, while
  // ".kestrano.previous" must stay.
  EXPECT_EQ(files_below(layout.install_dir), release.files);
  EXPECT_EQ(work_folders(layout.install_dir.parent_path()), std::vector<std::string>{".kestrano.previous"});
}

// A normal run with a home folder of our own: the layout comes from the environment, and the
// desktop's real tools see the result.
TEST_F(InstallJob, NormalRunInATemporaryHomeRegistersWithTheDesktop) {
  const auto home = temp_ / "home";
  std::filesystem::create_directories(home / "Desktop");
  setenv("HOME", home.c_str(), 1);
  // Values inherited from the real session would take precedence over the defaults below HOME and
  // lead the layout out of the temporary folder.
  for (const char* name :
       {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS", "KESTRANO_SETUP_SANDBOX",
        "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"}) {
    unsetenv(name);
  }
  const InstallLayout layout = build_install_layout();
  // Stops the test before the job writes anything if the layout did not follow the new HOME.
  ASSERT_EQ(layout.install_dir, home / ".local/opt/kestrano");
  const PublishedRelease release = publish(temp_.path(), {});
  server_.offer(release.release, release.package);
  ASSERT_EQ(run_job(input_for(layout)), JobResult("1.0.0"));
  expect_installed(layout, release);
  EXPECT_TRUE(std::filesystem::exists(home / "Desktop/kestrano.desktop"));

  // Arguments after the script become "$0", "$1" and so on. Passing the paths this way spares
  // quoting them inside the script text.
  ChildProcess query =
      ChildProcess::start({"/bin/sh", "-c", "xdg-mime query default x-scheme-handler/kestrano > \"$0\"",
                           (temp_ / "answer").native()});
  query.wait();
  EXPECT_EQ(read_file(temp_ / "answer"), "kestrano.desktop\n");
  ChildProcess validate = ChildProcess::start({"/bin/sh", "-c", "desktop-file-validate \"$0\" > \"$1\" 2>&1",
                                               (layout.applications_dir / "kestrano.desktop").native(),
                                               (temp_ / "validator").native()});
  const int status = validate.wait();
  // The exit code means something only if the process ended normally, so that is tested first.
  // What the validator printed is shown on failure.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(temp_ / "validator");
}

TEST_F(InstallJob, ADigestMismatchDeletesThePackage) {
  const InstallLayout layout = sandbox_layout(temp_ / "sb");
  PublishedRelease release = publish(temp_.path(), {});
  // The release is signed again after the digest is changed. Otherwise the job would stop at the
  // signature, before the download, and never compare the digest.
  release.release.sha256 = testing::sha256_hex("other bytes");
  testing::sign_release(release.release);
  server_.offer(release.release, release.package);
  EXPECT_EQ(run_job(input_for(layout)), unexpected(JobError::rejected("SHA-256 пакета не сошёлся")));
  // The part file goes here, whereas a package with the right digest but content that is refused
  // stays in the cache.
  EXPECT_FALSE(std::filesystem::exists(part_file(layout, release.release)));
  EXPECT_FALSE(std::filesystem::exists(layout.install_dir));
  EXPECT_EQ(work_folders(layout.install_dir.parent_path()), std::vector<std::string>{});
}

TEST_F(InstallJob, ABadSignatureIsRejectedBeforeTheDownload) {
  const InstallLayout layout = sandbox_layout(temp_ / "sb");
  PublishedRelease release = publish(temp_.path(), {});
  release.release.version = "1.0.1";  // no longer what was signed
  server_.offer(release.release, release.package);
  EXPECT_EQ(run_job(input_for(layout)), unexpected(JobError::rejected("подпись выпуска не сошлась")));
  // No request for the package proves the order: the signature is checked before the download
  // begins.
  EXPECT_TRUE(server_.package_requests().empty());
}

TEST_F(InstallJob, ARefusedArchiveKeepsThePackage) {
  const InstallLayout layout = sandbox_layout(temp_ / "sb");
  // The release is made from these very bytes, so size, digest and signature agree and the job
  // gets as far as opening the archive.
  const std::string not_a_zip(5000, 'z');
  const Release release = testing::release_for(not_a_zip, "r5", "5.0.0");
  server_.offer(release, not_a_zip);
  const JobResult result = run_job(input_for(layout));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, JobErrorKind::Rejected);
  EXPECT_FALSE(result.error().text.empty());
  EXPECT_EQ(read_file(part_file(layout, release)), not_a_zip);
  EXPECT_EQ(work_folders(layout.install_dir.parent_path()), std::vector<std::string>{});
}

TEST_F(InstallJob, ATooNewCLibraryRequirementEndsWithOldSystem) {
  const InstallLayout layout = sandbox_layout(temp_ / "sb");
  // The blank and the line break around the number must not reach the error, which carries plain
  // "99".
  const PublishedRelease release = publish(temp_.path(), {.minimum_glibc = " 99\n"});
  server_.offer(release.release, release.package);
  EXPECT_EQ(run_job(input_for(layout)), unexpected(JobError::old_system("99")));
  EXPECT_EQ(read_file(part_file(layout, release.release)), release.package);
  EXPECT_FALSE(std::filesystem::exists(layout.install_dir));
  EXPECT_EQ(work_folders(layout.install_dir.parent_path()), std::vector<std::string>{});
}

TEST_F(InstallJob, APackageLargerThanTheFreeSpaceEndsWithNoSpace) {
  const InstallLayout layout = sandbox_layout(temp_ / "sb");
  // Three times a terabyte never fits on the test machine; nothing is downloaded.
  const std::string package = "tiny";
  Release release = testing::release_for(package, "r6", "6.0.0");
  // The release claims 2^40 bytes while the package has four. It has to be signed again after the
  // change, or the signature would be refused before the space is looked at.
  release.size = std::uint64_t{1} << 40;
  testing::sign_release(release);
  server_.offer(release, package);
  const JobResult result = run_job(input_for(layout));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, JobErrorKind::NoSpace);
  EXPECT_GT(result.error().bytes, 0u);
  // The upper limit is three times the size plus 64 MiB: 3,298,534,883,328 + 67,108,864 =
  // 3,298,601,992,192 bytes. The free space differs between machines, so a range is checked and
  // not one number.
  EXPECT_LE(result.error().bytes, 3 * release.size + (std::uint64_t{64} << 20));
  EXPECT_TRUE(server_.package_requests().empty());
}

TEST_F(InstallJob, ACopyRunningFromTheFolderEndsWithStillRunningAndTouchesNothing) {
  const InstallLayout layout = sandbox_layout(temp_ / "sb");
  test::copy_program("/bin/sleep", layout.install_dir / "kestrano");
  ChildProcess app = ChildProcess::start({(layout.install_dir / "kestrano").native(), "1000"});
  // A started child runs the program from the folder only once its exec has happened. Without this
  // wait the job could look for running copies too early and find none.
  ASSERT_TRUE(app.wait_for_exe_in(layout.install_dir));
  const auto before = files_below(layout.install_dir);

  const PublishedRelease release = publish(temp_.path(), {});
  server_.offer(release.release, release.package);
  auto input = input_for(layout);
  auto progress = input.progress;
  EXPECT_EQ(run_job(std::move(input)), unexpected(JobError::still_running()));
  EXPECT_EQ(progress->current_phase(), JobPhase::Finishing);
  EXPECT_EQ(files_below(layout.install_dir), before);
  // No exit status yet means that the copy is still running: the job refused without stopping it.
  EXPECT_FALSE(app.poll().has_value());
  EXPECT_EQ(work_folders(layout.install_dir.parent_path()), std::vector<std::string>{});
}

// One slow test: the running copy ignores SIGTERM and is killed after the 10 s wait.
TEST_F(InstallJob, ClosingFirstKillsACopyThatIgnoresSigterm) {
  const InstallLayout layout = sandbox_layout(temp_ / "sb");
  test::copy_program("/bin/sleep", layout.install_dir / "kestrano");
  // An ignored signal stays ignored across exec, while a trap with a handler would be reset. That
  // is how `sleep`, which knows nothing of the trap, comes to ignore SIGTERM.
  ChildProcess app = ChildProcess::start(
      {"/bin/sh", "-c", "trap '' TERM; exec \"$0\" 1000", (layout.install_dir / "kestrano").native()});
  ASSERT_TRUE(app.wait_for_exe_in(layout.install_dir));

  const PublishedRelease release = publish(temp_.path(), {});
  server_.offer(release.release, release.package);
  bool saw_closing = false;
  // Closing lasts for seconds here, so sampling the phase every millisecond is enough to see it.
  ASSERT_EQ(run_job(input_for(layout, RunningApp::close_first),
                    [&](JobPhase phase) { saw_closing |= phase == JobPhase::Closing; }),
            JobResult("1.0.0"));
  EXPECT_TRUE(saw_closing);
  const int status = app.wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  expect_installed(layout, release);
}

TEST_F(InstallJob, ACancelBeforeTheQueryAsksNothing) {
  const InstallLayout layout = sandbox_layout(temp_ / "sb");
  const PublishedRelease release = publish(temp_.path(), {});
  server_.offer(release.release, release.package);
  auto input = input_for(layout);
  // Set before the job starts, so not even the query for the release may reach the server.
  input.cancel->cancel();
  EXPECT_EQ(run_job(std::move(input)), unexpected(JobError::cancelled()));
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(InstallJob, ACancelDuringTheDownloadKeepsThePartFile) {
  const InstallLayout layout = sandbox_layout(temp_ / "sb");
  const PublishedRelease release = publish(temp_.path(), {.filler_files = 200});
  server_.offer(release.release, release.package);
  // The server sends half of the package and then pauses, which gives the cancel a fixed point in
  // the download and the part file a known final size.
  server_.stall_package_after(release.package.size() / 2);
  auto input = input_for(layout);
  auto cancel = input.cancel;
  const auto part = part_file(layout, release.release);
  std::thread canceller([&] {
    ASSERT_TRUE(server_.wait_for_stall());
    // A stalled server does not mean that the bytes are on disk yet, so this also waits for the
    // file to reach half the size; cancelling earlier could leave a shorter one. Existence is
    // tested first because `file_size` throws for a missing file.
    while (!std::filesystem::exists(part) || std::filesystem::file_size(part) < release.package.size() / 2) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    cancel->cancel();
  });
  EXPECT_EQ(run_job(std::move(input)), unexpected(JobError::cancelled()));
  canceller.join();
  EXPECT_EQ(std::filesystem::file_size(part), release.package.size() / 2);
  EXPECT_FALSE(std::filesystem::exists(layout.install_dir));
}

// The cancel arrives while the server answers the query; the package is already complete in the
// cache, so the flow finishes before its first tick and the job itself sees the cancel.
TEST_F(InstallJob, ACancelJustAsTheFlowFinishesKeepsTheCompletePackage) {
  const InstallLayout layout = sandbox_layout(temp_ / "sb");
  const PublishedRelease release = publish(temp_.path(), {});
  server_.offer(release.release, release.package);
  // The complete package is planted under the name the job looks for, so there is nothing left to
  // download.
  write_file(part_file(layout, release.release), release.package);
  auto input = input_for(layout);
  auto cancel = input.cancel;
  // The callback holds its own copy of the pointer, since `input` is moved into the job before the
  // query arrives.
  server_.on_query([cancel] { cancel->cancel(); });
  EXPECT_EQ(run_job(std::move(input)), unexpected(JobError::cancelled()));
  EXPECT_EQ(read_file(part_file(layout, release.release)), release.package);
  EXPECT_TRUE(server_.package_requests().empty());
}

TEST_F(InstallJob, ACancelWhileUnpackingComesTooLate) {
  const InstallLayout layout = sandbox_layout(temp_ / "sb");
  const PublishedRelease release = publish(temp_.path(), {});
  server_.offer(release.release, release.package);
  auto input = input_for(layout);
  auto cancel = input.cancel;
  EXPECT_EQ(run_job(std::move(input),
                    [&](JobPhase phase) {
                      // Relies on the order of the phases in the enum: a sample that misses
                      // Unpacking and sees a later phase still cancels. The call repeats with each
                      // sample, which does no harm to a flag that is already set.
                      if (phase >= JobPhase::Unpacking) cancel->cancel();
                    }),
            JobResult("1.0.0"));
  expect_installed(layout, release);
}

// Failures of the job's own file work: before anything is asked of the server, and after the
// new program folder is in place (which then stays).
TEST_F(InstallJob, FolderAndIntegrationFailuresAreIoErrors) {
  const PublishedRelease release = publish(temp_.path(), {});
  server_.offer(release.release, release.package);
  {
    InstallLayout layout = sandbox_layout(temp_ / "sb1");
    // The root path has no last component, so there is no folder name to install under.
    layout.install_dir = "/";
    const int wakes_before = wake_count();
    EXPECT_EQ(run_job(input_for(layout)), unexpected(JobError::io("нет папки установки")));
    // The interface is woken once after a failure too, as after a success.
    EXPECT_EQ(wake_count() - wakes_before, 1);
  }
  {
    InstallLayout layout = sandbox_layout(temp_ / "sb2");
    // A regular file stands where the parent of the program folder has to be, so creating folders
    // below it fails with ENOTDIR.
    write_file(temp_ / "sb2/opt", "a file where a folder is needed");
    EXPECT_EQ(run_job(input_for(layout)), unexpected(job_error_from_io(IoError::os(ENOTDIR))));
  }
  // Checked before the third case, because that one gets past the query and does reach the server.
  EXPECT_TRUE(server_.requests().empty());
  {
    const InstallLayout layout = sandbox_layout(temp_ / "sb3");
    // The menu entry cannot be written below a regular file. This fails only after the swap, so
    // the new program files are expected in place although the job reports an error.
    write_file(layout.applications_dir, "a file where a folder is needed");
    const JobResult result = run_job(input_for(layout));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, JobErrorKind::Io);
    EXPECT_TRUE(result.error().text.ends_with(")")) << result.error().text;
    EXPECT_EQ(files_below(layout.install_dir), release.files);
    EXPECT_EQ(work_folders(layout.install_dir.parent_path()), std::vector<std::string>{});
  }
}

// Drops the calling thread's right to ignore file permissions, so that a root test run meets
// permission errors as users do. Capabilities belong to a thread: the test thread keeps its own.
void drop_file_override_rights() {
  // Process id 0 means the calling thread, so this has to run on the thread that will run the job.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  ASSERT_EQ(syscall(SYS_capget, &header, data), 0);
  // Version 3 spreads the capabilities over two 32-bit words: `cap / 32` picks the word and `cap %
  // 32` the bit. These three have the numbers 1, 2 and 3, so bits 1 to 3 of the first word are
  // cleared. The other bits keep what capget returned.
  for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
    data[cap / 32].effective &= ~(1u << (cap % 32));
  ASSERT_EQ(syscall(SYS_capset, &header, data), 0);
}

// The final rename fails: the staging folder may not lose its entry. The previous installation
// is put back. A running copy that waits for the test on SIGTERM holds the job in Closing while
// the test takes the staging folder's write permission away.
TEST_F(InstallJob, AFailedFinalRenamePutsThePreviousInstallationBack) {
  const InstallLayout layout = sandbox_layout(temp_ / "sb");
  const PublishedRelease first = publish(temp_.path(), {.version = "1.0.0", .id = "r1"});
  server_.offer(first.release, first.package);
  ASSERT_EQ(run_job(input_for(layout)), JobResult("1.0.0"));

  // A copy of the shell inside the program folder, so that the waiting process counts as a running
  // copy of the program.
  test::copy_program("/bin/sh", layout.install_dir / "helper");
  const auto term = temp_ / "term", go = temp_ / "go";
  // On SIGTERM the script creates the `term` file, waits until the `go` file exists and then
  // exits. The first file tells the test that the job is in Closing, the second lets the job go
  // on.
  ChildProcess app = ChildProcess::start({(layout.install_dir / "helper").native(), "-c",
                                          "trap 'touch \"$0\"; while [ ! -e \"$1\" ]; do sleep 0.05; done; "
                                          "exit 0' TERM; while :; do sleep 0.05; done",
                                          term.native(), go.native()});
  ASSERT_TRUE(app.wait_for_exe_in(layout.install_dir));
  // Taken with the helper already in the folder, so the restored installation must contain it too
  // and not just the files of the first release.
  const auto before = files_below(layout.install_dir);

  const PublishedRelease second = publish(temp_.path(), {.version = "2.0.0", .id = "r2"});
  server_.offer(second.release, second.package);
  // The job runs inside the test process, so its staging folder carries this process id.
  const auto staging = layout.install_dir.parent_path() / (".kestrano.setup-" + std::to_string(getpid()));
  auto input = input_for(layout, RunningApp::close_first);
  auto progress = input.progress;
  std::atomic<bool> finished{false};
  JobResult result = unexpected(JobError::io("not run"));
  // `run_job` does not fit: the rights must be dropped on the job's own thread, and the test
  // thread has to act in the middle of the run.
  std::thread worker([&] {
    drop_file_override_rights();
    result = run_install_job(std::move(input));
    finished = true;
  });
  // Also ends when the job finishes early, since the `term` file would then never appear.
  while (!std::filesystem::exists(term) && !finished)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(progress->current_phase(), JobPhase::Closing);
  // Moving an entry out of a folder needs write permission on that folder. The old installation
  // lies outside staging, so it can still be set aside; only the move of the new one out of
  // staging fails, with EACCES.
  std::filesystem::permissions(staging,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  // Must come after the permission change: once the helper exits, the job goes on to the rename.
  write_file(go, "");
  worker.join();
  // The owner's rights are given back so that the temporary folder can be deleted.
  std::filesystem::permissions(staging, std::filesystem::perms::owner_all);

  EXPECT_EQ(result, unexpected(job_error_from_io(IoError::os(EACCES))));
  EXPECT_EQ(files_below(layout.install_dir), before);
  EXPECT_FALSE(std::filesystem::exists(layout.install_dir.parent_path() /
                                       (".kestrano.old-" + std::to_string(getpid()))));
}

// A start that finds no program folder but complete previous ones left by a crash in the middle of a
// swap puts one back before the sweep, also when the job then fails: here no server answers.
TEST(InstallJobRestore, ACompletePreviousInstallationReturnsBeforeTheSweep) {
  using Clock = std::filesystem::file_time_type::clock;
  // Read once, so the ages in the cases are exact and two folders can be given precisely the same
  // time.
  const Clock::time_point now = Clock::now();
  struct Case {
    std::string name;
    // Makes the state beside the program folder (`parent`) and outside it (`elsewhere`).
    std::function<void(const std::filesystem::path& parent, const std::filesystem::path& elsewhere)> make;
    std::string restored;           // the work folder that comes back, empty: none
    std::vector<std::string> left;  // work folders after the job
  };
  // `mark` goes into both files, so the content shows which of several folders came back.
  const auto complete = [](const std::filesystem::path& folder, const std::string& mark,
                           std::optional<Clock::time_point> changed = std::nullopt) {
    write_file(folder / "kestrano", "#!/bin/sh\n# " + mark + "\n");
    write_file(folder / "data/mark", mark);
    // Comes last, because creating the files changes the folder's own modification time.
    if (changed) std::filesystem::last_write_time(folder, *changed);
  };
  const std::vector<Case> cases = {
      {"one complete folder",
       [&](auto& parent, auto&) { complete(parent / ".kestrano.old-77", "77"); },
       ".kestrano.old-77",
       {}},
      {"the one changed last; an incomplete one does not count",
       [&](auto& parent, auto&) {
         // The folders are 3, 1 and 2 hours old, so ".kestrano.old-9" wins. ".kestrano.old-7" is
         // newer than all of them but has no executable, so it must be passed over and swept.
         complete(parent / ".kestrano.old-5", "5", now - std::chrono::hours(3));
         complete(parent / ".kestrano.old-9", "9", now - std::chrono::hours(1));
         complete(parent / ".kestrano.old-8", "8", now - std::chrono::hours(2));
         write_file(parent / ".kestrano.old-7/data/mark", "7");
         std::filesystem::last_write_time(parent / ".kestrano.old-7", now);
       },
       ".kestrano.old-9",
       {}},
      {"changed at the same instant: the greater name",
       [&](auto& parent, auto&) {
         // Names compare as text: "9" is greater than "10" because '9' comes after '1'. Comparing
         // the numbers would pick the other folder.
         complete(parent / ".kestrano.old-10", "10", now - std::chrono::hours(1));
         complete(parent / ".kestrano.old-9", "9", now - std::chrono::hours(1));
       },
       ".kestrano.old-9",
       {}},
      {"a link, a linked executable, an executable folder, a file: none is an installation",
       [&](auto& parent, auto& elsewhere) {
         // The link and the two folders are swept, while the plain file stays: the sweep removes
         // folders and links but not a regular file with a matching name.
         complete(elsewhere / "folder", "outside");
         std::filesystem::create_directory_symlink(elsewhere / "folder", parent / ".kestrano.old-1");
         write_file(parent / ".kestrano.old-2/data/mark", "2");
         std::filesystem::create_symlink(elsewhere / "folder/kestrano", parent / ".kestrano.old-2/kestrano");
         std::filesystem::create_directories(parent / ".kestrano.old-3/kestrano");
         write_file(parent / ".kestrano.old-4", "a file");
       },
       "",
       {".kestrano.old-4"}},
      {"a program folder in place stays",
       [&](auto& parent, auto&) {
         complete(parent / "kestrano", "in place");
         complete(parent / ".kestrano.old-6", "6");
       },
       "",
       {}},
      {"a dangling link in place stays",
       [&](auto& parent, auto& elsewhere) {
         // A check that follows links would report nothing at this path and put the old folder
         // there. The link itself counts as something in place.
         std::filesystem::create_symlink(elsewhere / "nothing", parent / "kestrano");
         complete(parent / ".kestrano.old-6", "6");
       },
       "",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    const InstallLayout layout = sandbox_layout(temp / "sb");
    const auto parent = layout.install_dir.parent_path();
    // The cases create links directly in this folder, and unlike `create_directories` that does
    // not make missing parents.
    std::filesystem::create_directories(parent);
    std::filesystem::create_directories(temp / "elsewhere");
    c.make(parent, temp / "elsewhere");
    // Recorded before the run, because the job renames the folder. An empty map stands for no
    // program folder afterwards; a link in place is handled separately.
    std::map<std::string, std::string> expected;
    if (!c.restored.empty()) {
      expected = files_below(parent / c.restored);
    } else if (std::filesystem::is_directory(std::filesystem::symlink_status(layout.install_dir))) {
      expected = files_below(layout.install_dir);
    }
    const bool link_in_place =
        std::filesystem::is_symlink(std::filesystem::symlink_status(layout.install_dir));

    EXPECT_EQ(run_job(input_for(layout)), unexpected(JobError::offline()));
    if (link_in_place) {
      EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(layout.install_dir)));
    } else if (expected.empty()) {
      // `symlink_status` looks at the path itself, so even a dangling link would count as present
      // and fail this check.
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(layout.install_dir)));
    } else {
      ASSERT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(layout.install_dir)));
      EXPECT_EQ(files_below(layout.install_dir), expected);
    }
    EXPECT_EQ(work_folders(parent), c.left);
    // A link's target is never moved nor swept.
    if (std::filesystem::exists(temp / "elsewhere/folder")) {
      EXPECT_EQ(read_file(temp / "elsewhere/folder/data/mark"), "outside");
    }
  }
}

}  // namespace
}  // namespace kestrano
