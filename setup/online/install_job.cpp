#include "setup/online/install_job.hpp"

#include <sys/stat.h>

#include <array>
#include <ctime>
#include <optional>
#include <string>
#include <system_error>

#include "setup/linux/archive.hpp"
#include "setup/linux/desktop.hpp"
#include "setup/linux/exchange.hpp"
#include "setup/linux/files.hpp"
#include "setup/linux/glibc.hpp"
#include "setup/linux/instances.hpp"
#include "setup/linux/launch.hpp"
#include "setup/linux/unicode_text.hpp"
#include "setup/online/fetch.hpp"
#include "setup/online/job_paths.hpp"
#include "setup/online/settings.hpp"
#include "update/base64.hpp"
#include "update/remote/client.hpp"
#include "update/verify.hpp"

namespace kestrano {
namespace {

using SigningKey = std::array<std::uint8_t, 32>;

std::optional<SigningKey> decode_release_key(std::string_view text) {
  const auto bytes = decode_base64_standard(trim_white_space(text));
  // A key of any other length is refused rather than cut or padded; the caller reports it as a
  // missing key.
  if (!bytes || bytes->size() != 32) return std::nullopt;
  SigningKey key;
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

bool is_regular_file_at(const std::filesystem::path& path) {
  // stat follows links, so a link to a regular file passes.
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool anything_at(const std::filesystem::path& path) {
  struct stat status {};
  // lstat looks at the link itself, so even a dangling link counts as something to move aside.
  return ::lstat(path.c_str(), &status) == 0;
}

JobError last_io_error() { return job_error_from_io(IoError::last_os_error()); }

// The online flow, run to completion on a single-threaded runtime that exists for this call only.
Result<FetchedRelease, JobError> fetch_release(const InstallJobInput& input, const SigningKey& key) {
  auto client = new_update_client(update_base_url());
  if (!client) return unexpected(JobError::io(client.error()));
  try {
    // The context only borrows the client, the cache path and the key. That works because this
    // call blocks until the flow has ended.
    return run_fetch_latest_release(
        FetchContext{*client, input.layout.cache_dir, key, free_bytes, input.progress, input.cancel});
  } catch (const std::system_error& error) {
    // The runtime itself could not be made (no descriptors, no threads left).
    return unexpected(job_error_from_io(IoError::os(error.code().value())));
  }
}

// Deletes what stood at the program folder's place: a folder tree, or a plain file or a link.
void remove_previous(const std::filesystem::path& previous) {
  struct stat status {};
  if (::lstat(previous.c_str(), &status) == 0 && !S_ISDIR(status.st_mode)) {
    ::unlink(previous.c_str());
  } else {
    (void)remove_folder_tree(previous);
  }
}

// The bundle takes the program folder's place in one exchange, so that the place holds one complete
// installation at every instant, even when the process is killed. Where the file system refuses the
// exchange, the previous folder goes aside first and the bundle follows; a failed second rename
// puts the previous folder back, and a crash between the two leaves it for the next start to
// restore. Either way the previous installation ends under the ".kestrano.old-" name and is deleted.
Result<void, JobError> swap_into_place(const std::filesystem::path& install_dir,
                                       const std::filesystem::path& bundle) {
  const auto parent = install_parent(install_dir);
  if (!parent) return unexpected(JobError::io(std::string(no_install_folder_text)));
  const std::filesystem::path previous = work_folder(*parent, ".kestrano.old-");
  if (!anything_at(install_dir)) {
    if (auto moved = rename_no_replace(bundle, install_dir); !moved)
      return unexpected(job_error_from_io(moved.error()));
    return {};
  }
  const auto exchanged = exchange_entries(bundle, install_dir);
  if (!exchanged) return unexpected(job_error_from_io(exchanged.error()));
  if (*exchanged == Exchange::exchanged) {
    // The previous installation stands where the bundle was, inside the staging folder, whose
    // clean-up takes it when it cannot be named.
    if (::rename(bundle.c_str(), previous.c_str()) != 0) return {};
  } else {
    if (::rename(install_dir.c_str(), previous.c_str()) != 0) return unexpected(last_io_error());
    if (::rename(bundle.c_str(), install_dir.c_str()) != 0) {
      const JobError error = last_io_error();
      ::rename(previous.c_str(), install_dir.c_str());
      return unexpected(error);
    }
  }
  remove_previous(previous);
  return {};
}

bool newer(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// A crash between the two renames of a swap without exchange leaves no program folder and the
// complete previous one under a ".kestrano.old-" name, which the leftover sweep would delete. Such a
// folder (a real folder, not a link, with `kestrano` a regular file in it) goes back into place;
// of several, the one changed last (the greater name when two changed at the same instant).
void restore_previous_install(const std::filesystem::path& install_dir, const std::filesystem::path& parent) {
  std::error_code error;
  if (std::filesystem::symlink_status(install_dir, error).type() != std::filesystem::file_type::not_found)
    return;
  std::optional<std::filesystem::path> chosen;
  timespec chosen_time{};
  std::filesystem::directory_iterator entries(parent, error);
  for (auto end = std::filesystem::directory_iterator(); !error && entries != end; entries.increment(error)) {
    const std::filesystem::path candidate = entries->path();
    if (!candidate.filename().native().starts_with(".kestrano.old-")) continue;
    struct stat folder {};
    if (::lstat(candidate.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) continue;
    struct stat program {};
    if (::lstat((candidate / "kestrano").c_str(), &program) != 0 || !S_ISREG(program.st_mode)) continue;
    if (chosen && (newer(chosen_time, folder.st_mtim) ||
                   (!newer(folder.st_mtim, chosen_time) && candidate.filename() < chosen->filename())))
      continue;
    chosen = candidate;
    chosen_time = folder.st_mtim;
  }
  if (chosen) (void)rename_no_replace(*chosen, install_dir);
}

// The staging folder's owner from the moment it is named: however the job ends after that, a
// failure or an exception that unwinds the worker (out of memory while unpacking), the folder goes.
class StagingFolder {
 public:
  explicit StagingFolder(std::filesystem::path path) : path_(std::move(path)) {}
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  ~StagingFolder() {
    try {
      (void)remove_folder_tree(path_);
    } catch (...) {
      // Out of memory while unwinding from the same: the folder stays for the next sweep.
    }
  }

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Everything that runs once the staging folder has been named; its owner deletes it afterwards.
JobResult install(const InstallJobInput& input, const std::filesystem::path& staging) {
  const InstallLayout& layout = input.layout;
  JobProgress& progress = *input.progress;

  const auto key = decode_release_key(release_key());
  if (!key) return unexpected(JobError::no_key());
  progress.enter_phase(JobPhase::Checking);

  auto fetched = fetch_release(input, *key);
  if (!fetched) return unexpected(fetched.error());
  if (input.cancel->is_set()) return unexpected(JobError::cancelled());
  const Release& release = fetched->release;
  const std::filesystem::path& package = fetched->package_path;

  progress.enter_phase(JobPhase::Unpacking);
  const auto digest = sha256_file_hex(package);
  if (!digest) return unexpected(job_error_from_io(digest.error()));
  if (*digest != release.sha256) {
    ::unlink(package.c_str());
    return unexpected(JobError::rejected("SHA-256 пакета не сошёлся"));
  }
  const auto bundle = unpack_release(package, staging);
  if (!bundle) return unexpected(JobError::rejected(bundle.error()));
  if (const auto required = check_minimum_glibc(*bundle)) return unexpected(JobError::old_system(*required));
  ::unlink(package.c_str());
  if (!is_regular_file_at(*bundle / "kestrano"))
    return unexpected(JobError::rejected("в выпуске нет kestrano"));

  if (input.close_running == RunningApp::close_first) {
    progress.enter_phase(JobPhase::Closing);
    if (auto closed = close_running_instances(layout.install_dir); !closed) return unexpected(closed.error());
  }
  progress.enter_phase(JobPhase::Finishing);
  if (!find_running_instances(layout.install_dir).empty()) return unexpected(JobError::still_running());

  if (auto swapped = swap_into_place(layout.install_dir, *bundle); !swapped)
    return unexpected(swapped.error());
  if (auto registered = register_desktop_integration(layout, input.create_shortcut); !registered) {
    return unexpected(job_error_from_io(registered.error()));
  }
  return release.version;
}

JobResult prepare_and_install(const InstallJobInput& input) {
  const auto parent = install_parent(input.layout.install_dir);
  if (!parent) return unexpected(JobError::io(std::string(no_install_folder_text)));
  std::error_code error;
  std::filesystem::create_directories(*parent, error);
  if (error) return unexpected(job_error_from_io(IoError::os(error.value())));
  restore_previous_install(input.layout.install_dir, *parent);
  remove_leftovers(*parent, PreviousFolder::keep);

  const StagingFolder staging(work_folder(*parent, ".kestrano.setup-"));
  return install(input, staging.path());
}

}  // namespace

JobResult run_install_job(InstallJobInput input) {
  JobResult result = prepare_and_install(input);
  wake_ui();
  return result;
}

}  // namespace kestrano
