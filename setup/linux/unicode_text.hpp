#pragma once
// Small UTF-8 helpers for texts the system services read from files and tools.
#include <string_view>

namespace kestrano {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// `text` (well-formed UTF-8) without Unicode White_Space characters at either end.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

}  // namespace kestrano
