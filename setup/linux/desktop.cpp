#include "setup/linux/desktop.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "setup/linux/commands.hpp"
#include "setup/linux/files.hpp"
#include "update/embedded.hpp"

namespace kestrano {
namespace {

KESTRANO_EMBEDDED(embedded_icon, kestrano_icon_png)

constexpr std::string_view kTemplate =
    "[Desktop Entry]\n"
    "Type=Application\n"
    "Name=Kestrano\n"
    "Comment=Мессенджер Kestrano\n"
    "Exec=kestrano %u\n"
    "Icon=kestrano\n"
    "Terminal=false\n"
    "Categories=Network;InstantMessaging;\n"
    "# Ссылки вида kestrano://open/… с сайта Kestrano открываются этим приложением.\n"
    "MimeType=x-scheme-handler/kestrano;\n";

// Names both the menu entry and the shortcut. set_default_url_handler passes the same name to
// xdg-mime, so the two have to change together.
constexpr std::string_view kEntryName = "kestrano.desktop";

// The bytes of `bytes` as UTF-8, each maximal ill-formed subsequence replaced by one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
    // Lead bytes outside these three ranges (stray continuation bytes, C0, C1, F5 and above) keep
    // length 0 and are replaced one by one.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      // The narrowed ranges shut out overlong forms (E0, F0), surrogates (ED) and values above
      // U+10FFFF (F4).
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    std::size_t taken = 1;
    while (length != 0 && taken < length && i + taken < bytes.size()) {
      const auto next = static_cast<unsigned char>(bytes[i + taken]);
      const bool fits = taken == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
      // The byte that does not fit is not consumed. E2 82 41 therefore becomes one U+FFFD followed
      // by "A", because 41 is read again as a new lead.
      if (!fits) break;
      ++taken;
    }
    if (length != 0 && taken == length) {
      out.append(bytes.substr(i, length));
    } else {
      out.append(kReplacement);
    }
    i += taken;
  }
  return out;
}

// One such character anywhere makes quote_exec_argument put the whole path in quotes. "%" is not
// among them, as it is doubled with or without quotes.
bool is_reserved(char c) {
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  return kReserved.find(c) != std::string_view::npos;
}

bool is_white_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trim_leading_white_space(std::string_view text) {
  while (!text.empty() && is_white_space(text.front())) text.remove_prefix(1);
  return text;
}

// Folders that already exist are no error.
Result<void, IoError> create_folders(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return unexpected(IoError::os(error.value()));
  return {};
}

// Follows links, so a desktop folder that is a link to a folder counts; a failed stat counts as no
// folder.
bool is_folder(const std::filesystem::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

std::string_view desktop_entry_template() { return kTemplate; }

std::string_view application_icon_png() { return embedded_icon(); }

// Works byte by byte, which leaves UTF-8 intact because the bytes of a multi-byte character are
// never ASCII.
std::string escape_desktop_value(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// Quoting must come before escape_desktop_value, since a reader undoes them in reverse. The path
// `/a b/5%$x` first becomes `"/a b/5%%\$x"` and then `"/a b/5%%\\$x"`; a single backslash in the
// path ends up as four.
std::string quote_exec_argument(const std::filesystem::path& path) {
  const std::string text = decode_utf8_lossy(path.native());
  bool needs_quotes = false;
  for (char c : text) needs_quotes = needs_quotes || is_reserved(c);
  std::string argument;
  argument.reserve(text.size() + 8);
  if (needs_quotes) argument.push_back('"');
  for (char c : text) {
    if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) argument.push_back('\\');
    if (c == '%') argument.push_back('%');
    argument.push_back(c);
  }
  if (needs_quotes) argument.push_back('"');
  return escape_desktop_value(argument);
}

std::string build_desktop_entry(const std::filesystem::path& executable) {
  std::string entry;
  entry.reserve(kTemplate.size() + 64);
  std::string_view rest = kTemplate;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A last line without a line feed empties `rest` and so ends the loop; it still gets a line
    // feed in the output.
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("Exec=")) {
      entry += "Exec=";
      entry += quote_exec_argument(executable);
      // Skips the template's program name up to the first white space and keeps the rest:
      // "kestrano %u" leaves "%u", so the line becomes "Exec=/opt/app/kestrano %u" for that
      // executable.
      const std::string_view value = trim_leading_white_space(line.substr(5));
      const auto space = std::find_if(value.begin(), value.end(), is_white_space);
      if (space != value.end()) {
        entry += ' ';
        entry += trim_leading_white_space(value.substr(static_cast<std::size_t>(space - value.begin())));
      }
    } else {
      entry += line;
    }
    entry += '\n';
  }
  return entry;
}

// The file name without ".png" has to equal the template's Icon value, which is how the entry
// finds its icon.
std::filesystem::path icon_path(const std::filesystem::path& icon_theme_dir) {
  return icon_theme_dir / "512x512" / "apps" / "kestrano.png";
}

Result<void, IoError> register_desktop_integration(const InstallLayout& layout, DesktopShortcut shortcut) {
  const std::string entry = build_desktop_entry(layout.install_dir / "kestrano");

  if (auto done = create_folders(layout.applications_dir); !done) return unexpected(done.error());
  if (auto done = write_file_atomic(layout.applications_dir / kEntryName, entry, 0644); !done)
    return unexpected(done.error());

  const std::filesystem::path icon = icon_path(layout.icon_theme_dir);
  if (auto done = create_folders(icon.parent_path()); !done) return unexpected(done.error());
  if (auto done = write_file_atomic(icon, application_icon_png(), 0644); !done)
    return unexpected(done.error());
  touch_icon_theme_dir(layout.icon_theme_dir);

  if (shortcut == DesktopShortcut::create) {
    if (layout.sandbox) {
      if (auto done = create_folders(layout.desktop_dir); !done) return unexpected(done.error());
    }
    if (is_folder(layout.desktop_dir)) {
      const std::filesystem::path shortcut = layout.desktop_dir / kEntryName;
      if (auto done = write_file_atomic(shortcut, entry, 0755); !done) return unexpected(done.error());
      if (!layout.sandbox) mark_desktop_file_trusted(shortcut);
    }
  }

  update_desktop_database(layout.applications_dir);
  if (!layout.sandbox) set_default_url_handler();
  return {};
}

}  // namespace kestrano
