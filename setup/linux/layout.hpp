#pragma once
// Where this run installs, caches and integrates: every path fixed once at start-up from the
// environment and "user-dirs.dirs", then copied into each job. Building it creates nothing and
// cannot fail; missing or unusable settings fall back to defaults.
#include <filesystem>
#include <optional>
#include <string_view>

namespace kestrano {

// Paths are byte strings as the system gives them; values taken from the environment are used
// exactly as set (a trailing "/" stays, nothing is normalised).
struct InstallLayout {
  std::filesystem::path install_dir;       // the program folder; the executable is "kestrano" in it
  std::filesystem::path cache_dir;         // download cache
  std::filesystem::path applications_dir;  // folder of the desktop entry
  std::filesystem::path icon_theme_dir;    // the hicolor icon theme folder
  std::filesystem::path desktop_dir;       // the user's desktop folder, for the shortcut
  bool sandbox = false;                    // every path lies below KESTRANO_SETUP_SANDBOX

  bool operator==(const InstallLayout&) const = default;
};

// HOME when set and not empty, else the home folder of the real user's password entry; "/tmp"
// when that is empty or not absolute.
[[nodiscard]] std::filesystem::path home_folder();

// The value of `variable` when it is absolute, else the home folder joined with `default_relative`.
[[nodiscard]] std::filesystem::path xdg_base_dir(const char* variable,
                                                 const std::filesystem::path& default_relative);

// The layout of this run. Reads the environment and, outside a sandbox run, "user-dirs.dirs" in
// the XDG configuration folder.
[[nodiscard]] InstallLayout build_install_layout();

// The desktop folder that the content of a "user-dirs.dirs" file gives for the home folder
// `home`; `content` is nothing when the file could not be read. Falls back to home/Desktop.
[[nodiscard]] std::filesystem::path desktop_dir_from_user_dirs(std::optional<std::string_view> content,
                                                               const std::filesystem::path& home);

}  // namespace kestrano
