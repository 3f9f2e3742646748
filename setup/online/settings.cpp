#include "setup/online/settings.hpp"

#if !defined(KESTRANO_UPDATE_BASE_URL) || !defined(KESTRANO_RELEASE_CHANNEL) || !defined(KESTRANO_RELEASE_KEY)
#error "the settings are given by kestrano_settings() in setup/online/CMakeLists.txt"
#endif

// The copy that setup_online carries is weak, so that a test binary's own settings replace it at
// link time.
#if defined(KESTRANO_SETTINGS_WEAK)
#define KESTRANO_SETTING __attribute__((weak))
#else
#define KESTRANO_SETTING
#endif

namespace kestrano {

KESTRANO_SETTING std::string_view update_base_url() { return KESTRANO_UPDATE_BASE_URL; }
KESTRANO_SETTING std::string_view release_channel() { return KESTRANO_RELEASE_CHANNEL; }
KESTRANO_SETTING std::string_view release_key() { return KESTRANO_RELEASE_KEY; }

}  // namespace kestrano
