#pragma once
// Built-in settings, fixed when the program is built (CMake cache variables KESTRANO_UPDATE_BASE_URL,
// KESTRANO_RELEASE_CHANNEL and KESTRANO_RELEASE_KEY); nothing at run time overrides them.
//
// The values live in a library of their own, made by kestrano_settings() in this folder's
// CMakeLists.txt: the program links the one with the configured values, tests link one with their
// own (a loopback server and a key pair made at build time). setup_online leaves the choice to the
// final link.
#include <string_view>

namespace kestrano {

// The update server's base URL (an https URL; a trailing "/" is allowed).
[[nodiscard]] std::string_view update_base_url();

// The release channel this installation follows; a release must name it exactly.
[[nodiscard]] std::string_view release_channel();

// The release-signing Ed25519 public key as standard padded Base64 of its 32 bytes; empty in a
// build that was not given one, which ends every install with NoKey.
[[nodiscard]] std::string_view release_key();

}  // namespace kestrano
