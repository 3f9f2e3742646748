#pragma once
// Start-up of the interface: the desktop settings it follows (theme, animations), the fonts, the
// install layout and the palette, gathered into the application state and handed to the window.
//
// Thread: main thread, before any window or worker exists. Nothing here fails or writes anything.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "setup/entry.hpp"
#include "setup/ui/app/palette.hpp"

namespace kestrano {

// Asks the desktop for one of its interface settings; none when it gives no answer.
using SettingQuery = std::function<std::optional<std::string>(const std::string& key)>;

// KESTRANO_SETUP_THEME when it is exactly "dark" or "light" (the desktop is not asked); otherwise
// the desktop's "color-scheme": 'prefer-light' is light, 'default' defers to "gtk-theme" (dark
// when its lower-cased name holds "-dark", light otherwise or without an answer), anything else
// and no answer at all are dark.
[[nodiscard]] Theme choose_theme(const EnvLookup& env, const SettingQuery& query);

// True exactly when the desktop's "enable-animations" answer is false.
[[nodiscard]] bool reduce_motion_from(const std::optional<std::string>& enable_animations);

// `text` (UTF-8) with every character lower-cased.
[[nodiscard]] std::string unicode_lower(std::string_view text);

// Builds the application state for `mode` and runs the window; returns its exit code.
[[nodiscard]] std::int32_t run_setup(SetupMode mode);

}  // namespace kestrano
