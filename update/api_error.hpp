#pragma once
// How an exchange with the update server failed, and how that reaches the user as a JobError.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "update/job.hpp"

namespace kestrano {

enum class ApiErrorKind : std::uint8_t { Network, RetryLater, NotFound, Http };

// Network: `text` is the transport error. RetryLater: `delay` in whole seconds, if the server gave
// one. Http: `status` and the refusal's `code` (in `text`); status 0 marks a failure found by the
// client itself, with its message in `text`.
struct ApiError {
  ApiErrorKind kind = ApiErrorKind::Network;
  std::string text;
  std::optional<std::uint64_t> delay;
  std::uint16_t status = 0;

  static ApiError network(std::string text) { return {ApiErrorKind::Network, std::move(text), {}, 0}; }
  static ApiError retry_later(std::optional<std::uint64_t> delay) {
    return {ApiErrorKind::RetryLater, {}, delay, 0};
  }
  static ApiError not_found() { return {ApiErrorKind::NotFound, {}, {}, 0}; }
  static ApiError http(std::uint16_t status, std::string code) {
    return {ApiErrorKind::Http, std::move(code), {}, status};
  }

  bool operator==(const ApiError&) const = default;
};

// Response headers in the order they arrived; names compared without regard to case.
using Headers = std::vector<std::pair<std::string, std::string>>;

// A transport failure (building or sending a request, receiving an answer or its body), given as
// the HTTPS client's display text of it: always Network.
[[nodiscard]] ApiError api_error_from_http(std::string transport_error);

// An answer whose status is not a success: 429 and 503 RetryLater with `delay`, 404 NotFound,
// any other status Http with `code`.
[[nodiscard]] ApiError api_error_from_response(std::uint16_t status, std::string_view code,
                                               std::optional<std::uint64_t> delay);

// Whole seconds of the first "retry-after" header, when it is a plain unsigned decimal number.
[[nodiscard]] std::optional<std::uint64_t> retry_after_delay(const Headers& headers);

// The first byte position of the first "content-range" header ("bytes START-END/TOTAL").
[[nodiscard]] std::optional<std::uint64_t> content_range_start(const Headers& headers);

// The text member "code" of a refusal's body when the body is one JSON object; "" otherwise.
[[nodiscard]] std::string error_body_code(std::string_view body);

// What the user sees: Network and RetryLater are Offline; NotFound and Http are Rejected.
[[nodiscard]] JobError job_error_from_api(ApiError error);

}  // namespace kestrano
