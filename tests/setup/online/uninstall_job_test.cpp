/*
 * Runs the uninstall job on real files in temporary layouts and checks what is gone, what is left
 * and what the progress record showed on the way. A test builds an installation with install_fake
 * or by hand, wraps its layout with input_for, and then either calls run_uninstall_job directly or
 * goes through run_observed, which also samples progress from a second thread. Which moments get
 * sampled depends on scheduling, so checks on samples mostly accept that a short phase was missed.
 * Tests with links compare snapshots of the folders outside the installation from before and after
 * the job.
 */
#include "setup/online/uninstall_job.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <map>
#include <set>
#include <thread>
#include <utility>

#include "job_fixture.hpp"
#include "setup/linux/desktop.hpp"
#include "tests/setup/linux/sys_test_support.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrano {
namespace {

using test::ChildProcess;
using test::TempDir;
using testing::entry_names;
using testing::read_file;
using testing::sandbox_layout;
using testing::wake_count;
using testing::write_file;

// The three values are loaded one after another, not as one atomic unit, so a sample can straddle
// a change made by the job.
struct Sample {
  JobPhase phase;
  std::uint64_t done;
  std::uint64_t total;
};

// Runs the job on a worker thread while another thread samples the progress record.
struct ObservedRun {
  JobResult result;
  // Filled by the sampler thread until it is joined, and by the calling thread only after that, so
  // no lock is needed.
  std::vector<Sample> samples;
  int wakes = 0;
};

ObservedRun run_observed(UninstallJobInput input) {
  // Keeps the shared record reachable after input has been moved into the job.
  auto progress = input.progress;
  // The first call in the process also installs the counting waker, so it has to come before the
  // job. The count is process-wide, which is why the run reports a difference.
  const int wakes_before = wake_count();
  std::atomic<bool> finished{false};
  ObservedRun run{JobResult(std::string()), {}, 0};
  // Holds the job back until the sampler thread is running; otherwise a short job could be over
  // before the first sample.
  std::atomic<bool> sampling{false};
  std::thread sampler([&] {
    sampling = true;
    while (!finished.load()) {
      run.samples.push_back({progress->current_phase(), progress->done.load(), progress->total.load()});
    }
  });
  while (!sampling) std::this_thread::yield();
  run.result = run_uninstall_job(std::move(input));
  finished = true;
  sampler.join();
  // Taken after the join, so samples is never empty and its last element is the state in which the
  // job left the record. Tests that use samples.back() rely on this.
  run.samples.push_back({progress->current_phase(), progress->done.load(), progress->total.load()});
  run.wakes = wake_count() - wakes_before;
  return run;
}

// Each call makes a new progress record, so a phase or count from an earlier job in the same test
// cannot show up in the next one.
UninstallJobInput input_for(const InstallLayout& layout, RunningApp close_running = RunningApp::leave) {
  return {layout, std::make_shared<JobProgress>(), close_running};
}

// An installed app as the install job leaves it: program folder, entries, icon.
void install_fake(const InstallLayout& layout, int files) {
  // Spreads the files over ten subfolders: file 0 goes to lib/part0, file 13 to lib/part3. No
  // kestrano executable is written, so a test that needs one adds it itself.
  for (int i = 0; i < files; ++i) {
    write_file(layout.install_dir / ("lib/part" + std::to_string(i % 10)) / ("file" + std::to_string(i)),
               "x");
  }
  // A fatal assertion needs a function returning void and leaves only this helper; the calling
  // test goes on.
  ASSERT_TRUE(register_desktop_integration(layout, DesktopShortcut::create).has_value());
}

TEST(UninstallJob, RemovesEverythingFileByFileAndCountsEachFile) {
  TempDir temp;
  const InstallLayout layout = sandbox_layout(temp / "sb");
  install_fake(layout, 999);
  write_file(layout.install_dir / "kestrano", "#!/bin/sh\n");
  // The link has to count as one entry and be removed as a link. A job that followed it would
  // count and delete below /usr.
  std::filesystem::create_directory_symlink("/usr", layout.install_dir / "link-to-folder");
  write_file(layout.cache_dir / "r1.part", "cache stays");

  const ObservedRun run = run_observed(input_for(layout));
  ASSERT_EQ(run.result, JobResult(std::string()));
  EXPECT_EQ(run.wakes, 1);

  EXPECT_FALSE(std::filesystem::exists(layout.install_dir));
  EXPECT_FALSE(std::filesystem::exists(layout.applications_dir / "kestrano.desktop"));
  EXPECT_FALSE(std::filesystem::exists(layout.desktop_dir / "kestrano.desktop"));
  EXPECT_FALSE(std::filesystem::exists(icon_path(layout.icon_theme_dir)));
  // An empty parent also shows that no renamed or half-deleted program folder stayed behind under
  // another name.
  EXPECT_EQ(entry_names(layout.install_dir.parent_path()), std::vector<std::string>{});
  EXPECT_EQ(read_file(layout.cache_dir / "r1.part"), "cache stays");
  EXPECT_TRUE(std::filesystem::exists("/usr/bin"));

  // 999 files, the executable and the link: 1,001 entries counted one by one under a fixed total.
  std::uint64_t last_done = 0;
  bool saw_removing = false;
  for (const Sample& sample : run.samples) {
    // While the total is 0 there is no count to check yet, so these samples are skipped.
    if (sample.phase != JobPhase::Removing || sample.total == 0) continue;
    saw_removing = true;
    EXPECT_EQ(sample.total, 1001u);
    EXPECT_GE(sample.done, last_done);
    EXPECT_LE(sample.done, sample.total);
    last_done = sample.done;
  }
  // Needs at least one sample from the middle of the removal; the large number of entries is what
  // gives the sampler time to take it.
  EXPECT_TRUE(saw_removing);
  ASSERT_FALSE(run.samples.empty());
  const Sample& last = run.samples.back();
  EXPECT_EQ(last.phase, JobPhase::Finishing);
  // The last sample belongs to Finishing, where the counts of the removal must no longer be
  // visible.
  EXPECT_EQ(last.done, 0u);
  EXPECT_EQ(last.total, 0u);
}

// Everything below `folder`, links not followed: each path with the content of its file, the target
// of its link, or "folder".
std::map<std::string, std::string> snapshot(const std::filesystem::path& folder) {
  std::map<std::string, std::string> tree;
  // By default the iterator lists links to folders without descending into them.
  for (auto it = std::filesystem::recursive_directory_iterator(folder);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().lexically_relative(folder).string();
    // Has to be asked before is_directory, which follows links: a link to a folder would otherwise
    // be recorded as "folder" and its target lost.
    if (it->is_symlink()) {
      tree[name] = "link to " + std::filesystem::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      tree[name] = "folder";
    } else {
      tree[name] = "file " + read_file(it->path());
    }
  }
  return tree;
}

// A folder of the user's own, with a link of its own that points further out.
std::filesystem::path users_documents(const std::filesystem::path& temp) {
  const std::filesystem::path docs = temp / "docs";
  write_file(docs / "thesis.txt", "x\n");
  write_file(docs / "sub" / "notes", "notes");
  write_file(temp / "elsewhere" / "kept", "kept");
  // Has no file in it, so only the "folder" entry in a snapshot would reveal its removal.
  std::filesystem::create_directories(docs / "empty");
  // Makes a second step outwards: whoever follows a link into docs and then this one reaches
  // elsewhere/kept.
  std::filesystem::create_directory_symlink(temp / "elsewhere", docs / "sub" / "out");
  return docs;
}

TEST(UninstallJob, AProgramFolderThatIsALinkIsRemovedAsTheLink) {
  TempDir temp;
  const InstallLayout layout = sandbox_layout(temp / "sb");
  const std::filesystem::path docs = users_documents(temp.path());
  std::filesystem::create_directories(layout.install_dir.parent_path());
  std::filesystem::create_directory_symlink(docs, layout.install_dir);
  const auto before = snapshot(docs);
  // The snapshot of docs records sub/out only as a link, so the folder behind it needs a snapshot
  // of its own.
  const auto elsewhere = snapshot(temp / "elsewhere");

  const ObservedRun run = run_observed(input_for(layout));
  ASSERT_EQ(run.result, JobResult(std::string()));
  EXPECT_EQ(snapshot(docs), before);
  EXPECT_EQ(snapshot(temp / "elsewhere"), elsewhere);
  // symlink_status looks at the link itself. Plain exists follows it and would also report a
  // dangling link as missing.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(layout.install_dir)));
  EXPECT_EQ(entry_names(layout.install_dir.parent_path()), std::vector<std::string>{});
  std::set<std::pair<std::uint64_t, std::uint64_t>> counts;  // total, done
  for (const Sample& sample : run.samples) {
    if (sample.phase == JobPhase::Removing && sample.total != 0) counts.emplace(sample.total, sample.done);
  }
  // Removing a single link can fall between two samples, so an empty set is accepted. Otherwise 0
  // of 1 is the only pair allowed: the link counts as one entry. Counting behind it would give a
  // total of 3, for thesis.txt, notes and the link out.
  EXPECT_TRUE(counts.empty() || counts == (std::set<std::pair<std::uint64_t, std::uint64_t>>{{1, 0}}));
}

TEST(UninstallJob, LinksInsideTheProgramFolderAreRemovedNotFollowed) {
  TempDir temp;
  const InstallLayout layout = sandbox_layout(temp / "sb");
  const std::filesystem::path docs = users_documents(temp.path());
  write_file(layout.install_dir / "kestrano", "#!/bin/sh\n");
  std::filesystem::create_directories(layout.install_dir / "lib");
  std::filesystem::create_directory_symlink(docs, layout.install_dir / "to-docs");
  std::filesystem::create_directory_symlink(docs / "sub", layout.install_dir / "lib" / "to-sub");
  std::filesystem::create_symlink(docs / "thesis.txt", layout.install_dir / "lib" / "to-thesis");
  // Four steps up from lib: the program folder, its parent, the sandbox root, then the temporary
  // folder that holds docs. Moving the program folder to a sibling name keeps this depth, so the
  // link still resolves during the removal.
  std::filesystem::create_directory_symlink("../../../../docs", layout.install_dir / "lib" / "relative");
  // Guards the depth assumed above: with a dangling link the test would not show that relative
  // links are left unfollowed.
  ASSERT_TRUE(std::filesystem::is_directory(layout.install_dir / "lib" / "relative"));
  const auto before = snapshot(docs);

  const ObservedRun run = run_observed(input_for(layout));
  ASSERT_EQ(run.result, JobResult(std::string()));
  EXPECT_EQ(snapshot(docs), before);
  EXPECT_EQ(read_file(temp / "elsewhere" / "kept"), "kept");
  EXPECT_EQ(entry_names(layout.install_dir.parent_path()), std::vector<std::string>{});
  std::set<std::uint64_t> totals;
  for (const Sample& sample : run.samples) {
    if (sample.phase != JobPhase::Removing || sample.total == 0) continue;
    totals.insert(sample.total);
    EXPECT_LE(sample.done, sample.total);
  }
  EXPECT_TRUE(totals.empty() || totals == std::set<std::uint64_t>{5});  // the executable and the four links
}

TEST(UninstallJob, ADesktopEntryThatIsAFifoIsLeftAloneWithoutWaiting) {
  TempDir temp;
  const InstallLayout layout = sandbox_layout(temp / "sb");
  install_fake(layout, 3);
  const std::filesystem::path fifo = layout.desktop_dir / "kestrano.desktop";
  // install_fake has put a regular entry here, and mkfifo fails on a name that exists.
  std::filesystem::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  // Opening a FIFO for reading normally blocks until a writer appears, and here none is expected.
  // The job has to leave it in place and still remove the other entry and the program folder.
  const JobResult result =
      testing::without_hanging_on(fifo, [&] { return run_uninstall_job(input_for(layout)); });
  ASSERT_EQ(result, JobResult(std::string()));
  EXPECT_EQ(std::filesystem::status(fifo).type(), std::filesystem::file_type::fifo);
  EXPECT_FALSE(std::filesystem::exists(layout.applications_dir / "kestrano.desktop"));
  EXPECT_FALSE(std::filesystem::exists(layout.install_dir));
}

TEST(UninstallJob, ADesktopEntryOverOneMebibyteCountsAsUnreadable) {
  TempDir temp;
  const InstallLayout layout = sandbox_layout(temp / "sb");
  const std::string entry = build_desktop_entry(layout.install_dir / "kestrano") + "#";
  // Pads the entry to exactly 1,048,576 bytes, which is still read and recognised. The desktop
  // copy gets one more space, 1,048,577 bytes, and must stay although it begins with the same
  // entry.
  const std::string at_limit = entry + std::string((1 << 20) - entry.size(), ' ');
  write_file(layout.applications_dir / "kestrano.desktop", at_limit);
  write_file(layout.desktop_dir / "kestrano.desktop", at_limit + " ");
  ASSERT_EQ(run_uninstall_job(input_for(layout)), JobResult(std::string()));
  EXPECT_FALSE(std::filesystem::exists(layout.applications_dir / "kestrano.desktop"));
  std::error_code error;
  // With the error_code overload a missing file yields the largest value instead of an exception,
  // so a wrongly removed entry shows up as a failed comparison.
  EXPECT_EQ(std::filesystem::file_size(layout.desktop_dir / "kestrano.desktop", error), (1u << 20) + 1);
}

TEST(UninstallJob, AnEmptyProgramFolderCountsAsOneFile) {
  TempDir temp;
  const InstallLayout layout = sandbox_layout(temp / "sb");
  // Folders are not counted, so this tree holds zero countable entries. The job must still report
  // a total of 1, not 0.
  std::filesystem::create_directories(layout.install_dir / "empty/inside");
  const ObservedRun run = run_observed(input_for(layout));
  ASSERT_EQ(run.result, JobResult(std::string()));
  for (const Sample& sample : run.samples) {
    if (sample.phase == JobPhase::Removing && sample.total != 0) {
      EXPECT_EQ(sample.total, 1u);
      EXPECT_EQ(sample.done, 0u);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(layout.install_dir));
}

TEST(UninstallJob, RemovesOnlyDesktopEntriesThatStartThisInstallation) {
  TempDir temp;
  const InstallLayout layout = sandbox_layout(temp / "sb");
  // Ends right after the quoted path, so that each case can choose what follows it.
  const std::string line = "Exec=" + quote_exec_argument(layout.install_dir / "kestrano");
  // An entry is ours when a line begins with exactly this text and then ends or goes on with a
  // space. Sharing the beginning is not enough: "-updater" after the path names another program,
  // and a tab or an indent also rules the line out. The case with the invalid byte contains a
  // matching line, yet the whole file is left alone.
  const struct {
    const char* name;
    std::string content;
    bool removed;
  } cases[] = {
      {"as installed", build_desktop_entry(layout.install_dir / "kestrano"), true},
      {"exactly the start line", "[Desktop Entry]\n" + line + "\nName=K\n", true},
      {"last line without line feed", "[Desktop Entry]\n" + line, true},
      {"carriage returns", "[Desktop Entry]\r\n" + line + " %u\r\nName=K\r\n", true},
      {"the updater", "[Desktop Entry]\n" + line + "-updater %u\n", false},
      {"another program", "[Desktop Entry]\nExec=/usr/bin/kestrano %u\n", false},
      {"indented", "[Desktop Entry]\n " + line + " %u\n", false},
      {"a tab after the path", "[Desktop Entry]\n" + line + "\t%u\n", false},
      {"not UTF-8", "[Desktop Entry]\n\xFF\n" + line + " %u\n", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files are rewritten in each round, which also replaces an entry that the previous case
    // left in place.
    write_file(layout.desktop_dir / "kestrano.desktop", c.content);
    write_file(layout.applications_dir / "kestrano.desktop", c.content);
    ASSERT_EQ(run_uninstall_job(input_for(layout)), JobResult(std::string()));
    EXPECT_EQ(std::filesystem::exists(layout.desktop_dir / "kestrano.desktop"), !c.removed);
    EXPECT_EQ(std::filesystem::exists(layout.applications_dir / "kestrano.desktop"), !c.removed);
    if (!c.removed) {
      EXPECT_EQ(read_file(layout.desktop_dir / "kestrano.desktop"), c.content);
    }
  }
}

// Paths that need quoting and escaping in the Exec line: what the install wrote, the uninstall
// recognises.
TEST(UninstallJob, RecognisesEntriesOfAwkwardInstallPaths) {
  TempDir temp;
  // Each name becomes a folder in the install path. Quotes, backticks, dollar signs and
  // backslashes are special inside a quoted Exec argument, and a percent sign starts a field code
  // such as %u. If writing and recognising escaped them differently, the entries would stay
  // behind.
  for (const char* root :
       {"with space", "quote\"d", "it's", "dollar$HOME", "back`tick", "back\\slash", "100%", "tab\there"}) {
    SCOPED_TRACE(root);
    const InstallLayout layout = sandbox_layout(temp / root);
    install_fake(layout, 3);
    ASSERT_EQ(run_uninstall_job(input_for(layout)), JobResult(std::string()));
    EXPECT_FALSE(std::filesystem::exists(layout.applications_dir / "kestrano.desktop"));
    EXPECT_FALSE(std::filesystem::exists(layout.desktop_dir / "kestrano.desktop"));
    EXPECT_FALSE(std::filesystem::exists(layout.install_dir));
  }
}

TEST(UninstallJob, NothingInstalledStillCleansUpAndSucceeds) {
  TempDir temp;
  const InstallLayout layout = sandbox_layout(temp / "sb");
  const auto parent = layout.install_dir.parent_path();
  write_file(icon_path(layout.icon_theme_dir), "icon");
  // Leftovers are swept even without a program folder, with or without a number after the name.
  for (const char* name : {".kestrano.previous", ".kestrano.previous-1", ".kestrano.setup-77",
                           ".kestrano.old-1", ".kestrano.remove-9", ".kestrano.setup-"}) {
    write_file(parent / name / "bin/file", "left over");
  }
  // Neighbours that a sweep for anything starting with "kestrano" or ".kestrano." would take as
  // well; only the known leftover names may go.
  write_file(parent / "kestrano-beta/file", "not ours");
  write_file(parent / ".kestrano.other/file", "not ours either");

  const ObservedRun run = run_observed(input_for(layout));
  ASSERT_EQ(run.result, JobResult(std::string()));
  EXPECT_EQ(run.wakes, 1);
  EXPECT_FALSE(std::filesystem::exists(icon_path(layout.icon_theme_dir)));
  EXPECT_EQ(entry_names(parent), (std::vector<std::string>{".kestrano.other", "kestrano-beta"}));
  EXPECT_EQ(run.samples.back().phase, JobPhase::Finishing);
}

TEST(UninstallJob, ClosesARunningCopyFirstWhenAsked) {
  TempDir temp;
  const InstallLayout layout = sandbox_layout(temp / "sb");
  // A copy of a real program gives the test a live process whose executable lies inside the
  // program folder.
  test::copy_program("/bin/sleep", layout.install_dir / "kestrano");
  ChildProcess app = ChildProcess::start({(layout.install_dir / "kestrano").native(), "1000"});
  // Before the child has executed the copy, nothing links it to the program folder and the job
  // could miss it.
  ASSERT_TRUE(app.wait_for_exe_in(layout.install_dir));

  ASSERT_EQ(run_uninstall_job(input_for(layout, RunningApp::close_first)), JobResult(std::string()));
  const int status = app.wait();
  // Ending by SIGTERM shows that the copy was asked to close and did not have to be killed with
  // SIGKILL.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_FALSE(std::filesystem::exists(layout.install_dir));
}

// One slow test: the running copy outlives even SIGKILL, so nothing at all is touched.
TEST(UninstallJob, ACopyThatCannotBeClosedEndsWithStillRunning) {
  TempDir temp;
  const InstallLayout layout = sandbox_layout(temp / "sb");
  install_fake(layout, 3);
  test::copy_program("/bin/sleep", layout.install_dir / "kestrano");
  test::HeldAtExit app(layout.install_dir / "kestrano", "1000");
  if (app.pid() == 0) GTEST_SKIP() << "processes cannot be traced here";

  auto input = input_for(layout, RunningApp::close_first);
  auto progress = input.progress;
  progress->enter_phase(JobPhase::Downloading);  // a phase the job would have to change
  // Starts as a success, so the error checked below can only come from the job.
  JobResult result = JobResult(std::string());
  const int wakes_before = wake_count();
  std::thread worker([&] { result = run_uninstall_job(std::move(input)); });
  worker.join();
  EXPECT_EQ(result, unexpected(JobError::still_running()));
  EXPECT_EQ(wake_count() - wakes_before, 1);
  // Closing the running copy comes before any phase change, so a failure there leaves the phase as
  // it was. The wake-up is still given once.
  EXPECT_EQ(progress->current_phase(), JobPhase::Downloading);
  EXPECT_TRUE(std::filesystem::exists(layout.install_dir / "kestrano"));
  EXPECT_TRUE(std::filesystem::exists(layout.applications_dir / "kestrano.desktop"));
  EXPECT_TRUE(std::filesystem::exists(icon_path(layout.icon_theme_dir)));
}

TEST(UninstallJob, FailuresLeaveTheProgramFolderAndStayInRemoving) {
  {
    InstallLayout layout = sandbox_layout("/nonexistent-root");
    // The root has an empty file name and is its own parent, so there is no folder that could be
    // moved aside.
    layout.install_dir = "/";
    auto input = input_for(layout);
    auto progress = input.progress;
    const int wakes_before = wake_count();
    EXPECT_EQ(run_uninstall_job(std::move(input)), unexpected(JobError::io("нет папки установки")));
    EXPECT_EQ(progress->current_phase(), JobPhase::Removing);
    EXPECT_EQ(wake_count() - wakes_before, 1);
  }
  {
    // A folder that cannot be moved: the entries of /proc never can.
    TempDir temp;
    InstallLayout layout = sandbox_layout(temp / "sb");
    layout.install_dir = "/proc/self";
    auto input = input_for(layout);
    auto progress = input.progress;
    const std::string moved_to = "/proc/.kestrano.remove-" + std::to_string(getpid());
    // Tries such a move first to learn which error this system reports, instead of fixing one in
    // the test. It must fail, and the error has to be read right after it, before another call can
    // overwrite errno.
    ASSERT_NE(::rename("/proc/self", moved_to.c_str()), 0);
    const JobError expected = job_error_from_io(IoError::last_os_error());
    EXPECT_EQ(run_uninstall_job(std::move(input)), unexpected(expected));
    EXPECT_EQ(progress->current_phase(), JobPhase::Removing);
    EXPECT_TRUE(std::filesystem::exists("/proc/self/exe"));
  }
}

}  // namespace
}  // namespace kestrano
