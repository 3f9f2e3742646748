/*
 * Table tests for the UTF-8 check and the trimming of Unicode white space, covering the edges of
 * the encoding and characters that merely look blank.
 */
#include "setup/linux/unicode_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kestrano {
namespace {

TEST(IsValidUtf8, Table) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  // The NUL case passes its length of 10, since a plain literal would end at "nul". The last case
  // has a lead byte, 0xd0, followed by an ordinary space.
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"Рабочий стол", true},
      {"\xf0\x9f\x98\x80", true},  // U+1F600
      {"\xf4\x8f\xbf\xbf", true},  // U+10FFFF
      {std::string("nul\0inside", 10), true},
      {"\xff", false},
      {"\x80", false},              // lone continuation
      {"\xc0\xaf", false},          // overlong "/"
      {"\xe0\x80\xaf", false},      // overlong "/"
      {"\xed\xa0\x80", false},      // surrogate U+D800
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xd0", false},              // cut short
      {"\xe2\x80", false},
      {"ok\xd0\x20", false},  // continuation missing
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(TrimWhiteSpace, UnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    const char* text;
    const char* trimmed;
  };
  // Text made of white space alone trims to nothing, and inner spaces stay.
  const Case cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  a b  ", "a b"},
      {"\u00a0\u2003\u3000x\u2028\u205f\u0085", "x"},
      {"\u200bx\u200b", "\u200bx\u200b"},  // zero-width space is not white space
      {"стол\u00a0", "стол"},
  };
  for (const Case& c : cases) EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
}

}  // namespace
}  // namespace kestrano
