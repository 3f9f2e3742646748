#include "update/job.hpp"

namespace kestrano {

// A std::mutex cannot be left unusable by a thread that failed while holding it: nothing in the
// locked sections of this file can throw (a string copy that runs out of memory terminates), so no
// reader can meet a lock abandoned halfway through a write, and none needs a branch for it.

std::string JobProgress::version_copy() const {
  std::lock_guard lock(version_mutex_);
  return version_;
}

void JobProgress::enter_phase(JobPhase next) {
  done.store(0, std::memory_order_relaxed);
  total.store(0, std::memory_order_relaxed);
  phase.store(static_cast<std::uint8_t>(next), std::memory_order_relaxed);
}

void publish_release_version(JobProgress& progress, const std::string& version) {
  std::lock_guard lock(progress.version_mutex_);
  progress.version_ = version;
}

JobError job_error_from_io(IoError error) {
  if (error.is_interrupted()) return JobError::cancelled();
  return JobError::io(error.display());
}

}  // namespace kestrano
