/*
 * Picks the interface language from environment values and scans the arguments for the uninstall
 * switch, keeping no state. Locale names and the override pass through one UTF-8 filter, so a
 * malformed value counts as unset and the search moves on to the next source. The override is
 * applied last, and only on an exact match.
 */
#include "setup/entry.hpp"

#include <cstdlib>

#include "setup/linux/unicode_text.hpp"

namespace kestrano {
namespace {

// The variable's value when it is set and valid UTF-8.
std::optional<std::string_view> utf8_value(const EnvLookup& env, const char* name) {
  std::optional<std::string_view> value = env(name);
  if (!value || !is_valid_utf8(*value)) {
    return std::nullopt;
  }
  return value;
}

// Leading colons are skipped, so ":ru:en" gives "ru", while "::" runs out and gives nothing.
std::optional<std::string_view> first_language_piece(std::string_view value) {
  while (!value.empty()) {
    const std::size_t colon = value.find(':');
    const std::string_view piece = value.substr(0, colon);
    if (!piece.empty()) {
      return piece;
    }
    if (colon == std::string_view::npos) {
      break;
    }
    value.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::optional<std::string_view> locale_candidate(const EnvLookup& env) {
  if (std::optional<std::string_view> language = utf8_value(env, "LANGUAGE")) {
    // Only the first piece counts: "de:ru" gives "de" and therefore English.
    if (std::optional<std::string_view> piece = first_language_piece(*language)) {
      return piece;
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::optional<std::string_view> value = utf8_value(env, name);
    if (value && !value->empty()) {
      return value;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) {
    return std::nullopt;
  }
  // The view points into the process environment and holds only until that variable is changed.
  return std::string_view(value);
}

std::string_view choose_language(const EnvLookup& env) {
  std::string_view language = "en";
  if (std::optional<std::string_view> candidate = locale_candidate(env)) {
    if (candidate->starts_with("ru")) {
      language = "ru";
    }
  }
  if (std::optional<std::string_view> forced = utf8_value(env, "KESTRANO_SETUP_LANG")) {
    if (*forced == "ru" || *forced == "en") {
      // Returning literals keeps the result independent of the environment's storage.
      language = *forced == "ru" ? "ru" : "en";
    }
  }
  return language;
}

SetupMode choose_mode(std::span<const char* const> args) {
  for (const char* arg : args) {
    if (arg != nullptr && std::string_view(arg) == "--uninstall") {
      return SetupMode::Uninstall;
    }
  }
  return SetupMode::Install;
}

}  // namespace kestrano
