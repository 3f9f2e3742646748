// A build without a release key: every install ends with NoKey before the server is asked, after
// the folder beside the program folder has been made and swept.
#include <gtest/gtest.h>

#include "job_fixture.hpp"
#include "release_fixture.hpp"
#include "setup/online/install_job.hpp"
#include "setup/online/settings.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_ca.hpp"

namespace kestrano {
namespace {

TEST(InstallWithoutKey, EndsWithNoKeyBeforeAskingTheServer) {
  ASSERT_EQ(release_key(), "");
  test::TestCa::shared();
  testing::UpdateServer server;
  test::TempDir temp;
  const InstallLayout layout = testing::sandbox_layout(temp / "sb");
  const auto parent = layout.install_dir.parent_path();
  testing::write_file(parent / ".kestrano.old-5/file", "left over");
  testing::write_file(parent / ".kestrano.previous/file", "kept by an install");

  InstallJobInput input{layout, std::make_shared<JobProgress>(), std::make_shared<CancelFlag>(),
                        DesktopShortcut::create, RunningApp::leave};
  auto progress = input.progress;
  const int wakes_before = testing::wake_count();
  EXPECT_EQ(run_install_job(std::move(input)), unexpected(JobError::no_key()));
  EXPECT_EQ(testing::wake_count() - wakes_before, 1);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(testing::entry_names(parent), std::vector<std::string>{".kestrano.previous"});
  EXPECT_EQ(progress->current_phase(), JobPhase::Checking);
}

// A crash in the middle of a swap left no program folder and the complete previous one aside: the
// keyless job puts it back before its sweep.
TEST(InstallWithoutKey, PutsACompletePreviousInstallationBack) {
  test::TempDir temp;
  const InstallLayout layout = testing::sandbox_layout(temp / "sb");
  const auto parent = layout.install_dir.parent_path();
  testing::write_file(parent / ".kestrano.old-31/kestrano", "#!/bin/sh\n");
  testing::write_file(parent / ".kestrano.old-31/data/mark", "31");
  testing::write_file(parent / ".kestrano.setup-31/Kestrano/kestrano", "#!/bin/sh\n# half swapped\n");

  InstallJobInput input{layout, std::make_shared<JobProgress>(), std::make_shared<CancelFlag>(),
                        DesktopShortcut::create, RunningApp::leave};
  EXPECT_EQ(run_install_job(std::move(input)), unexpected(JobError::no_key()));
  EXPECT_EQ(testing::read_file(layout.install_dir / "kestrano"), "#!/bin/sh\n");
  EXPECT_EQ(testing::read_file(layout.install_dir / "data/mark"), "31");
  EXPECT_EQ(testing::entry_names(parent), std::vector<std::string>{"kestrano"});
}

}  // namespace
}  // namespace kestrano
