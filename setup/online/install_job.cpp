#include "setup/online/install_job.hpp"

#include <sys/stat.h>

#include <array>
#include <optional>
#include <string>
#include <system_error>

#include "setup/linux/archive.hpp"
#include "setup/linux/desktop.hpp"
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
  if (!bytes || bytes->size() != 32) return std::nullopt;
  SigningKey key;
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

bool is_regular_file_at(const std::filesystem::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool anything_at(const std::filesystem::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

JobError last_io_error() { return job_error_from_io(IoError::last_os_error()); }

// The online flow, run to completion on a single-threaded runtime that exists for this call only.
Result<FetchedRelease, JobError> fetch_release(const InstallJobInput& input, const SigningKey& key) {
  auto client = new_update_client(update_base_url());
  if (!client) return unexpected(JobError::io(client.error()));
  try {
    return run_fetch_latest_release(
        FetchContext{*client, input.layout.cache_dir, key, free_bytes, input.progress, input.cancel});
  } catch (const std::system_error& error) {
    // The runtime itself could not be made (no descriptors, no threads left).
    return unexpected(job_error_from_io(IoError::os(error.code().value())));
  }
}

// The previous program folder goes aside, the bundle takes its place, the previous one is deleted.
// A failed second rename puts the previous folder back.
Result<void, JobError> swap_into_place(const std::filesystem::path& install_dir,
                                       const std::filesystem::path& bundle) {
  const auto parent = install_parent(install_dir);
  if (!parent) return unexpected(JobError::io(std::string(no_install_folder_text)));
  const std::filesystem::path previous = work_folder(*parent, ".kestrano.old-");
  bool moved_aside = false;
  if (anything_at(install_dir)) {
    if (::rename(install_dir.c_str(), previous.c_str()) != 0) return unexpected(last_io_error());
    moved_aside = true;
  }
  if (::rename(bundle.c_str(), install_dir.c_str()) != 0) {
    const JobError error = last_io_error();
    if (moved_aside) ::rename(previous.c_str(), install_dir.c_str());
    return unexpected(error);
  }
  if (moved_aside) {
    // What stood there may have been a plain file or a link rather than a folder.
    struct stat status {};
    if (::lstat(previous.c_str(), &status) == 0 && !S_ISDIR(status.st_mode)) {
      ::unlink(previous.c_str());
    } else {
      (void)remove_folder_tree(previous);
    }
  }
  return {};
}

// Everything that runs once the staging folder has been named; the caller deletes it afterwards.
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
  remove_leftovers(*parent, PreviousFolder::keep);

  const std::filesystem::path staging = work_folder(*parent, ".kestrano.setup-");
  JobResult result = install(input, staging);
  (void)remove_folder_tree(staging);
  return result;
}

}  // namespace

JobResult run_install_job(InstallJobInput input) {
  JobResult result = prepare_and_install(input);
  wake_ui();
  return result;
}

}  // namespace kestrano
