/*
 * Turns what came back from the server into the program's own errors. Header lookups and a strict
 * number parser yield the retry delay and the start of a content range, and a JSON reader takes
 * the error code from a body. api_error_from_response sorts status, code and delay into an
 * ApiError, which job_error_from_api then reduces to offline or rejected with a text. Malformed
 * headers and bodies count as absent and are not errors themselves.
 */
#include "update/api_error.hpp"

#include <algorithm>

#include "update/json_reader.hpp"

namespace kestrano {
namespace {

// Folds ASCII letters only, independent of the locale. The sizes are compared first because
// std::equal would otherwise read past a shorter b.
bool same_name(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// With repeated headers the first one counts. The result is a view, so the headers must outlive
// it.
std::optional<std::string_view> first_header(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

// Header values are taken only when every byte is visible ASCII or a tab.
bool visible_ascii(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= 32 && c <= 126); });
}

std::string_view trim(std::string_view value) {
  const auto space = [](char c) { return c == ' ' || c == '\t'; };
  while (!value.empty() && space(value.front())) value.remove_prefix(1);
  while (!value.empty() && space(value.back())) value.remove_suffix(1);
  return value;
}

// A trimmed value as an unsigned 64-bit decimal with an optional "+"; a sign alone, any other
// byte, or a value beyond 64 bits gives none.
std::optional<std::uint64_t> unsigned_decimal(std::string_view value) {
  if (value.empty() || value == "+" || value == "-") return std::nullopt;
  if (value.front() == '+') value.remove_prefix(1);
  std::uint64_t number = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so nothing wraps. After 1844674407370955161 a digit 5 still fits
    // and gives UINT64_MAX, while a 6 gives none.
    if (number > (UINT64_MAX - digit) / 10) return std::nullopt;
    number = number * 10 + digit;
  }
  return number;
}

}  // namespace

ApiError api_error_from_http(std::string transport_error) {
  return ApiError::network(std::move(transport_error));
}

ApiError api_error_from_response(std::uint16_t status, std::string_view code,
                                 std::optional<std::uint64_t> delay) {
  // The delay matters for these two statuses only, and the code is dropped for them and for 404.
  if (status == 429 || status == 503) return ApiError::retry_later(delay);
  if (status == 404) return ApiError::not_found();
  return ApiError::http(status, std::string(code));
}

std::optional<std::uint64_t> retry_after_delay(const Headers& headers) {
  const auto value = first_header(headers, "retry-after");
  if (!value || !visible_ascii(*value)) return std::nullopt;
  // "120" gives 120; the date form of the header holds other characters and gives none.
  return unsigned_decimal(trim(*value));
}

std::optional<std::uint64_t> content_range_start(const Headers& headers) {
  auto value = first_header(headers, "content-range");
  if (!value || !visible_ascii(*value)) return std::nullopt;
  constexpr std::string_view unit = "bytes ";
  if (!value->starts_with(unit)) return std::nullopt;
  std::string_view rest = value->substr(unit.size());
  rest = rest.substr(0, rest.find('-'));
  return unsigned_decimal(trim(rest));
}

// Gives the top-level "code" string, or an empty string if the body is not one complete JSON
// object.
std::string error_body_code(std::string_view body) {
  JsonReader reader(body);
  if (reader.peek() != '{' || !reader.open()) return {};
  std::string code;
  bool first = true;
  for (;;) {
    auto key = reader.next_key(first);
    if (!key) return {};
    if (!*key) break;
    if (!reader.colon()) return {};
    if (**key == "code" && reader.peek() == '"') {
      auto text = reader.read_string();
      if (!text) return {};
      code = std::move(*text);
    } else {
      // The last "code" wins: {"code":"a","code":1} ends up empty.
      if (**key == "code") code.clear();
      if (!reader.skip_value()) return {};
    }
  }
  // Text after the closing brace discards a code already found.
  if (!reader.finish()) return {};
  return code;
}

JobError job_error_from_api(ApiError error) {
  switch (error.kind) {
    case ApiErrorKind::Network:
    case ApiErrorKind::RetryLater:
      // The delay of RetryLater is not passed on.
      return JobError::offline();
    case ApiErrorKind::NotFound:
      return JobError::rejected("пакета нет на сервере");
    case ApiErrorKind::Http:
      break;
  }
  // Status 0 leaves the number out; otherwise 500 with the text "busy" reads "500 busy".
  if (error.status == 0) return JobError::rejected(std::move(error.text));
  return JobError::rejected(std::to_string(error.status) + " " + error.text);
}

}  // namespace kestrano
