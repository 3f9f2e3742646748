#include "setup/online/fetch.hpp"

#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <random>
#include <system_error>

#include "update/api_error.hpp"
#include "update/remote/download.hpp"
#include "update/verify.hpp"

namespace kestrano {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTick = std::chrono::milliseconds(100);
constexpr std::uint64_t kSpareBytes = 64ull * 1024 * 1024;

// A seed from the kernel. libstdc++'s std::random_device would bind the program to glibc 2.36
// (arc4random); where the kernel has nothing yet, the clock is random enough for what it seeds.
std::uint32_t kernel_seed() {
  std::uint32_t seed = 0;
  if (::getrandom(&seed, sizeof seed, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof seed))
    seed = static_cast<std::uint32_t>(Clock::now().time_since_epoch().count());
  return seed;
}

// Which of two ready things to look at first; a per-thread generator, so no lock.
bool tick_first() {
  thread_local std::minstd_rand generator{kernel_seed()};
  return (generator() & 1u) != 0;
}

std::uint64_t space_needed(std::uint64_t size) {
  std::uint64_t triple = 0;
  std::uint64_t need = 0;
  if (__builtin_mul_overflow(size, std::uint64_t{3}, &triple) ||
      __builtin_add_overflow(triple, kSpareBytes, &need))
    return UINT64_MAX;
  return need;
}

std::optional<std::uint64_t> length_on_disk(const std::filesystem::path& path) {
  struct stat info {};
  // Never a link's target's size: the download replaces a link at the part path, never follows it.
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

// Where the download's result lands, and the wait to wake when it does.
struct DownloadSlot {
  // Empty while the download runs; once filled, wait_on no longer parks.
  std::optional<Result<void, ApiError>> outcome;
  // Set only while wait_on is suspended on that timer, because the timers are locals of the flow
  // and must not be cancelled after they are gone.
  asio::steady_timer* waiting = nullptr;
};

JobError from_api(ApiError error) { return job_error_from_api(std::move(error)); }

}  // namespace

std::string part_file_name(std::string_view id) { return std::string(id) + ".part"; }

std::optional<std::uint64_t> free_bytes(const std::filesystem::path& path) {
  if (path.native().find('\0') != std::string::npos) return std::nullopt;
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(info.f_bavail),
                             static_cast<std::uint64_t>(info.f_frsize), &bytes))
    return UINT64_MAX;
  return bytes;
}

bool is_valid_release_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

void remove_stale_parts(const std::filesystem::path& cache_dir, const std::filesystem::path& keep) {
  std::error_code error;
  std::filesystem::directory_iterator entries(cache_dir, error);
  if (error) return;
  for (auto end = std::filesystem::directory_iterator(); entries != end; entries.increment(error)) {
    if (error) return;
    std::string name = entries->path().filename().string();
    // Built from cache_dir in the same way as the caller's part path, so that the comparison with
    // keep matches.
    std::filesystem::path path = cache_dir / name;
    if (path == keep) continue;
    // A leading dot alone does not start an extension (".part" has none).
    auto dot = name.rfind('.');
    if (name == "." || name == ".." || dot == std::string::npos || dot == 0) continue;
    // Only the last extension counts: "a.part" goes, "a.part.tmp" stays.
    if (name.compare(dot + 1, std::string::npos, "part") != 0) continue;
    (void)::unlink(path.c_str());
  }
}

