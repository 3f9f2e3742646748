#pragma once
// A strict streaming JSON reader over one body held in memory. It reads values in the order they
// appear, so a record reader sees every key (duplicates included) before its value is read, and
// it knows the byte position where reading stopped.
//
// Every failure is a text: the message followed by " at line L column C", where L is 1 plus the
// line feeds consumed so far and C the bytes consumed on the current line (0 before the first).
// Nothing throws. Strings are checked to be UTF-8 and have their escapes decoded.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "update/result.hpp"

namespace kestrano {

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  // Skips JSON white space and returns the next byte without consuming it; none at the end.
  std::optional<char> peek();
  // Consumes one byte (after peek() returned one).
  void bump() { ++pos_; }

  // `message` followed by the position where reading stopped.
  std::string fail(std::string_view message) const;
  // The error for a value that is not what `expected` describes: reads the value's first token
  // and names it, as in "invalid type: integer `5`, expected struct Release".
  std::string wrong_type(std::string_view expected);

  [[nodiscard]] Result<std::string, std::string> read_string();
  [[nodiscard]] Result<std::uint64_t, std::string> read_u64();
  // Consumes a JSON null when one comes next; false (and nothing consumed) otherwise.
  [[nodiscard]] Result<bool, std::string> take_null();
  // Reads and drops one well-formed value of any kind.
  [[nodiscard]] Result<void, std::string> skip_value();
  // Only white space may follow the value just read.
  [[nodiscard]] Result<void, std::string> finish();

  // Containers: open() consumes the "{" or "[" that peek() showed; then next_key() or
  // next_element() is called before each member or element, with `first` true at the start (the
  // call clears it). They answer none or false once the closing bracket has been consumed.
  [[nodiscard]] Result<void, std::string> open();
  // The next key of an object, or none when the object has ended; colon() then consumes the ":"
  // before the member's value (a record can refuse the key first).
  [[nodiscard]] Result<std::optional<std::string>, std::string> next_key(bool& first);
  [[nodiscard]] Result<void, std::string> colon();
  [[nodiscard]] Result<bool, std::string> next_element(bool& first);

 private:
  static constexpr int max_depth = 128;

  Result<void, std::string> read_literal(std::string_view word);
  // The text of a number token, its grammar checked.
  Result<std::string_view, std::string> read_number();
  Result<void, std::string> read_hex4(std::uint32_t& value);

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

}  // namespace kestrano
