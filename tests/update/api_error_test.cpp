#include "update/api_error.hpp"

#include <gtest/gtest.h>

namespace kestrano {
namespace {

// The accepted form is an optional single plus sign and decimal digits, with spaces and tabs
// around it ignored. A carriage return is not trimmed, so "12\r" gives nothing. The limit is
// 2^64-1: 18446744073709551615 is read, and one more gives no value rather than a wrapped or
// capped one. The date form of the header also gives no value.
TEST(RetryAfterDelay, ReadsPlainUnsignedSeconds) {
  const struct {
    std::string value;
    std::optional<std::uint64_t> delay;
  } cases[] = {
      {"120", 120},
      {"  120\t ", 120},
      {"+5", 5},
      {"0", 0},
      {"18446744073709551615", 18446744073709551615u},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"++5", std::nullopt},
      {"+ 5", std::nullopt},
      {"1 2", std::nullopt},
      {"Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt},
      {"12\r", std::nullopt},
      {"12\x80", std::nullopt},
  };
  for (const auto& c : cases) {
    // Adds the row's input to a failure message, since every row shares the same expectation line.
    SCOPED_TRACE(c.value);
    EXPECT_EQ(retry_after_delay({{"Retry-After", c.value}}), c.delay);
  }
}

TEST(RetryAfterDelay, TakesTheFirstHeaderWhateverItsCase) {
  EXPECT_EQ(retry_after_delay({}), std::nullopt);
  EXPECT_EQ(retry_after_delay({{"content-type", "text/plain"}}), std::nullopt);
  EXPECT_EQ(retry_after_delay({{"x", "1"}, {"RETRY-after", "7"}, {"retry-after", "9"}}), 7u);
  // The first matching header decides even when it is unreadable: "soon" gives no value, and the 9
  // after it is not tried.
  EXPECT_EQ(retry_after_delay({{"retry-after", "soon"}, {"retry-after", "9"}}), std::nullopt);
}

// The unit must be lowercase "bytes" followed by a space. Spaces around the number and a plus sign
// are accepted, and the range end and total may be missing. "bytes -1999/5000" has nothing before
// the dash, so there is no start, and a start of 2^64 does not fit.
TEST(ContentRangeStart, ReadsTheFirstBytePosition) {
  const struct {
    std::string value;
    std::optional<std::uint64_t> start;
  } cases[] = {
      {"bytes 1000-1999/5000", 1000},
      {"bytes 1000", 1000},
      {"bytes  1000-1999/5000", 1000},
      {"bytes 1000 -1999/5000", 1000},
      {"bytes +1000-1999/5000", 1000},
      {"bytes 0-0/1", 0},
      {"bytes */5000", std::nullopt},
      {"Bytes 1000-1999/5000", std::nullopt},
      {"bytes1000-1999/5000", std::nullopt},
      {"bytes -1999/5000", std::nullopt},
      {"bytes 18446744073709551616-1/2", std::nullopt},
      {"bytes 10\x7f-20/30", std::nullopt},
      {"items 1-2/3", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(content_range_start({{"Content-Range", c.value}}), c.start);
  }
  EXPECT_EQ(content_range_start({}), std::nullopt);
  // Two matching headers resolve as for Retry-After: the first one gives 5, and the lowercase name
  // still matches.
  EXPECT_EQ(content_range_start({{"content-range", "bytes 5-9/10"}, {"content-range", "bytes 1-9/10"}}), 5u);
}

// Only a text code at the top level of a complete JSON object counts; anything else gives an empty
// string, not an error. Among duplicates the last one wins even if it has the wrong type, so
// "first" followed by 2 gives "". Trailing text or a missing brace discards a code that was
// already readable.
TEST(ErrorBodyCode, TakesATextCodeOfAnObjectBody) {
  const struct {
    std::string body;
    std::string code;
  } cases[] = {
      {R"({"code":"maintenance"})", "maintenance"},
      {" \n{\"message\":{\"code\":1},\"code\":\"busy\\u0021\"}\t", "busy!"},
      {R"({"code":"first","code":"second"})", "second"},
      {R"({"code":"first","code":2})", ""},
      {R"({"code":503})", ""},
      {R"({"code":null})", ""},
      {R"({"message":"x"})", ""},
      {R"([{"code":"x"}])", ""},
      {R"("code")", ""},
      {R"({"code":"x"} trailing)", ""},
      {R"({"code":"x")", ""},
      {"<html>Bad gateway</html>", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(error_body_code(c.body), c.code);
  }
}

TEST(ApiErrorFromResponse, SortsRefusalsByStatus) {
  EXPECT_EQ(api_error_from_response(429, "x", 30), ApiError::retry_later(30));
  EXPECT_EQ(api_error_from_response(503, "", std::nullopt), ApiError::retry_later(std::nullopt));
  EXPECT_EQ(api_error_from_response(404, "gone", 5), ApiError::not_found());
  EXPECT_EQ(api_error_from_response(500, "db_down", 5), ApiError::http(500, "db_down"));
  EXPECT_EQ(api_error_from_response(403, "", std::nullopt), ApiError::http(403, ""));
  EXPECT_EQ(api_error_from_http("Couldn't connect to server"),
            ApiError::network("Couldn't connect to server"));
}

// Network trouble and a request to wait both end as offline, and the delay is lost there. An http
// error becomes the status, a space and its text, so an empty text leaves "500 " with the space.
// Status 0 marks a failure without an HTTP status, and its text stands alone.
TEST(JobErrorFromApi, MapsEveryKind) {
  const struct {
    ApiError error;
    JobError job;
  } cases[] = {
      {ApiError::network("SSL connect error"), JobError::offline()},
      {ApiError::network("пакет оборвался"), JobError::offline()},
      {ApiError::retry_later(120), JobError::offline()},
      {ApiError::retry_later(std::nullopt), JobError::offline()},
      {ApiError::not_found(), JobError::rejected("пакета нет на сервере")},
      {ApiError::http(500, "db_down"), JobError::rejected("500 db_down")},
      {ApiError::http(500, ""), JobError::rejected("500 ")},
      {ApiError::http(200, "ответ не разобран: EOF while parsing a value at line 1 column 0"),
       JobError::rejected("200 ответ не разобран: EOF while parsing a value at line 1 column 0")},
      {ApiError::http(0, "No space left on device (os error 28)"),
       JobError::rejected("No space left on device (os error 28)")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(job_error_from_api(c.error), c.job);
  }
}

// The steps a client takes for a refusal, end to end: headers and body to what the user sees.
TEST(JobErrorFromApi, RefusalsReachTheUserAsDesigned) {
  const auto refusal = [](std::uint16_t status, const Headers& headers, std::string_view body) {
    return job_error_from_api(
        api_error_from_response(status, error_body_code(body), retry_after_delay(headers)));
  };
  EXPECT_EQ(refusal(503, {}, ""), JobError::offline());
  EXPECT_EQ(refusal(404, {}, R"({"code":"no_such_package"})"), JobError::rejected("пакета нет на сервере"));
  EXPECT_EQ(refusal(500, {}, R"({"code":"db_down"})"), JobError::rejected("500 db_down"));
  EXPECT_EQ(refusal(500, {}, "Internal Server Error"), JobError::rejected("500 "));
  EXPECT_EQ(refusal(500, {}, ""), JobError::rejected("500 "));
}

}  // namespace
}  // namespace kestrano
