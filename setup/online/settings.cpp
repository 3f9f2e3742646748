/*
 * Turns three compile-time macros into the strings behind the settings accessors, and stops the
 * compilation when one of them is not defined.
 */
#include "setup/online/settings.hpp"

#if !defined(KESTRANO_UPDATE_BASE_URL) || !defined(KESTRANO_RELEASE_CHANNEL) || !defined(KESTRANO_RELEASE_KEY)
#error "the settings are given by kestrano_settings() in setup/online/CMakeLists.txt"
#endif

namespace kestrano {

std::string_view update_base_url() { return KESTRANO_UPDATE_BASE_URL; }
std::string_view release_channel() { return KESTRANO_RELEASE_CHANNEL; }
std::string_view release_key() { return KESTRANO_RELEASE_KEY; }

}  // namespace kestrano
