#pragma once
// The installer's conversation with the update server during an install: the newest release for
// this computer, its tests (platform, architecture, channel, signature, id), room in the download
// cache, and the resumable download of its package with progress and cancellation.
#include <asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "setup/online/settings.hpp"
#include "update/job.hpp"
#include "update/records.hpp"
#include "update/remote/client.hpp"
#include "update/result.hpp"
#include "update/version.hpp"

namespace kestrano {

// The installer's identity, fixed at build time: sent with the newest-release query and, for the
// architecture, required of the release.
inline constexpr std::string_view installer_arch = "x86_64";
inline constexpr std::string_view installer_version = project_version;
inline constexpr std::uint64_t installer_build = 0;
inline constexpr std::string_view release_platform = "linux";

// Free bytes at a folder, or none when that cannot be told (a null function counts as none).
using FreeSpaceFunction = std::optional<std::uint64_t> (*)(const std::filesystem::path& folder);

// What the install job lends the flow. The client, the cache folder and the key stay the job's and
// must outlive the flow; progress and cancel are shared with the window.
struct FetchContext {
  const UpdateClient& client;
  const std::filesystem::path& cache_dir;
  std::span<const std::uint8_t, 32> signing_key;
  FreeSpaceFunction free_space;
  std::shared_ptr<JobProgress> progress;
  std::shared_ptr<CancelFlag> cancel;
};

struct FetchedRelease {
  Release release;
  // cache_dir / part_file_name(release.id), holding exactly release.size bytes. It keeps its
  // ".part" name; the install job tests, reads and deletes it.
  std::filesystem::path package_path;
};

// The flow as a coroutine of a single-threaded io_context; it is never moved to another thread.
// Its own file work (cache folder, free space, stale parts, the size lookup at each 100 ms tick)
// runs synchronously on the context's thread; the download's on the context's blocking threads.
//
// The CancelFlag is read before the request and at every tick of the download, never during the
// newest-release request. Results: Cancelled; Offline for transport failures (an answer whose body
// is above max_answer_in_memory is one) and busy servers;
// Rejected for refusals, unreadable answers, a bad signature ("подпись выпуска не сошлась"), a bad
// id ("у выпуска странный номер") and download refusals; NoRelease when there is none for this
// platform, architecture and channel; Io when the cache folder cannot be made; NoSpace with the
// bytes still missing (three times the size plus 64 MiB are needed).
//
// Progress: the version is published once the release has passed its tests; then done 0, total 0,
// phase Downloading, total = size; done = the part file's length (capped at size) at every tick,
// and size at the end.
asio::awaitable<Result<FetchedRelease, JobError>> fetch_latest_release(FetchContext context);

// How the install job runs the flow: on a fresh io_context created on the calling thread for this
// one call and run there to completion (the context's blocking threads are joined before the
// return). Blocks the calling thread (the job's worker) until the flow ends.
[[nodiscard]] Result<FetchedRelease, JobError> run_fetch_latest_release(FetchContext context);

// `id` followed by ".part".
[[nodiscard]] std::string part_file_name(std::string_view id);

// Bytes available to an unprivileged user on the file system holding `path` (saturated at the
// largest 64-bit value); none when the path holds a NUL byte or the query fails.
[[nodiscard]] std::optional<std::uint64_t> free_bytes(const std::filesystem::path& path);

// 1 to 64 bytes, each an ASCII letter, digit, "-" or "_".
[[nodiscard]] bool is_valid_release_id(std::string_view id);

// Deletes every entry of `cache_dir` whose extension is exactly "part", except `keep`. Failures
// (an unreadable folder or entry, an entry that cannot be deleted) are ignored.
void remove_stale_parts(const std::filesystem::path& cache_dir, const std::filesystem::path& keep);

}  // namespace kestrano
