#pragma once
// The two choices that hold for the whole run and are made before anything else: the language of
// the interface and the job of this run. Both are pure functions of what the process was given, so
// `main` only gathers the environment and the arguments and hands them over.
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "setup/ui/app/app.hpp"

namespace kestrano {

// Looks up one environment variable: its bytes, or none when it is not set.
using EnvLookup = std::function<std::optional<std::string_view>(const char* name)>;

// The process's own environment.
[[nodiscard]] std::optional<std::string_view> process_env(const char* name);

// "en" or "ru". The first of LANGUAGE (its first non-empty ":"-piece), LC_ALL, LC_MESSAGES and
// LANG (the whole non-empty value) that is set, valid UTF-8 and yields a candidate decides: "ru"
// when the candidate begins with the bytes "ru", else "en"; "en" when none yields one. An exact
// "ru" or "en" in KESTRANO_SETUP_LANG overrides that; any other value of it is ignored.
[[nodiscard]] std::string_view choose_language(const EnvLookup& env);

// Uninstall when any element of the argument vector, the program's own name included, is exactly
// "--uninstall"; Install otherwise. Every other argument is ignored.
[[nodiscard]] SetupMode choose_mode(std::span<const char* const> args);

}  // namespace kestrano
