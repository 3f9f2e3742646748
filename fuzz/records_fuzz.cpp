// The update server's newest-release answer on arbitrary bytes. Besides the sanitizers' findings,
// aborts when a second read of the same body gives another result (a read of uninitialised or
// shared state), or when an error does not end with the position where reading stopped.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "update/records.hpp"

namespace {

void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "records_fuzz: %s: %s\n", what, detail.c_str());
  std::abort();
}

bool is_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "... at line L column C": lines count from 1; column 0 is the place before a line's first
// character (where an empty body ends).
bool ends_with_position(std::string_view message) {
  std::size_t line = message.rfind(" at line ");
  if (line == std::string_view::npos) return false;
  std::string_view rest = message.substr(line + 9);
  std::size_t column = rest.find(" column ");
  if (column == std::string_view::npos) return false;
  std::string_view line_number = rest.substr(0, column), column_number = rest.substr(column + 8);
  return is_digits(line_number) && is_digits(column_number) && line_number.front() != '0' &&
         (column_number == "0" || column_number.front() != '0');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto first = kestrano::read_latest(body);
  auto second = kestrano::read_latest(body);
  if (first.has_value() != second.has_value()) fail("two reads differ", std::string(body));
  if (first.has_value()) {
    if (!(*first == *second)) fail("two reads differ", std::string(body));
  } else {
    if (first.error() != second.error()) fail("two errors differ", first.error() + " / " + second.error());
    if (!ends_with_position(first.error())) fail("error without position", first.error());
  }
  return 0;
}
