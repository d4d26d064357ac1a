#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace veshdlc {
namespace {

struct utf8_case {
  std::string text;
  std::size_t valid_prefix;
  const char* what;
};

TEST(utf8_test, valid_prefix_stops_at_the_first_bad_sequence) {
  const utf8_case cases[] = {
      {"", 0, "empty"},
      {"abc", 3, "ASCII"},
      {std::string("a\0b", 3), 3, "NUL is a character"},
      {"\xc2\x80\xdf\xbf", 4, "two-byte range"},
      {"\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf", 12, "three-byte range around the surrogates"},
      {"\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", 8, "four-byte range"},
      {"a\x80", 1, "lone continuation byte"},
      {"\xc0\x80", 0, "overlong NUL"},
      {"\xc1\xbf", 0, "overlong two-byte"},
      {"\xe0\x9f\xbf", 0, "overlong three-byte"},
      {"\xf0\x8f\xbf\xbf", 0, "overlong four-byte"},
      {"\xed\xa0\x80", 0, "high surrogate"},
      {"\xed\xbf\xbf", 0, "low surrogate"},
      {"\xf4\x90\x80\x80", 0, "above U+10FFFF"},
      {"\xf5\x80\x80\x80", 0, "lead byte F5"},
      {"ab\xff", 2, "byte FF"},
      {"\xe2\x82", 0, "cut at the end"},
      {"\xf0\x9f\x98", 0, "cut four-byte"},
      {"x\xe2\x82\x41", 1, "cut by an ASCII byte"},
      {"\xc3\xa9\xc3\x28", 2, "bad second byte after a good character"},
  };
  for (const utf8_case& c : cases) {
    EXPECT_EQ(valid_utf8_prefix(c.text), c.valid_prefix) << c.what;
    EXPECT_EQ(is_valid_utf8(c.text), c.valid_prefix == c.text.size()) << c.what;
  }
}

TEST(utf8_test, count_code_points) {
  EXPECT_EQ(count_code_points(""), 0u);
  EXPECT_EQ(count_code_points("abc"), 3u);
  EXPECT_EQ(count_code_points("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80!"), 4u);
}

TEST(utf8_test, valid_up_to_zero_agrees_with_finding_the_zero_and_checking_before_it) {
  using namespace std::string_literals;
  const std::string cases[] = {
      ""s,
      "abc"s,
      "abc\0"s,
      "\0"s,
      "abcdefgh\0"s,
      "abcdefg\0h"s,
      "abcdefghijklmnop\0"s,
      "abcdefghijklmnopq"s,
      "a\0\xff"s,
      "\xc3\xa9\0"s,
      "abcdefgh\xc3\xa9ijklmnop\0"s,
      "\xc3\0"s,
      "\xc3"s,
      "abcdefg\xc3\0"s,
      "\xed\xa0\x80\0"s,
      "\xf4\x90\x80\x80\0"s,
      "\xe0\x80\xaf\0"s,
      "\xf0\x9f\x98\x80\0"s,
      "\xf0\x9f\x98\x80"s,
      "\x80\0"s,
      "abcdefghijklmno\xff\0"s,
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(::testing::PrintToString(text));
    const std::size_t zero = text.find('\0');
    const bool expected = zero != std::string::npos && is_valid_utf8(std::string_view(text).substr(0, zero));
    EXPECT_EQ(valid_utf8_up_to_zero(text), expected);
  }
}

}  // namespace
}  // namespace veshdlc
