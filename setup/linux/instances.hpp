#pragma once
// Finding and closing copies of the app that run from the program folder.
//
// A process counts by the file it executes (its /proc/<pid>/exe link), never by its name: anything
// started from inside the folder counts, the installer's own process never does. Everything here
// blocks the calling thread while it waits and shares no state between calls.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "setup/linux/unique_dir.hpp"
#include "update/job.hpp"
#include "update/result.hpp"

namespace kestrano {

using ProcessId = std::int32_t;

// What a job does with copies of the app that run from the program folder: leaves them (an install
// then ends with StillRunning when one still runs at the swap) or closes them first.
enum class RunningApp : std::uint8_t { leave, close_first };

// The state of one walk over the /proc listing.
struct InstanceWalk {
  UniqueDir listing;                    // the open "/proc" (or another listing in tests)
  std::string listing_path = "/proc";   // prefix of the "<pid>/exe" links
  std::vector<std::string> candidates;  // the folder, then its real path when that differs
  std::int64_t own_pid = -1;            // never reported
};

// The process ids whose executable lies inside `folder` (or inside its real path), in listing order.
// Never fails: an unreadable /proc gives the empty list, unreadable entries are left out.
[[nodiscard]] std::vector<ProcessId> find_running_instances(const std::filesystem::path& folder);

// The step of find_running_instances: the next matching id, or none when the listing is exhausted.
[[nodiscard]] std::optional<ProcessId> next_running_pid(InstanceWalk& walk);

// True as soon as nothing runs from `folder` any more; false once `seconds` have passed. Polls every
// 200 ms; the first test comes at once.
[[nodiscard]] bool wait_until_gone(const std::filesystem::path& folder, unsigned seconds);

// SIGTERM to every copy, up to 10 s of waiting, SIGKILL to whatever runs then, up to 5 s more.
// Fails only with StillRunning. Nothing running: success at once without any signal.
[[nodiscard]] Result<void, JobError> close_running_instances(const std::filesystem::path& folder);

}  // namespace kestrano
