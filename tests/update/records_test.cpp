#include "update/records.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/peers.hpp"

namespace kestrano {
namespace {

// A release object in declared key order; `replace` swaps the raw JSON of one member ("" drops
// it), `extra` is appended before the closing brace.
std::string release_json(std::vector<std::pair<std::string, std::string>> replace = {},
                         std::string extra = "") {
  std::vector<std::pair<std::string, std::string>> members = {
      {"id", R"("kestrano-1.4.2-linux-x86_64")"},
      {"version", R"("1.4.2")"},
      {"build", "1402"},
      {"platform", R"("linux")"},
      {"arch", R"("x86_64")"},
      {"channel", R"("stable")"},
      {"notes", R"("Fixes.\nMore fixes.")"},
      {"published_at", R"("2026-12-01T10:00:00Z")"},
      {"size", "123456"},
      {"sha256", R"("aa")"},
      {"signature", R"("c2ln")"},
      {"url", R"("/packages/k.zip")"},
      {"install", R"("start")"},
  };
  for (const auto& [key, value] : replace) {
    for (auto& member : members) {
      if (member.first == key) member.second = value;
    }
  }
  std::string out = "{";
  for (const auto& [key, value] : members) {
    if (value.empty()) continue;
    if (out.size() > 1) out += ",";
    out += "\"" + key + "\":" + value;
  }
  return out + extra + "}";
}

Release full_release() {
  Release release;
  release.id = "kestrano-1.4.2-linux-x86_64";
  release.version = "1.4.2";
  release.build = 1402;
  release.platform = "linux";
  release.arch = "x86_64";
  release.channel = "stable";
  release.notes = "Fixes.\nMore fixes.";
  release.published_at = "2026-12-01T10:00:00Z";
  release.size = 123456;
  release.sha256 = "aa";
  release.signature = "c2ln";
  release.url = "/packages/k.zip";
  release.install = InstallMode::Start;
  return release;
}

// What a release looks like when the four optional members are absent: empty notes, no date, no
// url and InstallMode::Other.
Release minimal_release() {
  Release release = full_release();
  release.notes = "";
  release.published_at.reset();
  release.url.reset();
  release.install = InstallMode::Other;
  return release;
}

std::string message_of(std::string_view body) {
  auto latest = read_latest(body);
  // A body that was read without error gives a marker that matches none of the expected messages,
  // so an unexpected success shows up as a failed comparison.
  if (latest) return "(read)";
  return latest.error();
}

// The message without its position.
std::string bare_message_of(std::string_view body) {
  std::string message = message_of(body);
  // Cuts at the last " at line ". When there is none, rfind gives npos and the whole message is
  // kept, so "(read)" comes through unchanged.
  return message.substr(0, message.rfind(" at line "));
}

TEST(ReadLatest, ReadsBothFormsAndDefaults) {
  const std::string minimal =
      release_json({{"notes", ""}, {"published_at", ""}, {"url", ""}, {"install", ""}});
  const std::string array13 =
      R"(["kestrano-1.4.2-linux-x86_64","1.4.2",1402,"linux","x86_64","stable","Fixes.\nMore fixes.",)"
      R"("2026-12-01T10:00:00Z",123456,"aa","c2ln","/packages/k.zip","start"])";
  const std::string array11 =
      R"(["kestrano-1.4.2-linux-x86_64","1.4.2",1402,"linux","x86_64","stable","",null,123456,"aa","c2ln"])";
  Latest with_required;
  with_required.release = full_release();
  with_required.check_after = 3600;
  with_required.required = Required{.after = 18446744073709551615u, .calls = true, .download = true};

  const struct {
    std::string body;
    Latest expected;
  } cases[] = {
      {"{}", {}},
      {" \t\r\n{ } \n", {}},
      {R"({"release":null})", {}},
      {"[null]", {}},
      {"[null,null,null]", {}},
      {R"({"Release":)" + release_json() + "}", {}},
      {R"({"release":)" + release_json() + "}", {full_release(), {}, {}}},
      {R"({"release":)" + minimal + "}", {minimal_release(), {}, {}}},
      {"[" + array13 + "]", {full_release(), {}, {}}},
      {"[" + array11 + "]", {minimal_release(), {}, {}}},
      {R"({"check_after":null,"required":null})", {}},
      {R"({"required":{}})", {{}, {}, Required{}}},
      {R"({"required":[]})", {{}, {}, Required{}}},
      {R"({"required":[7,"wait"]})", {{}, {}, Required{.after = 7, .calls = true, .download = false}}},
      {R"({"required":{"calls":"Wait","download":"waiting"}})", {{}, {}, Required{}}},
      {R"({"required":{"calls":"waiting","download":"Ready"}})", {{}, {}, Required{}}},
      {R"({"check_after":3600,"release":)" + release_json() +
           R"(,"required":{"download":"ready","after":18446744073709551615,"calls":"wait"}})",
       with_required},
      {"[" + release_json() + R"(,3600,[18446744073709551615,"wait","ready"]])", with_required},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto latest = read_latest(c.body);
    ASSERT_TRUE(latest.has_value()) << latest.error();
    EXPECT_EQ(*latest, c.expected);
  }
}

TEST(ReadLatest, SkipsUnknownMembersWithTheirValues) {
  // The string "}" inside the skipped object checks that skipping follows JSON structure and does
  // not just count braces. Unknown members are placed before, inside and after the release.
  const std::string body = R"({"server":{"a":[1,2.5e3,{"b":null}],"c":"}"},"release":)" +
                           release_json({}, R"(,"extra":[true,false,-0.5,"\u0041"])") + R"(,"z":[]})";
  const auto latest = read_latest(body);
  ASSERT_TRUE(latest.has_value()) << latest.error();
  EXPECT_EQ(latest->release, full_release());
}

TEST(ReadLatest, InstallModeAndTextConversions) {
  const struct {
    std::string text;
    InstallMode mode;
  } cases[] = {
      {"button", InstallMode::Button}, {"start", InstallMode::Start},  {"Button", InstallMode::Other},
      {"START", InstallMode::Other},   {" start", InstallMode::Other}, {"", InstallMode::Other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(install_mode_from_text(c.text), c.mode);
    const auto latest =
        read_latest(R"({"release":)" + release_json({{"install", "\"" + c.text + "\""}}) + "}");
    ASSERT_TRUE(latest.has_value()) << latest.error();
    EXPECT_EQ(latest->release->install, c.mode);
  }
  EXPECT_TRUE(calls_from_text("wait"));
  EXPECT_FALSE(calls_from_text("wait "));
  EXPECT_TRUE(download_from_text("ready"));
  EXPECT_FALSE(download_from_text("READY"));
}

TEST(ReadLatest, DecodesStringEscapesAndKeepsUtf8) {
  const auto latest =
      read_latest(R"({"release":)" +
                  release_json({{"notes", R"("tab\tq\"s\\l\/\b\f\r\u00e9\u0416\ud83d\ude00 Привет")"},
                                {"chan\u006eel", ""}},
                               R"(,"chan\u006eel":"beta")") +
                  "}");
  ASSERT_TRUE(latest.has_value()) << latest.error();
  EXPECT_EQ(latest->release->notes, "tab\tq\"s\\l/\b\f\r\xC3\xA9\xD0\x96\xF0\x9F\x98\x80 Привет");
  EXPECT_EQ(latest->release->channel, "beta");
}

TEST(ReadLatest, RecordErrorsNameTheField) {
  const struct {
    std::string body;
    std::string message;
  } cases[] = {
      {"[]", "invalid length 0, expected struct Latest with 3 elements"},
      {"[null,null,null,null,5]", "invalid length 5, expected struct Latest with 3 elements"},
      {R"({"release":)" + release_json({{"size", ""}}) + "}", "missing field `size`"},
      {R"({"release":)" + release_json({{"size", ""}, {"id", ""}}) + "}", "missing field `id`"},
      {R"({"release":)" + release_json({{"signature", ""}}) + "}", "missing field `signature`"},
      {R"({"release":)" + release_json({}, R"(,"channel":"stable")") + "}", "duplicate field `channel`"},
      {R"({"release":null,"release":null})", "duplicate field `release`"},
      {R"({"required":{"after":1,"after":1}})", "duplicate field `after`"},
      {R"([["a","1",1,"linux","x86_64","stable"]])",
       "invalid length 6, expected struct Release with 13 elements"},
      {R"([["a","1",1,"linux","x86_64","stable","",null,1,"aa"]])",
       "invalid length 10, expected struct Release with 13 elements"},
      {R"([["a","1",1,"linux","x86_64","stable","",null,1,"aa","s",null,"start",1]])",
       "invalid length 14, expected struct Release with 13 elements"},
      {R"({"required":[1,"wait","ready",null]})",
       "invalid length 4, expected struct Required with 3 elements"},
      {"null", "invalid type: null, expected struct Latest"},
      {"5", "invalid type: integer `5`, expected struct Latest"},
      {R"("x")", "invalid type: string \"x\", expected struct Latest"},
      {R"({"release":5})", "invalid type: integer `5`, expected struct Release"},
      {R"({"release":"r"})", "invalid type: string \"r\", expected struct Release"},
      {R"([true])", "invalid type: boolean `true`, expected struct Release"},
      {R"({"required":false})", "invalid type: boolean `false`, expected struct Required"},
      {R"({"required":1.5})", "invalid type: floating point `1.5`, expected struct Required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(bare_message_of(c.body), c.message);
  }
}

TEST(ReadLatest, FieldTypesAreEnforced) {
  const struct {
    std::string key;
    std::string value;
    std::string message;
  } cases[] = {
      {"size", "-1", "invalid value: integer `-1`, expected u64"},
      {"size", "-0", "invalid value: integer `-0`, expected u64"},
      {"size", "1.5", "invalid type: floating point `1.5`, expected u64"},
      {"size", "1e2", "invalid type: floating point `1e2`, expected u64"},
      {"size", "10.0", "invalid type: floating point `10.0`, expected u64"},
      {"size", R"("10")", "invalid type: string \"10\", expected u64"},
      {"size", "18446744073709551616", "number out of range"},
      {"build", "99999999999999999999999", "number out of range"},
      {"build", "null", "invalid type: null, expected u64"},
      {"build", "true", "invalid type: boolean `true`, expected u64"},
      {"version", "null", "invalid type: null, expected a string"},
      {"id", "7", "invalid type: integer `7`, expected a string"},
      {"notes", "[]", "invalid type: sequence, expected a string"},
      {"published_at", "{}", "invalid type: map, expected a string"},
      {"install", "2", "invalid type: integer `2`, expected a string"},
      {"url", "false", "invalid type: boolean `false`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " = " + c.value);
    EXPECT_EQ(bare_message_of(R"({"release":)" + release_json({{c.key, c.value}}) + "}"), c.message);
  }
  EXPECT_EQ(bare_message_of(R"({"check_after":-1})"), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(bare_message_of(R"({"required":{"calls":true}})"),
            "invalid type: boolean `true`, expected a string");

  const auto largest = read_latest(R"({"release":)" + release_json({{"size", "18446744073709551615"}}) + "}");
  ASSERT_TRUE(largest.has_value()) << largest.error();
  EXPECT_EQ(largest->release->size, 18446744073709551615u);
}

TEST(ReadLatest, SyntaxErrors) {
  const struct {
    std::string body;
    std::string message;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   \n ", "EOF while parsing a value at line 2 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}{}", "trailing characters at line 1 column 3"},
      {"[null]]", "trailing characters at line 1 column 7"},
      {"{\n  \"release\": 5\n}", "invalid type: integer `5`, expected struct Release at line 2 column 14"},
      {R"({"release":{"id":"a","id":"b"}})", "duplicate field `id` at line 1 column 25"},
      {"{\"release\":\n" + release_json({{"size", ""}}) + "\n}",
       "missing field `size` at line 2 column " + std::to_string(release_json({{"size", ""}}).size())},
      {R"({"x":[1,}})", "expected value at line 1 column 9"},
      {R"({"x":[1,]})", "trailing comma at line 1 column 9"},
      {R"({"x":1,})", "trailing comma at line 1 column 8"},
      {R"({"x" 1})", "expected `:` at line 1 column 6"},
      {R"({1:1})", "key must be a string at line 1 column 2"},
      {R"({"x":01})", "expected `,` or `}` at line 1 column 7"},
      {R"({"x":"a\qb"})", "invalid escape at line 1 column 9"},
      {"{\"x\":\"a\x01\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
      {"{\"x\":\"\xC3\x28\"}", "invalid UTF-8 in string at line 1 column 7"},
      {"{\"x\":\"\xED\xA0\x80\"}", "invalid UTF-8 in string at line 1 column 7"},
      {R"({"x":"\ud800"})", "lone leading surrogate in hex escape at line 1 column 12"},
      {R"({"x":"\udc00"})", "lone trailing surrogate in hex escape at line 1 column 12"},
      {R"({"x":"abc)", "EOF while parsing a string at line 1 column 9"},
      {R"({"x":tru})", "expected value at line 1 column 9"},
      {R"({"x":-})", "invalid number at line 1 column 7"},
      {R"({"x":1.})", "invalid number at line 1 column 8"},
      {R"({"x":1e})", "invalid number at line 1 column 8"},
      {R"({"x":)" + std::string(200, '[') + std::string(200, ']') + "}",
       "recursion limit exceeded at line 1 column 133"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(message_of(c.body), c.message);
  }
}

std::filesystem::path json_suite() { return test::peers_dir() / "jsontestsuite" / "test_parsing"; }

// Every malformed document of the public JSON parsing suite is refused; every well-formed one
// that is neither object nor array is refused as a type error naming the record; the documents
// whose treatment is left open give a value or an error, never a crash.
TEST(ReadLatest, PublicJsonParsingSuite) {
  ASSERT_TRUE(std::filesystem::is_directory(json_suite())) << json_suite();
  int refused = 0;
  int typed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(json_suite())) {
    const std::string name = entry.path().filename().string();
    const std::string body = test::file_text(entry.path());
    SCOPED_TRACE(name);
    const auto latest = read_latest(body);
    if (name.starts_with("n_")) {
      EXPECT_FALSE(latest.has_value());
      ++refused;
    } else if (name.starts_with("y_")) {
      const auto start = body.find_first_not_of(" \t\r\n");
      if (start != std::string::npos && (body[start] == '{' || body[start] == '[')) continue;
      ASSERT_FALSE(latest.has_value());
      EXPECT_TRUE(latest.error().starts_with("invalid type: ")) << latest.error();
      EXPECT_NE(latest.error().find(", expected struct Latest at line "), std::string::npos)
          << latest.error();
      ++typed;
    }
  }
  EXPECT_EQ(refused, 188);
  EXPECT_GT(typed, 0);
}

}  // namespace
}  // namespace kestrano
