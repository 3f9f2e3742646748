#pragma once
// Strict decoding of standard Base64 (RFC 4648 alphabet "A-Z a-z 0-9 + /"): "=" padding is
// required, the text is canonical (the unused bits of the last character are zero) and nothing
// else may appear in it, white space included.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kestrano {

// The decoded bytes, or none when `text` is not canonical padded Base64. "" decodes to no bytes.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> decode_base64_standard(std::string_view text);

}  // namespace kestrano
