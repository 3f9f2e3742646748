#include "setup/linux/exchange.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

namespace kestrano {
namespace {

// What the kernel answers when the file system has no such rename, as opposed to one that failed.
bool is_refusal(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

}  // namespace

Result<Exchange, IoError> exchange_entries(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return Exchange::exchanged;
  const int error = errno;
  if (is_refusal(error)) return Exchange::refused;
  return unexpected(IoError::os(error));
}

Result<void, IoError> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (!is_refusal(errno)) return unexpected(IoError::last_os_error());
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  return unexpected(IoError::last_os_error());
}

}  // namespace kestrano
