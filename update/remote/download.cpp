#include "update/remote/download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <asio/this_coro.hpp>
#include <optional>
#include <string>
#include <system_error>

#include "update/io_error.hpp"
#include "update/json_reader.hpp"
#include "update/remote/blocking.hpp"
#include "update/unique_fd.hpp"

namespace kestrano {

namespace {

void remove_quietly(const std::filesystem::path& path) { (void)::unlink(path.c_str()); }

// The part file is a plain file that has no other name: through a link, or a second name of a
// file elsewhere, the download would write outside the cache, and opening a FIFO would wait for
// a reader forever.
bool is_own_file(const struct stat& info) { return S_ISREG(info.st_mode) && info.st_nlink == 1; }

// The length of the part file, looked at without following a link or opening anything. Anything
// else at its place is removed, so that the download starts from byte 0; a folder is left to
// fail the open with the system's text, as it may hold what someone keeps there.
std::optional<std::uint64_t> part_length(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return std::nullopt;
  if (!is_own_file(info)) {
    remove_quietly(path);
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(info.st_size);
}

// Whether the part file is written afresh or continued where it ends.
enum class PartWrite : std::uint8_t { afresh, append };

// The part file opened for writing (a descriptor), or nothing when something other than the
// part file that part_length measured stood there by then; it has been removed.
Result<std::optional<int>, IoError> open_part(const std::filesystem::path& path, PartWrite mode,
                                              std::uint64_t offset) {
  // Never through a link, and never waiting: a FIFO with no reader fails at once (ENXIO) and the
  // descriptor of one with a reader is refused below.
  int flags =
      O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (mode == PartWrite::append ? O_APPEND : 0);
  UniqueFd file;
  for (;;) {
    file.reset(::open(path.c_str(), flags, 0666));
    if (file) break;
    if (errno == EINTR) continue;
    if (errno == ELOOP || errno == ENXIO) {
      remove_quietly(path);
      return std::optional<int>();
    }
    return unexpected(IoError::last_os_error());
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return unexpected(IoError::last_os_error());
  const auto length = static_cast<std::uint64_t>(info.st_size);
  if (!is_own_file(info) || (mode == PartWrite::append && length != offset)) {
    file.reset();
    remove_quietly(path);
    return std::optional<int>();
  }
  const int status = ::fcntl(file.get(), F_GETFL);
  if (status < 0 || ::fcntl(file.get(), F_SETFL, status & ~O_NONBLOCK) != 0)
    return unexpected(IoError::last_os_error());
  if (mode == PartWrite::afresh) {
    while (::ftruncate(file.get(), 0) != 0) {
      if (errno != EINTR) return unexpected(IoError::last_os_error());
    }
  }
  return std::optional<int>(file.release());
}

// write() may take less than asked: of 1000 bytes it may store 600, and the next round then offers
// the remaining 400. A result of 0 is an error because retrying it could loop forever.
Result<void, IoError> write_all(int fd, const std::string& data) {
  const char* at = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, at, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(IoError::last_os_error());
    }
    if (n == 0) return unexpected(IoError::custom("failed to write whole buffer"));
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

Result<void, IoError> create_folders(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // Only the error code counts; create_directories also returns false when the folder already
  // exists, which is success here.
  if (error) return unexpected(IoError::os(error.value()));
  return {};
}

bool is_one_json_value(std::string_view body, std::string& reader_error) {
  JsonReader reader(body);
  auto value = reader.skip_value();
  // finish() runs only after a value was read, so reader_error holds the first failure; on success
  // it is left untouched.
  if (value) value = reader.finish();
  if (!value) reader_error = value.error();
  return value.has_value();
}

asio::awaitable<bool> cancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

ApiError dropped() { return ApiError::network("cancelled"); }

}  // namespace

asio::awaitable<Result<void, ApiError>> download_package(const UpdateClient& client, const Release& release,
                                                         const std::filesystem::path& part_path,
                                                         ProgressCallback& progress) {
  co_await asio::this_coro::throw_if_cancelled(false);
  const std::uint64_t size = release.size;
  if (size < min_package_size || size > max_package_size)
    co_return unexpected(ApiError::http(0, "размер пакета вне пределов"));

  std::string path = release.url ? *release.url : "/v1/updates/packages/" + release.id;
  // A control character could end or change the request line: a NUL, for one, cuts the URL that
  // libcurl is handed.
  const bool has_control = std::any_of(
      path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
  if (path.empty() || path[0] != '/' || path.starts_with("//") || has_control)
    co_return unexpected(ApiError::http(0, "пакет лежит не на этом сервере"));

  std::uint64_t offset = 0;
  if (auto length = co_await run_blocking([&part_path] { return part_length(part_path); })) {
    if (*length > size) {
      co_await run_blocking([&part_path] {
        remove_quietly(part_path);
        return true;
      });
    } else {
      offset = *length;
    }
  }
  if (co_await cancelled()) co_return unexpected(dropped());
  progress(offset);
  if (offset == size) co_return Result<void, ApiError>{};

  std::vector<std::string> headers;
  if (offset > 0) headers.push_back("Range: bytes=" + std::to_string(offset) + "-");
  auto answer = co_await http_get(client, client.base_url + path, std::move(headers));
  if (co_await cancelled()) co_return unexpected(dropped());
  if (!answer) co_return unexpected(api_error_from_http(std::move(answer.error().text)));
  HttpResponse& response = *answer;

  const std::uint16_t status = response.status();
  PartWrite write_mode = PartWrite::afresh;
  bool restart = false;
  if (status == 200) {
    write_mode = PartWrite::afresh;
  } else if (status == 206) {
    auto start = content_range_start(response.headers());
    if (start && *start == offset) {
      write_mode = PartWrite::append;
    } else {
      restart = true;
    }
  } else if (status == 416) {
    restart = true;
  } else if (status >= 200 && status <= 299) {
    auto body = co_await response.read_all();
    if (co_await cancelled()) co_return unexpected(dropped());
    if (!body) co_return unexpected(api_error_from_http(std::move(body.error().text)));
    std::string reader_error;
    if (is_one_json_value(*body, reader_error)) co_return unexpected(ApiError::not_found());
    co_return unexpected(ApiError::http(status, "ответ не разобран: " + reader_error));
  } else {
    auto delay = retry_after_delay(response.headers());
    auto body = co_await response.read_all();
    if (co_await cancelled()) co_return unexpected(dropped());
    if (!body) co_return unexpected(api_error_from_http(std::move(body.error().text)));
    co_return unexpected(api_error_from_response(status, error_body_code(*body), delay));
  }
  if (restart) {
    // The server will not continue this file: drop it so that the next attempt starts afresh.
    co_await run_blocking([&part_path] {
      remove_quietly(part_path);
      return true;
    });
    co_return unexpected(ApiError::retry_later(std::nullopt));
  }

  if (part_path.has_parent_path()) {
    // Lambdas in a co_await capture only references: GCC 12 destroys by-value captures of such
    // temporaries twice.
    const std::filesystem::path folder = part_path.parent_path();
    auto made = co_await run_blocking([&folder] { return create_folders(folder); });
    if (co_await cancelled()) co_return unexpected(dropped());
    if (!made) co_return unexpected(ApiError::http(0, made.error().display()));
  }
  auto opened = co_await run_blocking(
      [&part_path, &write_mode, &offset] { return open_part(part_path, write_mode, offset); });
  if (!opened) co_return unexpected(ApiError::http(0, opened.error().display()));
  // Closed when the download ends however it ends.
  UniqueFd file(opened->value_or(-1));
  if (co_await cancelled()) co_return unexpected(dropped());
  // What was measured at the start is gone, so the answer cannot go anywhere; the next attempt
  // starts from byte 0.
  if (!file) co_return unexpected(ApiError::retry_later(std::nullopt));

  std::uint64_t written = write_mode == PartWrite::append ? offset : 0;
  std::string chunk;
  for (;;) {
    auto more = co_await response.next_chunk(chunk);
    if (co_await cancelled()) co_return unexpected(dropped());
    if (!more) co_return unexpected(api_error_from_http(std::move(more.error().text)));
    if (!*more) break;
    written += chunk.size();
    if (written > size) {
      file.reset();
      co_await run_blocking([&part_path] {
        remove_quietly(part_path);
        return true;
      });
      co_return unexpected(ApiError::http(0, "пакет длиннее, чем обещан"));
    }
    auto stored = co_await run_blocking([&file, &chunk] { return write_all(file.get(), chunk); });
    if (co_await cancelled()) co_return unexpected(dropped());
    if (!stored) co_return unexpected(ApiError::http(0, stored.error().display()));
    progress(written);
  }
  // Writes go straight to the descriptor, so there is nothing left to flush; the data reaches
  // stable storage when the system decides, as with any download.
  if (written != size) co_return unexpected(ApiError::network("пакет оборвался"));
  co_return Result<void, ApiError>{};
}

}  // namespace kestrano
