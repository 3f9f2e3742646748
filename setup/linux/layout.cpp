#include "setup/linux/layout.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "setup/linux/files.hpp"
#include "setup/linux/unicode_text.hpp"

namespace kestrano {
namespace {

// An unset variable and an empty one both give an empty view, so callers need a single test.
std::string_view environment_value(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string_view(value) : std::string_view();
}

std::string password_home() {
  // sysconf may answer -1 for "no fixed limit"; the buffer then starts at 16384 bytes.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  for (;;) {
    passwd entry;
    passwd* found = nullptr;
    const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the entry did not fit. Doubling stops at 1 MiB: from 16384 bytes that is six
    // retries, after which ERANGE counts as a failure.
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0 || found == nullptr || entry.pw_dir == nullptr) return {};
    // pw_dir points into buffer, so the conversion to std::string must copy it before buffer goes
    // away.
    return entry.pw_dir;
  }
}

// The components of an absolute path that make a difference: repeated "/", a trailing "/" and
// "." pieces do not.
std::vector<std::string_view> significant_components(std::string_view path) {
  // "/home/ann//./Desktop/" gives "home", "ann", "Desktop"; ".." stays an ordinary piece. The
  // leading "/" leaves no trace, so callers test for it themselves.
  std::vector<std::string_view> pieces;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view piece = path.substr(at, slash - at);
    if (!piece.empty() && piece != ".") pieces.push_back(piece);
    at = slash + 1;
  }
  return pieces;
}

std::string_view strip_quotes(std::string_view value) {
  while (!value.empty() && value.front() == '"') value.remove_prefix(1);
  while (!value.empty() && value.back() == '"') value.remove_suffix(1);
  return value;
}

}  // namespace

std::filesystem::path home_folder() {
  std::string home(environment_value("HOME"));
  if (home.empty()) home = password_home();
  if (home.empty() || home.front() != '/') return "/tmp";
  return home;
}

std::filesystem::path xdg_base_dir(const char* variable, const std::filesystem::path& default_relative) {
  const std::string_view value = environment_value(variable);
  if (!value.empty() && value.front() == '/') return std::filesystem::path(std::string(value));
  // default_relative must not start with "/": joining an absolute path would replace the home
  // folder.
  return home_folder() / default_relative;
}

std::filesystem::path desktop_dir_from_user_dirs(std::optional<std::string_view> content,
                                                 const std::filesystem::path& home) {
  const std::filesystem::path fallback = home / "Desktop";
  if (!content || !is_valid_utf8(*content)) return fallback;
  static constexpr std::string_view key = "XDG_DESKTOP_DIR=";
  std::string_view rest = *content;
  std::optional<std::string_view> value;
  // The first line with the key wins. A last line without "\n" is still examined before the loop
  // ends.
  while (!value) {
    const std::size_t end = rest.find('\n');
    // Trimming also takes off the "\r" of a "\r\n" ending.
    const std::string_view line = trim_white_space(rest.substr(0, end));
    if (line.starts_with(key)) value = line.substr(key.size());
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (!value) return fallback;

  const std::string_view v = strip_quotes(trim_white_space(*value));
  std::filesystem::path chosen;
  if (v.starts_with("$HOME")) {
    // The slashes must go first, because home / "/Desktop" would give "/Desktop" and lose the home
    // folder.
    std::string_view remainder = v.substr(5);
    while (!remainder.empty() && remainder.front() == '/') remainder.remove_prefix(1);
    chosen = home / std::string(remainder);
  } else {
    chosen = std::string(v);
  }
  const std::string& p = chosen.native();
  // A desktop equal to the home folder is refused too: "$HOME/" becomes home plus a trailing "/",
  // whose components match those of home, so home/Desktop is returned.
  if (p.empty() || p.front() != '/' || significant_components(p) == significant_components(home.native()))
    return fallback;
  return chosen;
}

InstallLayout build_install_layout() {
  const std::string_view sandbox = environment_value("KESTRANO_SETUP_SANDBOX");
  if (!sandbox.empty()) {
    const std::filesystem::path root(std::string{sandbox});
    InstallLayout layout;
    layout.install_dir = root / "opt" / "kestrano";
    layout.cache_dir = root / "cache" / "Kestrano" / "Setup";
    layout.applications_dir = root / "share" / "applications";
    layout.icon_theme_dir = root / "share" / "icons" / "hicolor";
    layout.desktop_dir = root / "Desktop";
    layout.sandbox = true;
    return layout;
  }

  InstallLayout layout;
  const std::filesystem::path data = xdg_base_dir("XDG_DATA_HOME", ".local/share");
  layout.install_dir = home_folder() / ".local" / "opt" / "kestrano";
  layout.cache_dir = xdg_base_dir("XDG_CACHE_HOME", ".cache") / "Kestrano" / "Setup";
  layout.applications_dir = data / "applications";
  layout.icon_theme_dir = data / "icons" / "hicolor";

  // A few hundred bytes in practice; anything past a mebibyte is not the file the desktop wrote.
  constexpr std::size_t user_dirs_limit = 1 << 20;
  const auto content =
      read_whole_file(xdg_base_dir("XDG_CONFIG_HOME", ".config") / "user-dirs.dirs", user_dirs_limit);
  layout.desktop_dir = desktop_dir_from_user_dirs(
      content ? std::optional<std::string_view>(*content) : std::nullopt, home_folder());
  layout.sandbox = false;
  return layout;
}

}  // namespace kestrano
