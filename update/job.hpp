#pragma once
// The records a job shares with the window, and how a job reports its end.
//
// Threads: the job's worker writes JobProgress and reads CancelFlag; the main thread reads
// JobProgress on every frame and sets CancelFlag. Both are held by std::shared_ptr and freed by
// whichever side lets go last.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "update/io_error.hpp"
#include "update/result.hpp"

namespace kestrano {

enum class JobPhase : std::uint8_t {
  Checking = 0,
  Downloading = 1,
  Unpacking = 2,
  Closing = 3,
  Finishing = 4,
  Removing = 5,
};

// done/total are bytes while Downloading, files while Removing, 0 otherwise. They and `phase` are
// independent atomics with relaxed stores and loads: a frame that sees a mix of old and new values
// is corrected on the next frame. `version` is the only field under a lock.
struct JobProgress {
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> total{0};
  std::atomic<std::uint8_t> phase{0};

  // A copy of the published release version ("" until the online flow publishes one).
  std::string version_copy() const;

  JobPhase current_phase() const { return static_cast<JobPhase>(phase.load(std::memory_order_relaxed)); }
  // Stores done 0, then total 0, then the phase: the rule every writer keeps at a change of phase.
  // The stores are relaxed, so the main thread may see them in another order; no reader relies on
  // an order between the fields beyond this rule, and a frame that sees a mix of old and new
  // values is corrected on the next.
  void enter_phase(JobPhase next);

 private:
  friend void publish_release_version(JobProgress& progress, const std::string& version);
  mutable std::mutex version_mutex_;
  std::string version_;
};

// Set once, by the window, to ask an install to stop; never reset.
struct CancelFlag {
  std::atomic<bool> value{false};

  void cancel() { value.store(true, std::memory_order_relaxed); }
  bool is_set() const { return value.load(std::memory_order_relaxed); }
};

enum class JobErrorKind : std::uint8_t {
  NoSpace,
  StillRunning,
  Io,
  Cancelled,
  NoKey,
  Offline,
  NoRelease,
  Rejected,
  OldSystem,
};

// One failure of a job. `bytes` is the payload of NoSpace (bytes still missing); `text` that of Io
// and Rejected (the detail) and OldSystem (the required C library version).
struct JobError {
  JobErrorKind kind = JobErrorKind::Io;
  std::uint64_t bytes = 0;
  std::string text;

  static JobError no_space(std::uint64_t missing) { return {JobErrorKind::NoSpace, missing, {}}; }
  static JobError still_running() { return {JobErrorKind::StillRunning, 0, {}}; }
  static JobError io(std::string detail) { return {JobErrorKind::Io, 0, std::move(detail)}; }
  static JobError cancelled() { return {JobErrorKind::Cancelled, 0, {}}; }
  static JobError no_key() { return {JobErrorKind::NoKey, 0, {}}; }
  static JobError offline() { return {JobErrorKind::Offline, 0, {}}; }
  static JobError no_release() { return {JobErrorKind::NoRelease, 0, {}}; }
  static JobError rejected(std::string detail) { return {JobErrorKind::Rejected, 0, std::move(detail)}; }
  static JobError old_system(std::string version) { return {JobErrorKind::OldSystem, 0, std::move(version)}; }

  bool operator==(const JobError&) const = default;
};

// Success: the installed release's version for an install, "" for an uninstall.
using JobResult = Result<std::string, JobError>;

// "interrupted" becomes Cancelled; anything else Io with the error's display text.
[[nodiscard]] JobError job_error_from_io(IoError error);

// Replaces the progress record's version with a copy of `version`.
void publish_release_version(JobProgress& progress, const std::string& version);

}  // namespace kestrano
