#pragma once
// Desktop integration: the desktop entry, the application icon in the hicolor theme, the optional
// desktop shortcut, the desktop-entry cache and the default handler of kestrano:// links.
//
// The uninstall recognises its own entries by the Exec line that build_desktop_entry writes, made
// with the same quote_exec_argument: the two must stay in step.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "setup/linux/layout.hpp"
#include "update/io_error.hpp"
#include "update/result.hpp"

namespace kestrano {

// The built-in desktop entry template: ten lines, each ended by a line feed; its Exec line names
// the bare program and is rewritten by build_desktop_entry.
[[nodiscard]] std::string_view desktop_entry_template();

// The application icon: a 512 x 512 8-bit RGBA PNG, also the window's icon.
[[nodiscard]] std::string_view application_icon_png();

// Backslash, line feed, tab and carriage return escaped as in a desktop entry string value.
[[nodiscard]] std::string escape_desktop_value(std::string_view text);

// `path` as one argument of an Exec value: read as UTF-8 (invalid sequences become U+FFFD), put
// in double quotes when it holds a reserved character (with \ before " ` $ \ inside), every "%"
// doubled, then escaped as a string value.
[[nodiscard]] std::string quote_exec_argument(const std::filesystem::path& path);

// The template with its Exec line naming `executable`, followed by the template's field codes.
[[nodiscard]] std::string build_desktop_entry(const std::filesystem::path& executable);

// icon_theme_dir/512x512/apps/kestrano.png
[[nodiscard]] std::filesystem::path icon_path(const std::filesystem::path& icon_theme_dir);

enum class DesktopShortcut : std::uint8_t { skip, create };

// Writes the entry (0644), the icon (0644) and, when wanted and the desktop folder exists (in a
// sandbox run it is created), the shortcut (0755); then refreshes the entry cache and, outside a
// sandbox run, marks the shortcut trusted and sets the URL handler. A failing folder creation or
// write ends it with that error; what was written before stays. The desktop tools never fail it.
// Runs on the install job's worker thread.
[[nodiscard]] Result<void, IoError> register_desktop_integration(const InstallLayout& layout,
                                                                 DesktopShortcut shortcut);

}  // namespace kestrano
