/*
 * Ends a job: finish_job waits for the worker, moves App to the done or error screen, and tells
 * the caller through the returned commands whether to close the window. error_texts is its lookup
 * from a failure kind to title, body and retry flag. The texts are stored in App before
 * show_screen is called.
 */
#include "setup/ui/app/job_finish.hpp"

#include <optional>
#include <utility>

#include "setup/ui/app/job_start.hpp"
#include "setup/ui/app/texts.hpp"

namespace kestrano {

// Retry is withheld for NoKey, NoRelease and OldSystem; the other kinds that have a screen offer
// it.
ErrorTexts error_texts(const JobError& error) {
  const std::string install_title(tr("error.install_title"));
  switch (error.kind) {
    case JobErrorKind::NoSpace:
      return {install_title, tr_args("error.space", {{"size", size_mb(error.bytes)}}), true};
    case JobErrorKind::StillRunning:
      return {install_title, std::string(tr("error.still_running")), true};
    case JobErrorKind::Io:
      return {install_title, tr_args("error.io", {{"detail", error.text}}), true};
    case JobErrorKind::NoKey:
      return {install_title, std::string(tr("error.no_key")), false};
    case JobErrorKind::Offline:
      return {std::string(tr("error.offline_title")), std::string(tr("error.offline_body")), true};
    case JobErrorKind::NoRelease:
      return {install_title, std::string(tr("error.no_release")), false};
    case JobErrorKind::Rejected:
      return {install_title, tr_args("error.rejected", {{"detail", error.text}}), true};
    case JobErrorKind::OldSystem:
      return {install_title, tr_args("error.old_system_linux", {{"version", error.text}}), false};
    case JobErrorKind::Cancelled:
      break;
  }
  // Cancelled shows no screen; callers never ask for it. Anything else is an I/O failure.
  return {install_title, tr_args("error.io", {{"detail", error.text}}), true};
}

WindowCommands finish_job(App& app, RunningJob job, Instant now) {
  // Blocks until the thread has ended. None means the job body threw, so there is no JobError to
  // look up and the texts are set by hand below.
  const std::optional<JobResult> result = job.worker.join();
  WindowCommands commands;
  if (!result) {
    app.displayed_progress = 1.0f;
    app.retry_offered = true;
    app.error_title = std::string(tr("error.install_title"));
    app.error_body = tr_args("error.io", {{"detail", "поток установки упал"}});
    show_screen(app, Screen::error, now);
  } else {
    app.displayed_progress = 1.0f;
    if (result->has_value()) {
      app.installed_version = result->value();
      show_screen(app, Screen::done, now);
    } else if (result->error().kind == JobErrorKind::Cancelled) {
      // The window closes whether or not the user asked: a cancelled install has nothing to show.
      return {WindowCommand::close};
    } else {
      ErrorTexts texts = error_texts(result->error());
      app.retry_offered = texts.retry_offered;
      app.error_title = std::move(texts.title);
      app.error_body = std::move(texts.body);
      show_screen(app, Screen::error, now);
    }
  }
  // Reached after success and failure alike, so a close asked for during the job still takes
  // effect although a new screen was just set.
  if (app.close_requested) {
    commands.push_back(WindowCommand::close);
  }
  return commands;
}

}  // namespace kestrano
