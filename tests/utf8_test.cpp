/*
 * Checks the UTF-8 validator and the code point counter against byte strings at the edges of the
 * encoding. Each table row drives both valid_utf8_prefix and is_valid_utf8, because a text is
 * valid exactly when its valid prefix covers it whole.
 */
#include "utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace veshdlc {
namespace {

struct utf8_case {
  std::string text;
  // Counted in bytes, not characters, and only whole sequences count: for c3 a9 c3 28 it is 2, as
  // 28 cannot continue the second c3.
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
  // One sequence each of two, three and four bytes, then an ASCII byte: 10 bytes, 4 code points.
  EXPECT_EQ(count_code_points("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80!"), 4u);
}

}  // namespace
}  // namespace veshdlc
