#pragma once
// Turning a finished job's result into the next screen.
//
// Thread: main thread only; `now` is the one clock reading of the event being handled.
#include <string>

#include "setup/ui/app/app.hpp"
#include "setup/ui/app/input.hpp"
#include "update/job.hpp"

namespace kestrano {

struct ErrorTexts {
  std::string title;
  std::string body;
  bool retry_offered = false;
};

// The error screen's texts for a failed job (every kind but Cancelled, which shows no screen).
[[nodiscard]] ErrorTexts error_texts(const JobError& error);

// Joins the finished job's worker and turns its result into the done or error screen (a worker
// that failed counts as an Io error, "Try again" offered). Returns the window commands: [close]
// after a cancelled job or when a close was asked for during the job, else none. The job's shared
// records go with `job`.
[[nodiscard]] WindowCommands finish_job(App& app, RunningJob job, Instant now);

}  // namespace kestrano
