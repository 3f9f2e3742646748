#include "update/job.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace kestrano {
namespace {

TEST(JobProgress, FreshRecordIsEmptyAndChecking) {
  JobProgress progress;
  EXPECT_EQ(progress.version_copy(), "");
  EXPECT_EQ(progress.done.load(), 0u);
  EXPECT_EQ(progress.total.load(), 0u);
  EXPECT_EQ(progress.current_phase(), JobPhase::Checking);
}

TEST(JobProgress, EnteringAPhaseResetsBothCounters) {
  JobProgress progress;
  progress.enter_phase(JobPhase::Downloading);
  // Both counters are made nonzero first; otherwise the zeros checked below would prove nothing.
  progress.total = 500;
  progress.done = 200;
  progress.enter_phase(JobPhase::Unpacking);
  EXPECT_EQ(progress.done.load(), 0u);
  EXPECT_EQ(progress.total.load(), 0u);
  EXPECT_EQ(progress.current_phase(), JobPhase::Unpacking);
}

TEST(JobProgress, PublishedVersionReplacesTheStoredText) {
  JobProgress progress;
  publish_release_version(progress, "1.2.3");
  publish_release_version(progress, "1.2.4");
  EXPECT_EQ(progress.version_copy(), "1.2.4");
}

TEST(JobErrorFromIo, InterruptedBecomesCancelled) {
  EXPECT_EQ(job_error_from_io(IoError::os(EINTR)), JobError::cancelled());
  EXPECT_EQ(job_error_from_io(IoError::custom("stopped", IoErrorKind::interrupted)), JobError::cancelled());
}

TEST(JobErrorFromIo, OsErrorCarriesTheSystemMessageAndNumber) {
  // The expected text comes from strerror because the wording depends on the platform; the number
  // 2 is the value of ENOENT.
  EXPECT_EQ(job_error_from_io(IoError::os(ENOENT)),
            JobError::io(std::string(std::strerror(ENOENT)) + " (os error 2)"));
  EXPECT_EQ(job_error_from_io(IoError::custom("пакет оборвался")), JobError::io("пакет оборвался"));
}

}  // namespace
}  // namespace kestrano
