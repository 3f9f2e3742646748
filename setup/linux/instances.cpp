/*
 * Finds processes by comparing the target of each /proc/<pid>/exe link with the program folder,
 * and ends them in two stages. start_walk prepares the folder's spellings and the listing,
 * next_running_pid advances through it, and find_running_instances collects the matches. Waiting
 * and closing are built on fresh scans, so each decision rests on what runs at that moment and not
 * on an earlier list of ids.
 */
#include "setup/linux/instances.hpp"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

namespace kestrano {
namespace {

// Components of a path as the file system sees them: repeated "/", "." components and a trailing
// "/" make no difference; a leading "/" is a component of its own so that a relative folder never
// matches an absolute link target.
std::vector<std::string_view> path_components(std::string_view path) {
  // The views point into the caller's text, which must outlive the result. "/opt//app/./" gives
  // "/", "opt", "app". A ".." stays as it is, since resolving it would need the file system.
  std::vector<std::string_view> parts;
  if (!path.empty() && path.front() == '/') parts.push_back("/");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    // A "." is kept only as the very first component, so "./app" gives ".", "app" and differs from
    // "app".
    if (!part.empty() && !(part == "." && !parts.empty())) parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

bool same_path(std::string_view a, std::string_view b) { return path_components(a) == path_components(b); }

// Whole components are compared, so "/opt/app2/bin" is not inside "/opt/app" as it would be with a
// plain string prefix.
bool begins_with_folder(std::string_view target, std::string_view folder) {
  const auto target_parts = path_components(target);
  const auto folder_parts = path_components(folder);
  if (folder_parts.size() > target_parts.size()) return false;
  for (std::size_t i = 0; i < folder_parts.size(); ++i) {
    if (target_parts[i] != folder_parts[i]) return false;
  }
  return true;
}

// An unsigned 32-bit decimal number with an optional leading "+".
std::optional<std::uint32_t> parse_process_number(std::string_view name) {
  if (!name.empty() && name.front() == '+') name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFF'FFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<std::string> read_link(const std::string& path) {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t length = readlink(path.c_str(), buffer.data(), buffer.size());
    if (length < 0) return std::nullopt;
    // readlink cuts a long target without an error, so only a result shorter than the buffer is
    // known to be complete. A target of exactly 256 bytes takes a second round with 512.
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

InstanceWalk start_walk(const std::filesystem::path& folder) {
  InstanceWalk walk;
  const std::string& text = folder.native();
  walk.candidates.push_back(text);
  if (char* real = realpath(text.c_str(), nullptr)) {
    std::string resolved(real);
    std::free(real);
    // The kernel reports exe targets with symbolic links resolved, so a folder reached through a
    // link matches only by its real path. When realpath fails, the given spelling is the only
    // candidate.
    if (!same_path(resolved, text)) walk.candidates.push_back(std::move(resolved));
  }
  walk.own_pid = getpid();
  walk.listing.reset(opendir(walk.listing_path.c_str()));
  return walk;
}

void signal_all(const std::vector<ProcessId>& ids, int signal_number) {
  for (ProcessId id : ids) {
    // kill treats 0 and negative ids as process groups or as every process, so only positive ids
    // may reach it. Its result is ignored, as a process may have ended since the scan.
    if (id > 0) kill(id, signal_number);
  }
}

}  // namespace

std::optional<ProcessId> next_running_pid(InstanceWalk& walk) {
  if (!walk.listing) return std::nullopt;
  while (dirent* entry = readdir(walk.listing.get())) {
    const auto number = parse_process_number(entry->d_name);
    // Skips entries such as "self" and "." that are not process ids.
    if (!number) continue;
    if (static_cast<std::int64_t>(*number) == walk.own_pid) continue;
    const auto target = read_link(walk.listing_path + "/" + std::to_string(*number) + "/exe");
    // The link cannot be read when the process has just ended or belongs to someone whose
    // processes may not be inspected; it then counts as not running from the folder.
    if (!target) continue;
    bool matches = false;
    for (const std::string& candidate : walk.candidates) {
      if (begins_with_folder(*target, candidate)) {
        matches = true;
        break;
      }
    }
    if (!matches || *number > static_cast<std::uint32_t>(INT32_MAX)) continue;
    return static_cast<ProcessId>(*number);
  }
  return std::nullopt;
}

std::vector<ProcessId> find_running_instances(const std::filesystem::path& folder) {
  InstanceWalk walk = start_walk(folder);
  std::vector<ProcessId> found;
  while (const auto id = next_running_pid(walk)) found.push_back(*id);
  return found;
}

bool wait_until_gone(const std::filesystem::path& folder, unsigned seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    // The scan comes before the deadline test, so a process that ends during the last sleep still
    // counts as gone, and zero seconds still gives one scan.
    if (find_running_instances(folder).empty()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

Result<void, JobError> close_running_instances(const std::filesystem::path& folder) {
  const auto first = find_running_instances(folder);
  if (first.empty()) return {};
  signal_all(first, SIGTERM);
  if (wait_until_gone(folder, 10)) return {};
  // Scans again instead of reusing first: copies started meanwhile are included, and an id that
  // now belongs to an unrelated program is left out.
  signal_all(find_running_instances(folder), SIGKILL);
  if (wait_until_gone(folder, 5)) return {};
  return unexpected(JobError::still_running());
}

}  // namespace kestrano
