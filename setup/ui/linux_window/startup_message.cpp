/*
 * Builds the startup-notification texts in plain memory: it composes a message from a kind and key
 * pairs, quoting values where needed, cuts a message into fixed 20-byte pieces, and makes ids from
 * process, host, sequence and time.
 */
#include "setup/ui/linux_window/startup_message.hpp"

#include <algorithm>

namespace kestrano {
namespace {

// An empty value is quoted too, so it reads KEY="" rather than leaving nothing after the equals
// sign.
bool needs_quotes(std::string_view value) {
  return value.empty() || value.find_first_of(" \"\\") != std::string_view::npos;
}

bool plain_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_';
}

}  // namespace

std::string startup_message(std::string_view kind, std::initializer_list<StartupKey> keys) {
  std::string message(kind);
  message += ':';
  for (const auto& [key, value] : keys) {
    message += ' ';
    message += key;
    message += '=';
    if (!needs_quotes(value)) {
      message += value;
      continue;
    }
    message += '"';
    for (const char c : value) {
      // The value a"b is written as "a\"b".
      if (c == '"' || c == '\\') message += '\\';
      message += c;
    }
    message += '"';
  }
  return message;
}

std::vector<std::array<char, 20>> startup_message_pieces(std::string_view message) {
  std::vector<std::array<char, 20>> pieces;
  // Counting the NUL matters at a boundary: 19 characters fit one piece, while 20 need a second
  // made of zeros alone.
  const std::size_t total = message.size() + 1;  // with the terminating NUL
  for (std::size_t offset = 0; offset < total; offset += 20) {
    std::array<char, 20> piece{};
    const std::size_t count =
        std::min<std::size_t>(20, message.size() > offset ? message.size() - offset : 0);
    std::copy_n(message.data() + std::min(offset, message.size()), count, piece.begin());
    pieces.push_back(piece);
  }
  return pieces;
}

std::string make_startup_id(std::uint32_t pid, std::string_view host, std::uint64_t sequence,
                            std::uint32_t timestamp) {
  std::string clean_host(host);
  // Works byte by byte, so a two-byte UTF-8 letter becomes two underscores.
  std::replace_if(
      clean_host.begin(), clean_host.end(), [](char c) { return !plain_id_char(c); }, '_');
  return "kestrano-setup-" + std::to_string(pid) + "-" + clean_host + "-" + std::to_string(sequence) +
         "_TIME" + std::to_string(timestamp);
}

}  // namespace kestrano
