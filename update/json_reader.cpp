/*
 * Parses JSON by moving one cursor, `pos_`, forward over the text; nothing here moves it back, so
 * a reader is of no further use after a failed read. read_string() and read_u64() begin with
 * peek(), which drops white space, while the private token readers expect the cursor on the token
 * already. Callers walk containers themselves with open(), next_key() and colon(), or
 * next_element(), and skip_value() does the same recursively for unwanted data. open() and the
 * closing-bracket branches share `depth_`, which bounds that recursion. Error paths that meet a
 * wrong byte consume it before calling fail(), so the column counts it.
 */
#include "update/json_reader.hpp"

#include <algorithm>

namespace kestrano {
namespace {

// Just the four white-space bytes of the JSON grammar; std::isspace would also accept vertical tab
// and form feed.
bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Picks the shortest form by range: U+00E9 is below 0x800, so it becomes 0xC0 | 3 and 0x80 | 0x29,
// the bytes C3 A9. The caller must rule out surrogates, which the three-byte branch would encode
// as they are; read_string() does so.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The length of the well-formed UTF-8 sequence at the start of `s` (overlong forms, surrogates
// and code points above U+10FFFF refused), or 0.
std::size_t utf8_sequence(std::string_view s) {
  // Read as unsigned, because with a signed char a byte such as 0xE2 would be negative and miss
  // the ranges below. `s` must not be empty: byte(0) is unchecked, while cont() tests its index,
  // so a sequence cut short by the end gives 0.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto cont = [&](std::size_t i) { return i < s.size() && (byte(i) & 0xC0) == 0x80; };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return 1;
  // C0 and C1 are left out because they could only begin overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    // The second byte settles the borderline leads: E0 80..9F would encode less than U+0800, and
    // ED A0..BF the surrogates.
    if (b0 == 0xE0 && byte(1) < 0xA0) return 0;
    if (b0 == 0xED && byte(1) >= 0xA0) return 0;
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    // F0 80..8F would encode less than U+10000, and F4 90..BF more than U+10FFFF.
    if (b0 == 0xF0 && byte(1) < 0x90) return 0;
    if (b0 == 0xF4 && byte(1) >= 0x90) return 0;
    return 4;
  }
  return 0;
}

}  // namespace

std::optional<char> JsonReader::peek() {
  while (pos_ < text_.size() && is_json_space(text_[pos_])) ++pos_;
  if (pos_ == text_.size()) return std::nullopt;
  return text_[pos_];
}

std::string JsonReader::fail(std::string_view message) const {
  const std::string_view consumed = text_.substr(0, pos_);
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(consumed.begin(), consumed.end(), '\n'));
  const std::size_t last_feed = consumed.rfind('\n');
  const std::size_t column = last_feed == std::string_view::npos ? pos_ : pos_ - last_feed - 1;
  std::string out(message);
  out += " at line ";
  out += std::to_string(line);
  out += " column ";
  out += std::to_string(column);
  return out;
}

// Consumes the token it names, or only the opening bracket of a container. If the token itself is
// malformed, that error is returned instead of the type message. read_string() calls this when no
// quote comes next, and this calls read_string() only at a quote, so the two cannot call each
// other endlessly.
std::string JsonReader::wrong_type(std::string_view expected) {
  const auto next = peek();
  if (!next) return fail("EOF while parsing a value");
  std::string what;
  switch (*next) {
    case '{':
      bump();
      what = "map";
      break;
    case '[':
      bump();
      what = "sequence";
      break;
    case '"': {
      auto text = read_string();
      if (!text) return text.error();
      what = "string \"" + *text + "\"";
      break;
    }
    case 'n':
      if (auto r = read_literal("null"); !r) return r.error();
      what = "null";
      break;
    case 't':
      if (auto r = read_literal("true"); !r) return r.error();
      what = "boolean `true`";
      break;
    case 'f':
      if (auto r = read_literal("false"); !r) return r.error();
      what = "boolean `false`";
      break;
    default: {
      auto number = read_number();
      if (!number) return number.error();
      // The spelling decides, not the value: `1e3` is floating point, `1000` an integer.
      const bool integer = number->find_first_of(".eE") == std::string_view::npos;
      what = std::string(integer ? "integer `" : "floating point `") + std::string(*number) + "`";
    }
  }
  return fail("invalid type: " + what + ", expected " + std::string(expected));
}

