#include "setup/online/uninstall_job.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "setup/linux/commands.hpp"
#include "setup/linux/desktop.hpp"
#include "setup/linux/files.hpp"
#include "setup/linux/instances.hpp"
#include "setup/linux/launch.hpp"
#include "setup/linux/unicode_text.hpp"
#include "setup/online/job_paths.hpp"

namespace kestrano {
namespace {

// True when a line of `text` is exactly `start_line` or continues it after one space. Lines end at
// a line feed, a carriage return before it excluded; a last line without one counts.
bool starts_this_installation(std::string_view text, std::string_view start_line) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    // The size test comes first, which keeps the index in range. With "Exec=/a/kestrano", the line
    // "Exec=/a/kestrano %U" matches but "Exec=/a/kestrano2" does not.
    if (line.starts_with(start_line) &&
        (line.size() == start_line.size() || line[start_line.size()] == ' ')) {
      return true;
    }
  }
  return false;
}

// Far above any entry the install writes; a larger file is not ours.
constexpr std::size_t desktop_entry_limit = 1 << 20;

void remove_entry_if_ours(const std::filesystem::path& entry, std::string_view start_line) {
  const auto content = read_whole_file(entry, desktop_entry_limit);
  if (!content || !is_valid_utf8(*content)) return;
  if (starts_this_installation(*content, start_line)) ::unlink(entry.c_str());
}

// lstat does not follow links, so a dangling symbolic link counts as present.
bool anything_at(const std::filesystem::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

// Moves the program folder out of its place in one rename, then deletes it file by file while
// counting, so the progress bar moves with the deletion. Neither the count nor the deletion follows
// a symbolic link: a program folder that is a link is removed as the link, and the deletion works
// relative to descriptors of the folders it entered, so nothing outside the moved folder is
// touched, whatever is swapped in between the count and the deletion.
Result<void, JobError> remove_program_folder(const std::filesystem::path& install_dir,
                                             const std::filesystem::path& parent, JobProgress& progress) {
  if (!anything_at(install_dir)) return {};
  const std::filesystem::path removal = work_folder(parent, ".kestrano.remove-");
  if (::rename(install_dir.c_str(), removal.c_str()) != 0) {
    return unexpected(job_error_from_io(IoError::last_os_error()));
  }
  std::vector<std::filesystem::path> files;
  list_files_recursive(removal, files);
  const std::uint64_t total = files.empty() ? 1 : files.size();
  progress.total.store(total, std::memory_order_relaxed);
  // A file that appeared after the count does not push `done` past the total.
  std::size_t handled = 0;
  (void)remove_folder_tree(removal, [&] {
    if (handled == files.size()) return;
    ++handled;
    progress.done.fetch_add(1, std::memory_order_relaxed);
  });
  return {};
}

JobResult uninstall(const UninstallJobInput& input) {
  const InstallLayout& layout = input.layout;
  JobProgress& progress = *input.progress;

  if (input.close_running == RunningApp::close_first) {
    if (auto closed = close_running_instances(layout.install_dir); !closed) return unexpected(closed.error());
  }
  progress.enter_phase(JobPhase::Removing);

  const std::string start_line = "Exec=" + quote_exec_argument(layout.install_dir / "kestrano");
  remove_entry_if_ours(layout.desktop_dir / "kestrano.desktop", start_line);
  remove_entry_if_ours(layout.applications_dir / "kestrano.desktop", start_line);
  ::unlink(icon_path(layout.icon_theme_dir).c_str());
  touch_icon_theme_dir(layout.icon_theme_dir);
  update_desktop_database(layout.applications_dir);

  const auto parent = install_parent(layout.install_dir);
  if (!parent) return unexpected(JobError::io(std::string(no_install_folder_text)));
  if (auto removed = remove_program_folder(layout.install_dir, *parent, progress); !removed) {
    return unexpected(removed.error());
  }
  remove_leftovers(*parent, PreviousFolder::remove);

  progress.enter_phase(JobPhase::Finishing);
  return std::string();
}

}  // namespace

// Taking the input by value keeps the shared progress alive until the job returns.
JobResult run_uninstall_job(UninstallJobInput input) {
  JobResult result = uninstall(input);
  wake_ui();
  return result;
}

}  // namespace kestrano
