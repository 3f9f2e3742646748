#include "setup/ui/app/texts.hpp"

#include <atomic>
#include <nlohmann/json.hpp>

#include "update/embedded.hpp"

KESTRANO_EMBEDDED(embedded_texts_en, kestrano_texts_en)
KESTRANO_EMBEDDED(embedded_texts_ru, kestrano_texts_ru)

namespace kestrano {
namespace {

enum : std::uint8_t { kUnset = 0, kEnglish = 1, kRussian = 2 };

std::atomic<std::uint8_t> g_language{kUnset};

}  // namespace

bool set_current_language(std::string_view code) {
  std::uint8_t wanted = kUnset;
  if (code == "en") wanted = kEnglish;
  if (code == "ru") wanted = kRussian;
  if (wanted == kUnset) return false;
  std::uint8_t expected = kUnset;
  // Swaps only while the value is still kUnset, so of two racing calls one wins and the other
  // returns false, even for the same code.
  return g_language.compare_exchange_strong(expected, wanted);
}

std::string_view current_language() { return g_language.load() == kRussian ? "ru" : "en"; }

TextTable parse_text_table(std::string_view json) {
  // Parsing without exceptions: a malformed table is a value (discarded), not a throw.
  const nlohmann::json doc = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return {};
  TextTable table;
  for (const auto& [key, value] : doc.items()) {
    if (!value.is_string()) return {};
    table.insert_or_assign(key, value.get<std::string>());
  }
  return table;
}

std::string_view TextTables::find(std::string_view language, std::string_view key) const {
  if (language == "ru") {
    // The transparent std::less<> lets a string_view be searched for without building a
    // std::string.
    if (auto it = ru_.find(key); it != ru_.end()) return it->second;
  }
  if (auto it = en_.find(key); it != en_.end()) return it->second;
  return {};
}

const TextTables& text_tables() {
  // Deliberately never destroyed: views handed out by tr() must outlive every static destructor.
  static const TextTables* const tables =
      new TextTables(parse_text_table(embedded_texts_en()), parse_text_table(embedded_texts_ru()));
  return *tables;
}

std::string_view tr(std::string_view key) { return text_tables().find(current_language(), key); }

std::string fill_placeholders(std::string text, std::span<const TextArg> args) {
  std::string pattern;
  std::string out;
  for (const TextArg& arg : args) {
    // Piece by piece: GCC 12 at -O3 takes assign("{") for an overlapping copy (a false -Wrestrict).
    pattern.clear();
    pattern.push_back('{');
    pattern.append(arg.name);
    pattern.push_back('}');
    std::size_t at = text.find(pattern);
    if (at == std::string::npos) continue;
    out.clear();
    std::size_t from = 0;
    while (at != std::string::npos) {
      out.append(text, from, at - from).append(arg.value);
      from = at + pattern.size();
      at = text.find(pattern, from);
    }
    out.append(text, from, std::string::npos);
    text.swap(out);
  }
  return text;
}

std::string tr_args(std::string_view key, std::span<const TextArg> args) {
  return fill_placeholders(std::string(tr(key)), args);
}

std::string size_mb(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  // Rounds up without adding before the division, which could overflow: 1048577 bytes give 1 + 1 =
  // 2, and 0 stays 0.
  const std::uint64_t n = bytes / kMiB + ((bytes % kMiB) != 0 ? 1 : 0);
  const std::string number = std::to_string(n);
  // TextArg only views its value, so `number` must outlive the call.
  const TextArg args[] = {{"n", number}};
  return tr_args("size.mb", args);
}

}  // namespace kestrano