// Stops just past the first differing byte: `nux` read as `null` fails with three bytes consumed.
// What follows the word is not examined, so the `x` of `nullx` is left for the caller's next read.
Result<void, std::string> JsonReader::read_literal(std::string_view word) {
  for (char c : word) {
    if (pos_ == text_.size()) return unexpected(fail("EOF while parsing a value"));
    if (text_[pos_] != c) {
      ++pos_;
      return unexpected(fail("expected value"));
    }
    ++pos_;
  }
  return {};
}

// The result is a view into `text_`, valid only as long as the body is.
Result<std::string_view, std::string> JsonReader::read_number() {
  const std::size_t start = pos_;
  // NUL stands for the end of the text. It is no digit, sign, dot or exponent letter, so the
  // grammar tests need no bounds checks of their own.
  const auto at = [&](std::size_t i) { return i < text_.size() ? text_[i] : '\0'; };
  const auto digits = [&] {
    if (!is_digit(at(pos_))) {
      if (pos_ < text_.size()) ++pos_;
      return false;
    }
    while (is_digit(at(pos_))) ++pos_;
    return true;
  };
  const bool negative = at(pos_) == '-';
  if (negative) ++pos_;
  // A leading zero stands alone: `012` yields the token `0`, and `1` remains for the next read to
  // refuse.
  if (at(pos_) == '0') {
    ++pos_;
  } else if (!digits()) {
    return unexpected(fail(negative ? "invalid number" : "expected value"));
  }
  if (at(pos_) == '.') {
    ++pos_;
    if (!digits()) return unexpected(fail("invalid number"));
  }
  if (at(pos_) == 'e' || at(pos_) == 'E') {
    ++pos_;
    if (at(pos_) == '+' || at(pos_) == '-') ++pos_;
    if (!digits()) return unexpected(fail("invalid number"));
  }
  return text_.substr(start, pos_ - start);
}

// Takes exactly four digits, most significant first: `00e9` gives 0xE9. After a failure `value`
// holds a partial number.
Result<void, std::string> JsonReader::read_hex4(std::uint32_t& value) {
  value = 0;
  for (int i = 0; i < 4; ++i) {
    if (pos_ == text_.size()) return unexpected(fail("EOF while parsing a string"));
    const char c = text_[pos_++];
    std::uint32_t nibble;
    if (c >= '0' && c <= '9') {
      nibble = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      nibble = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      nibble = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return unexpected(fail("invalid escape"));
    }
    value = value << 4 | nibble;
  }
  return {};
}

Result<std::string, std::string> JsonReader::read_string() {
  const auto next = peek();
  // An empty `next` also differs from the quote, so the end of the text goes to wrong_type(),
  // which reports EOF.
  if (next != '"') return unexpected(wrong_type("a string"));
  ++pos_;
  std::string out;
  for (;;) {
    if (pos_ == text_.size()) return unexpected(fail("EOF while parsing a string"));
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return out;
    }
    // Without the cast, a signed char would put UTF-8 bytes from 0x80 up below 0x20.
    if (static_cast<unsigned char>(c) < 0x20) {
      ++pos_;
      return unexpected(fail("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    if (c != '\\') {
      const std::size_t length = utf8_sequence(text_.substr(pos_));
      if (length == 0) {
        ++pos_;
        return unexpected(fail("invalid UTF-8 in string"));
      }
      out.append(text_.substr(pos_, length));
      pos_ += length;
      continue;
    }
    ++pos_;
    if (pos_ == text_.size()) return unexpected(fail("EOF while parsing a string"));
    const char escape = text_[pos_++];
    switch (escape) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        std::uint32_t unit;
        KESTRANO_TRY(read_hex4(unit));
        if (unit >= 0xDC00 && unit <= 0xDFFF)
          return unexpected(fail("lone trailing surrogate in hex escape"));
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          // `pos_` is at most the text's size, so substr() cannot throw; near the end it gives a
          // shorter view, which fails the comparison.
          if (text_.substr(pos_, 2) != "\\u") return unexpected(fail("lone leading surrogate in hex escape"));
          pos_ += 2;
          std::uint32_t low;
          KESTRANO_TRY(read_hex4(low));
          if (low < 0xDC00 || low > 0xDFFF) return unexpected(fail("lone leading surrogate in hex escape"));
          // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
          // 0x1F600.
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, unit);
        break;
      }
      default:
        return unexpected(fail("invalid escape"));
    }
  }
}

