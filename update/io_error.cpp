#include "update/io_error.hpp"

#include <cerrno>
#include <cstring>

namespace kestrano {

IoError IoError::os(int number) { return IoError(number, {}, number == EINTR); }

IoError IoError::last_os_error() { return os(errno); }

IoError IoError::custom(std::string message, IoErrorKind kind) {
  return IoError(0, std::move(message), kind == IoErrorKind::interrupted);
}

std::string IoError::display() const {
  if (number_ == 0) return message_;
  // strerror_r in its GNU form may return a static string instead of filling the buffer.
  char buffer[256];
  const char* text = strerror_r(number_, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(number_) + ")";
}

}  // namespace kestrano
