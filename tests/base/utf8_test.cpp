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

TEST(utf8_test, decoding_walks_the_valid_prefix_and_encodes_back_to_it) {
  const utf8_case cases[] = {
      {"a\x7f", 2, "ASCII"},
      {"\xc2\x80\xdf\xbf", 4, "two-byte range"},
      {"\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf", 12, "three-byte range around the surrogates"},
      {"\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", 8, "four-byte range"},
      {"\xc3\xa9\xc3\x28", 2, "bad second byte after a good character"},
      {"\xc0\x80", 0, "overlong NUL"},
      {"\xe0\x9f\xbf", 0, "overlong three-byte"},
      {"\xf0\x8f\xbf\xbf", 0, "overlong four-byte"},
      {"\xed\xa0\x80", 0, "high surrogate"},
      {"\xf4\x90\x80\x80", 0, "above U+10FFFF"},
      {"\xf5\x80\x80\x80", 0, "lead byte F5"},
      {"\x80", 0, "lone continuation byte"},
      {"\xf0\x9f\x98", 0, "cut four-byte"},
      {"x\xe2\x82\x41", 1, "cut by an ASCII byte"},
  };
  for (const utf8_case& c : cases) {
    std::string again;
    std::size_t i = 0;
    for (decoded_utf8 d; i < c.text.size() && (d = decode_utf8(c.text, i)).length != 0; i += d.length) {
      append_utf8(again, d.code_point);
    }
    EXPECT_EQ(i, c.valid_prefix) << c.what;
    EXPECT_EQ(again, c.text.substr(0, c.valid_prefix)) << c.what;
  }
  EXPECT_EQ(decode_utf8("\xdf\xbf", 0).code_point, U'\u07ff');
  EXPECT_EQ(decode_utf8("\xe2\x82\xac", 0).code_point, U'\u20ac');
  EXPECT_EQ(decode_utf8("\xf4\x8f\xbf\xbf", 0).code_point, kLastCodePoint);
  EXPECT_EQ(decode_utf8("a\xf0\x9f\x98\x80", 1).code_point, U'\U0001f600');
}

TEST(utf8_test, unfinished_tail_is_a_lead_byte_and_fewer_bytes_than_it_announces) {
  struct tail_case {
    std::string text;
    std::size_t tail;
    const char* what;
  };
  const tail_case cases[] = {
      {"", 0, "empty"},
      {"abc", 0, "ASCII"},
      {"\xc3\xa9", 0, "whole two-byte"},
      {"\xf0\x9f\x98\x80", 0, "whole four-byte"},
      {"a\xc3", 1, "two-byte cut after its lead"},
      {"\xe2\x82", 2, "three-byte cut"},
      {"\xc3\xa9\xf0\x9f\x98", 3, "four-byte cut after a whole character"},
      {"\xc0", 1, "an ill-formed lead still announces its length"},
      {"\xf7\x80", 2, "lead byte F7"},
      {"a\x80", 0, "continuation byte after ASCII"},
      {"\x80\x80\x80\x80", 0, "no lead byte among the last four"},
      {"\xf8\x80", 0, "lead byte F8 announces nothing"},
  };
  for (const tail_case& c : cases) EXPECT_EQ(unfinished_utf8_tail(c.text), c.tail) << c.what;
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
