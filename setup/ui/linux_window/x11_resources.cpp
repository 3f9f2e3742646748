/*
 * Scans the resource text line by line, lets a later Xft.dpi line replace an earlier one, and
 * parses only the survivor. A malformed last line therefore gives 1 even when an earlier one was
 * valid. The views point into the caller's text; nothing is copied.
 */
#include "setup/ui/linux_window/x11_resources.hpp"

#include <charconv>
#include <cmath>
#include <optional>

namespace kestrano {
namespace {

constexpr double kBaseDpi = 96.0;

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// The line's value when it sets Xft.dpi; none otherwise.
std::optional<std::string_view> dpi_value(std::string_view line) {
  const std::string_view content = trimmed(line);
  if (content.empty() || content.front() == '!') return std::nullopt;
  const auto colon = content.find(':');
  if (colon == std::string_view::npos || trimmed(content.substr(0, colon)) != "Xft.dpi") return std::nullopt;
  return trimmed(content.substr(colon + 1));
}

}  // namespace

double x11_scale_from_resources(std::string_view resources) {
  std::optional<std::string_view> value;
  while (!resources.empty()) {
    const auto end = resources.find('\n');
    if (std::optional<std::string_view> found = dpi_value(resources.substr(0, end))) value = found;
    // Without a final newline end is npos: the whole rest was taken as a line, and the empty view
    // ends the loop.
    resources = end == std::string_view::npos ? std::string_view() : resources.substr(end + 1);
  }
  if (!value) return 1.0;
  double dpi = 0.0;
  const char* last = value->data() + value->size();
  const auto [stop, error] = std::from_chars(value->data(), last, dpi);
  // from_chars stops at the first character it cannot use, so "96dpi" leaves stop short of last
  // and gives 1.
  if (error != std::errc() || stop != last || !std::isfinite(dpi) || dpi <= 0.0) return 1.0;
  return dpi / kBaseDpi;
}

}  // namespace kestrano