Result<std::uint64_t, std::string> JsonReader::read_u64() {
  const auto next = peek();
  if (!next) return unexpected(fail("EOF while parsing a value"));
  // A minus sign goes on to read_number(), so that `-5` is reported as an invalid value rather
  // than a wrong type.
  if (*next != '-' && !is_digit(*next)) return unexpected(wrong_type("u64"));
  auto number = KESTRANO_TRY(read_number());
  if (number.find_first_of(".eE") != std::string_view::npos) {
    return unexpected(fail("invalid type: floating point `" + std::string(number) + "`, expected u64"));
  }
  // This refuses `-0` too, and keeps the sign out of the digit loop below.
  if (number.front() == '-') {
    return unexpected(fail("invalid value: integer `" + std::string(number) + "`, expected u64"));
  }
  std::uint64_t value = 0;
  for (char c : number) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so `value` cannot wrap. With 1844674407370955161 read so far, a
    // final 5 gives exactly UINT64_MAX, while a 6 lowers the limit to ...160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) return unexpected(fail("number out of range"));
    value = value * 10 + digit;
  }
  return value;
}

// An `n` commits to the whole word: `nul` is an error, not false.
Result<bool, std::string> JsonReader::take_null() {
  if (peek() != 'n') return false;
  KESTRANO_TRY(read_literal("null"));
  return true;
}

// Counts before testing, so 128 nested containers pass and the 129th fails. The bracket's kind is
// not checked here; the caller must have peeked at it.
Result<void, std::string> JsonReader::open() {
  ++pos_;
  if (++depth_ > max_depth) return unexpected(fail("recursion limit exceeded"));
  return {};
}

Result<std::optional<std::string>, std::string> JsonReader::next_key(bool& first) {
  auto next = peek();
  if (!next) return unexpected(fail("EOF while parsing an object"));
  if (*next == '}') {
    ++pos_;
    // Balances the increment in open(); without it, containers that merely follow one another
    // would use up the depth limit.
    --depth_;
    return std::optional<std::string>{};
  }
  if (!first) {
    if (*next != ',') {
      ++pos_;
      return unexpected(fail("expected `,` or `}`"));
    }
    ++pos_;
    next = peek();
    if (!next) return unexpected(fail("EOF while parsing an object"));
    if (*next == '}') {
      ++pos_;
      return unexpected(fail("trailing comma"));
    }
  }
  first = false;
  if (*next != '"') {
    ++pos_;
    return unexpected(fail("key must be a string"));
  }
  return std::optional<std::string>(KESTRANO_TRY(read_string()));
}

Result<void, std::string> JsonReader::colon() {
  const auto next = peek();
  if (!next) return unexpected(fail("EOF while parsing an object"));
  ++pos_;
  if (*next != ':') return unexpected(fail("expected `:`"));
  return {};
}

// True means only that something other than the closing bracket comes next. For `[,` the comma is
// left in place and the element's own read refuses it.
Result<bool, std::string> JsonReader::next_element(bool& first) {
  auto next = peek();
  if (!next) return unexpected(fail("EOF while parsing a list"));
  if (*next == ']') {
    ++pos_;
    --depth_;
    return false;
  }
  if (!first) {
    if (*next != ',') {
      ++pos_;
      return unexpected(fail("expected `,` or `]`"));
    }
    ++pos_;
    next = peek();
    if (!next) return unexpected(fail("EOF while parsing a list"));
    if (*next == ']') {
      ++pos_;
      return unexpected(fail("trailing comma"));
    }
  }
  first = false;
  return true;
}

// Skipped data is held to the same grammar, UTF-8 and depth rules as data that is kept, so a fault
// inside an unwanted member still fails the read.
Result<void, std::string> JsonReader::skip_value() {
  const auto next = peek();
  if (!next) return unexpected(fail("EOF while parsing a value"));
  switch (*next) {
    case '{': {
      KESTRANO_TRY(open());
      bool first = true;
      for (;;) {
        auto key = KESTRANO_TRY(next_key(first));
        if (!key) return {};
        KESTRANO_TRY(colon());
        KESTRANO_TRY(skip_value());
      }
    }
    case '[': {
      KESTRANO_TRY(open());
      bool first = true;
      while (KESTRANO_TRY(next_element(first))) KESTRANO_TRY(skip_value());
      return {};
    }
    case '"':
      KESTRANO_TRY(read_string());
      return {};
    case 't':
      return read_literal("true");
    case 'f':
      return read_literal("false");
    case 'n':
      return read_literal("null");
    default:
      KESTRANO_TRY(read_number());
      return {};
  }
}

Result<void, std::string> JsonReader::finish() {
  if (peek()) {
    ++pos_;
    return unexpected(fail("trailing characters"));
  }
  return {};
}

}  // namespace kestrano