asio::awaitable<Result<FetchedRelease, JobError>> fetch_latest_release(FetchContext context) {
  if (context.cancel->is_set()) co_return unexpected(JobError::cancelled());

  std::string url = context.client.base_url + "/v1/updates/latest?arch=" + std::string(installer_arch) +
                    "&version=" + std::string(installer_version) +
                    "&build=" + std::to_string(installer_build);
  auto answer = co_await http_get(context.client, std::move(url));
  if (!answer) co_return unexpected(from_api(api_error_from_http(std::move(answer.error().text))));
  const std::uint16_t status = answer->status();
  const auto delay = retry_after_delay(answer->headers());
  auto body = co_await answer->read_all();
  if (!body) co_return unexpected(from_api(api_error_from_http(std::move(body.error().text))));

  if (status < 200 || status > 299)
    co_return unexpected(from_api(api_error_from_response(status, error_body_code(*body), delay)));
  auto latest = read_latest(*body);
  if (!latest) co_return unexpected(from_api(ApiError::http(status, "ответ не разобран: " + latest.error())));
  if (!latest->release) co_return unexpected(JobError::no_release());
  Release release = std::move(*latest->release);

  if (release.platform != release_platform || release.arch != installer_arch ||
      release.channel != release_channel())
    co_return unexpected(JobError::no_release());
  if (!verify_release_signature(release, context.signing_key))
    co_return unexpected(JobError::rejected("подпись выпуска не сошлась"));
  if (!is_valid_release_id(release.id)) co_return unexpected(JobError::rejected("у выпуска странный номер"));

  JobProgress& progress = *context.progress;
  publish_release_version(progress, release.version);

  std::error_code made;
  std::filesystem::create_directories(context.cache_dir, made);
  if (made) co_return unexpected(job_error_from_io(IoError::os(made.value())));

  if (auto free = context.free_space ? context.free_space(context.cache_dir) : std::nullopt) {
    const std::uint64_t need = space_needed(release.size);
    if (need > *free) co_return unexpected(JobError::no_space(need - *free));
  }

  const std::filesystem::path part_path = context.cache_dir / part_file_name(release.id);
  remove_stale_parts(context.cache_dir, part_path);

  progress.enter_phase(JobPhase::Downloading);
  progress.total.store(release.size, std::memory_order_relaxed);

  // The download runs as its own task so that a tick can drop it at whatever await it has reached.
  auto executor = co_await asio::this_coro::executor;
  auto slot = std::make_shared<DownloadSlot>();
  asio::cancellation_signal stop;
  ProgressCallback ignore_progress = [](std::uint64_t) {};
  asio::co_spawn(executor, download_package(context.client, release, part_path, ignore_progress),
                 asio::bind_cancellation_slot(
                     stop.slot(), [slot](std::exception_ptr failure, Result<void, ApiError> result) {
                       if (failure) {
                         slot->outcome = unexpected(ApiError::network("download task failed"));
                       } else {
                         slot->outcome = std::move(result);
                       }
                       if (slot->waiting) slot->waiting->cancel();
                     }));

  // Parks until the download has ended or `timer` has fired.
  auto wait_on = [&slot](asio::steady_timer& timer) -> asio::awaitable<void> {
    if (slot->outcome) co_return;
    slot->waiting = &timer;
    std::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    slot->waiting = nullptr;
  };

  for (;;) {
    asio::steady_timer tick(executor, kTick);
    co_await wait_on(tick);
    const bool tick_ready = Clock::now() >= tick.expiry();
    const bool download_ready = slot->outcome.has_value();
    if (tick_ready && (!download_ready || tick_first())) {
      if (context.cancel->is_set()) {
        stop.emit(asio::cancellation_type::terminal);
        // The download closes its file and abandons its request before the flow ends.
        while (!slot->outcome) {
          asio::steady_timer park(executor, Clock::time_point::max());
          co_await wait_on(park);
        }
        co_return unexpected(JobError::cancelled());
      }
      auto length = length_on_disk(part_path);
      progress.done.store(length ? std::min(*length, release.size) : 0, std::memory_order_relaxed);
      continue;
    }
    if (!download_ready) continue;
    Result<void, ApiError> outcome = std::move(*slot->outcome);
    if (!outcome) co_return unexpected(from_api(std::move(outcome.error())));
    progress.done.store(release.size, std::memory_order_relaxed);
    co_return FetchedRelease{std::move(release), part_path};
  }
}

Result<FetchedRelease, JobError> run_fetch_latest_release(FetchContext context) {
  // Declared outside the block so that it outlives the io_context whose handler writes to it.
  std::optional<Result<FetchedRelease, JobError>> result;
  {
    asio::io_context io(1);
    asio::co_spawn(io, fetch_latest_release(std::move(context)),
                   [&result](std::exception_ptr failure, Result<FetchedRelease, JobError> value) {
                     if (!failure) {
                       result = std::move(value);
                       return;
                     }
                     try {
                       std::rethrow_exception(failure);
                     } catch (const std::exception& error) {
                       result = unexpected(JobError::io(error.what()));
                     } catch (...) {
                       result = unexpected(JobError::io("поток установки упал"));
                     }
                   });
    // Returns once no work is left. If the handler never stored a value, the test below reports a
    // failure.
    io.run();
  }
  if (!result) return unexpected(JobError::io("поток установки упал"));
  return std::move(*result);
}

}  // namespace kestrano
