#pragma once
// The X11 startup-notification messages: "new:" when we hand an id to a program we start,
// "remove:" when our own window has appeared under the id we were started with. A message is a
// NUL-terminated text carried by 20-byte client messages on the root window: the first of type
// _NET_STARTUP_INFO_BEGIN, the rest _NET_STARTUP_INFO. Pure text work here; sending is Xlib's.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrano {

using StartupKey = std::pair<std::string_view, std::string_view>;

// "<kind>: KEY=value KEY=value"; a value holding a space, a quote or a backslash (or empty) is put
// in double quotes, with quotes and backslashes escaped by a backslash.
[[nodiscard]] std::string startup_message(std::string_view kind, std::initializer_list<StartupKey> keys);

// The message with its terminating NUL, cut into 20-byte pieces, the last one padded with zeros.
[[nodiscard]] std::vector<std::array<char, 20>> startup_message_pieces(std::string_view message);

// A startup id: "kestrano-setup-<pid>-<host>-<sequence>_TIME<timestamp>", the host reduced to
// letters, digits, '.', '-' and '_' (others become '_') so that the id needs no quoting.
[[nodiscard]] std::string make_startup_id(std::uint32_t pid, std::string_view host, std::uint64_t sequence,
                                          std::uint32_t timestamp);

}  // namespace kestrano
