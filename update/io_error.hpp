#pragma once
// IoError: a failed file or system operation. Either an operating-system error (an errno value,
// displayed as the system's message followed by " (os error N)") or an error that carries its own
// message. An error of kind "interrupted" is how a cancelled blocking operation reports itself.
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrano {

enum class IoErrorKind : std::uint8_t { other, interrupted };

// The message of a file that must be a regular one and is something else (a FIFO, a device, ...).
inline constexpr std::string_view not_a_regular_file_text = "не обычный файл";

class IoError {
 public:
  // An operating-system error; EINTR is of kind "interrupted".
  static IoError os(int number);
  // The current errno.
  static IoError last_os_error();
  // An error with its own message, of kind `kind`.
  static IoError custom(std::string message, IoErrorKind kind = IoErrorKind::other);

  bool is_interrupted() const { return interrupted_; }
  // The errno of an operating-system error, 0 for a custom one.
  int os_number() const { return number_; }
  // "No such file or directory (os error 2)" or the custom message.
  std::string display() const;

  bool operator==(const IoError&) const = default;

 private:
  IoError(int number, std::string message, bool interrupted)
      : number_(number), message_(std::move(message)), interrupted_(interrupted) {}

  int number_ = 0;
  std::string message_;
  bool interrupted_ = false;
};

}  // namespace kestrano
