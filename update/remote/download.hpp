#pragma once
// The resumable, size-bounded package download into a part file.
#include <asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "update/api_error.hpp"
#include "update/records.hpp"
#include "update/remote/client.hpp"
#include "update/result.hpp"

namespace kestrano {

// Told the bytes of the package in the part file so far; called from the download's own task,
// never concurrently, and may keep state between calls.
using ProgressCallback = std::function<void(std::uint64_t)>;

inline constexpr std::uint64_t min_package_size = 1;
inline constexpr std::uint64_t max_package_size = std::uint64_t{1} << 30;

// Brings the package of `release` into `part_path`, continuing what an earlier attempt left
// there ("range: bytes=N-"). On success the file holds exactly `release.size` bytes (whether they
// are the right ones is for the SHA-256 test). The client, release, path and callback are borrowed
// until the task ends.
//
// Only a plain file with no other name counts as the part file: anything else at `part_path` (a
// symbolic link, a FIFO, a socket, a device, a second name of a file elsewhere) is removed, never
// followed or waited on, and the download starts from byte 0; a folder there is left as it is and
// fails the open (Http 0, the system's "Is a directory" text). Nothing is written outside the
// part file's folder.
//
// Runs as a coroutine on an io_context; every file operation runs on the context's blocking
// threads (blocking.hpp). Cancelling the task (Asio per-operation cancellation, e.g. through
// bind_cancellation_slot on co_spawn) drops it at its next await: the request is abandoned, the
// file closed, and the part file keeps what was written; the result is then meaningless. The task
// turns off throw_if_cancelled for the coroutine thread it runs on, so it is meant to be the
// entry point of a co_spawn.
//
// Failures (all ApiError): Http 0 "размер пакета вне пределов" (size 0 or above 2^30, nothing
// touched); Http 0 "пакет лежит не на этом сервере" (url empty, relative, "//..." or holding a
// control character); Network for transport failures, for a body that ends early ("пакет
// оборвался", file kept) and for a refusal's or another 2xx answer's body above
// max_answer_in_memory; RetryLater, decided on the head alone, for a 416 or a 206 that does not
// continue the file (file removed) and for a part file that was replaced while the request ran
// (the replacement removed); NotFound for 404 and for another 2xx with a JSON body; Http
// with the status and "ответ не разобран: ..." for another 2xx without one; the server's refusal
// otherwise; Http 0 with the system's error text when the folder, the file, a write or the flush
// fails (file kept); Http 0 "пакет длиннее, чем обещан" when the body runs past the size (file
// removed, the excess not written).
asio::awaitable<Result<void, ApiError>> download_package(const UpdateClient& client, const Release& release,
                                                         const std::filesystem::path& part_path,
                                                         ProgressCallback& progress);

}  // namespace kestrano
