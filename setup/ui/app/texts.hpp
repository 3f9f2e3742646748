#pragma once
// The interface's texts: two built-in tables ("en", "ru") of dotted keys to texts, looked up in
// the language that the program chose once at start.
//
// Thread: lookups are made on the main thread; the tables are built once on the first lookup,
// safely even if two threads arrive together, and only read afterwards.
#include <cstdint>
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace kestrano {

// Sets the process-wide language to "en" or "ru". Only the first successful call has an effect:
// returns false, changing nothing, when the language is already set or `code` is neither code.
bool set_current_language(std::string_view code);

// The language in use: "en" or "ru"; "en" while none has been set.
std::string_view current_language();

// One table: key to text.
using TextTable = std::map<std::string, std::string, std::less<>>;

// Reads one table: a flat JSON object whose members are all strings. Anything else (bad JSON,
// another top-level value, a member that is not a string) gives an empty table, so every lookup
// in that language falls back to English.
TextTable parse_text_table(std::string_view json);

// Both languages' tables.
class TextTables {
 public:
  TextTables(TextTable en, TextTable ru) : en_(std::move(en)), ru_(std::move(ru)) {}

  // The text of `key` in `language`, else its English text, else "". The view points into the
  // tables and lives as long as they do. A language other than "ru" reads English.
  std::string_view find(std::string_view language, std::string_view key) const;

 private:
  TextTable en_;
  TextTable ru_;
};

// The built-in tables, built on first use and kept until the process ends.
const TextTables& text_tables();

// The text of `key` in the current language (falling back to English, then ""). No copy: the
// view stays valid for the whole run.
std::string_view tr(std::string_view key);

// A named value for a "{name}" placeholder.
struct TextArg {
  std::string_view name;
  std::string_view value;
};

// Replaces, pair by pair in the order given, every "{name}" in `text` by the value, left to
// right without overlaps. What a value brings in is not rescanned by its own pair, but the pairs
// after it do scan it. Placeholders without a pair stay as they are, braces included.
std::string fill_placeholders(std::string text, std::span<const TextArg> args);
inline std::string fill_placeholders(std::string text, std::initializer_list<TextArg> args) {
  return fill_placeholders(std::move(text), std::span<const TextArg>(args.begin(), args.size()));
}

// `tr` of `key` with its placeholders filled.
std::string tr_args(std::string_view key, std::span<const TextArg> args);
inline std::string tr_args(std::string_view key, std::initializer_list<TextArg> args) {
  return tr_args(key, std::span<const TextArg>(args.begin(), args.size()));
}

// A byte count as whole MiB, any remainder counting as one more: "size.mb" with n filled in
// ("2 MB"; in Russian a no-break space keeps the number and "МБ" together).
std::string size_mb(std::uint64_t bytes);

}  // namespace kestrano
