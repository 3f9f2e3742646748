/*
 * Chooses the theme and the motion setting from desktop answers, and lower-cases UTF-8 text for
 * the theme-name check. The environment and the desktop are reached through callables passed in,
 * so the choice depends on their answers alone. Lower-casing decodes one code point, maps it and
 * encodes it again until the text is used up.
 */
#include "setup/startup.hpp"

#include <locale.h>
#include <wctype.h>

namespace kestrano {
namespace {

// Decodes one well-formed or broken sequence at `pos`; a broken byte becomes U+FFFD.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
  // Needs pos < text.size(). Every path advances `pos` by at least one byte, so the caller's loop
  // ends.
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t length = 1;
  char32_t cp = lead;
  if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07u;
  } else if (lead >= 0xE0) {
    length = 3;
    cp = lead & 0x0Fu;
  } else if (lead >= 0xC2 && lead < 0xE0) {
    // For the bytes C3 84 the lead gives 3, and the loop below makes (3 << 6) | 4 = U+00C4.
    length = 2;
    cp = lead & 0x1Fu;
  } else if (lead >= 0x80) {
    ++pos;
    return U'\uFFFD';
  }
  if (pos + length > text.size()) {
    ++pos;
    return U'\uFFFD';
  }
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[pos + i]);
    if ((byte & 0xC0u) != 0x80u) {
      // Skips just the lead byte, so the byte that broke the sequence is decoded on its own: C3 41
      // gives U+FFFD, then "A".
      ++pos;
      return U'\uFFFD';
    }
    cp = (cp << 6) | (byte & 0x3Fu);
  }
  pos += length;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The C library's Unicode case tables, whatever locale the process runs in.
locale_t unicode_ctype() {
  // Created on first use and kept for the whole run. It is null when the locale cannot be made;
  // unicode_lower then leaves non-ASCII letters unmapped, apart from U+0130.
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

Theme theme_from_gtk_theme(const SettingQuery& query) {
  const std::optional<std::string> name = query("gtk-theme");
  if (!name) {
    return Theme::Light;
  }
  return unicode_lower(*name).find("-dark") != std::string::npos ? Theme::Dark : Theme::Light;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  std::string out;
  // Only an estimate: U+0130 grows from two bytes to three.
  out.reserve(text.size());
  const locale_t locale = unicode_ctype();
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = next_code_point(text, pos);
    if (cp == U'\u0130') {
      // The one capital whose full lower case is two characters: "i" and a combining dot above.
      append_utf8(out, U'i');
      append_utf8(out, U'\u0307');
      continue;
    }
    if (cp < 0x80) {
      if (cp >= U'A' && cp <= U'Z') {
        cp += U'a' - U'A';
      }
    } else if (locale != static_cast<locale_t>(nullptr)) {
      cp = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), locale));
    }
    append_utf8(out, cp);
  }
  return out;
}

Theme choose_theme(const EnvLookup& env, const SettingQuery& query) {
  if (std::optional<std::string_view> forced = env("KESTRANO_SETUP_THEME")) {
    if (*forced == "dark") {
      return Theme::Dark;
    }
    if (*forced == "light") {
      return Theme::Light;
    }
  }
  const std::optional<std::string> scheme = query("color-scheme");
  if (!scheme) {
    return Theme::Dark;
  }
  // The single quotes are part of the desktop's answer and must be compared too.
  if (*scheme == "'prefer-light'") {
    return Theme::Light;
  }
  if (*scheme == "'default'") {
    return theme_from_gtk_theme(query);
  }
  return Theme::Dark;
}

bool reduce_motion_from(const std::optional<std::string>& enable_animations) {
  return enable_animations && *enable_animations == "false";
}

}  // namespace kestrano
