/*
 * Checks the UTF-8 functions with tables of byte strings and their expected results: validation,
 * decoding and encoding, sequences cut at the end, counting, text that ends at a zero byte, and
 * telling encodings apart. Where a fast function has a simple equivalent, the expected value is
 * computed from that one, so the two have to agree on every input. Such comparisons rest on
 * is_valid_utf8, which the first test checks against fixed values.
 */
#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace veshdlc {
namespace {

// Shared by the two tests below. The prefix is counted in bytes, not characters.
struct utf8_case {
  std::string text;
  std::size_t valid_prefix;
  const char* what;
};

TEST(utf8_test, valid_prefix_stops_at_the_first_bad_sequence) {
  // The good rows sit on the edges of each length: C2 80 is U+0080 and DF BF is U+07FF, ED 9F BF
  // and EE 80 80 are the neighbours of the surrogates, and F4 8F BF BF is U+10FFFF. The bad rows
  // lie just past those edges. A cut sequence adds nothing to the prefix, so "x" followed by E2 82
  // 41 gives 1 and not 3.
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
    // Text is valid exactly when its valid prefix is all of it, which makes the empty string
    // valid.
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
    // The bound is tested first, so nothing is decoded at the end of the text. A length of 0 marks
    // a bad sequence and has to stop the loop, as i would no longer advance. For C3 A9 C3 28 the
    // first step takes 2 bytes, the second gets length 0, and i stays at 2.
    for (decoded_utf8 d; i < c.text.size() && (d = decode_utf8(c.text, i)).length != 0; i += d.length) {
      append_utf8(again, d.code_point);
    }
    EXPECT_EQ(i, c.valid_prefix) << c.what;
    EXPECT_EQ(again, c.text.substr(0, c.valid_prefix)) << c.what;
  }
  EXPECT_EQ(decode_utf8("\xdf\xbf", 0).code_point, U'\u07ff');
  // E2 82 AC carries the bits 2, 02 and 2C: 0x2000 + 0x80 + 0x2C = 0x20AC.
  EXPECT_EQ(decode_utf8("\xe2\x82\xac", 0).code_point, U'\u20ac');
  EXPECT_EQ(decode_utf8("\xf4\x8f\xbf\xbf", 0).code_point, kLastCodePoint);
  // The second argument is an offset in bytes, here past the "a".
  EXPECT_EQ(decode_utf8("a\xf0\x9f\x98\x80", 1).code_point, U'\U0001f600');
}

TEST(utf8_test, unfinished_tail_is_a_lead_byte_and_fewer_bytes_than_it_announces) {
  struct tail_case {
    std::string text;
    std::size_t tail;
    const char* what;
  };
  // Only the length announced by the last lead byte counts, not whether the sequence could become
  // valid. In C3 A9 F0 9F 98 the lead F0 announces 4 bytes and 3 are there, so the tail is 3; a
  // whole character leaves 0.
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
  // Characters of 2, 3, 4 and 1 bytes: 10 bytes, but 4 code points.
  EXPECT_EQ(count_code_points("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80!"), 4u);
}

TEST(utf8_test, valid_up_to_zero_agrees_with_finding_the_zero_and_checking_before_it) {
  using namespace std::string_literals;
  // The s suffix keeps the zero bytes: "abc\0"s has four bytes, while a plain literal would end at
  // the zero.
  const std::string cases[] = {
      ""s,
      "abc"s,
      "abc\0"s,
      "\0"s,
      "abcdefgh\0"s,
      "abcdefg\0h"s,
      "abcdefghijklmnop\0"s,
      "abcdefghijk\0mnop\0"s,
      "abcdefghijklmno\0"s,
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
      "\xe3\x81\x82\0"s,
      "\xef\xbf\xbf\xe1\x80\x80\0"s,
      "\xed\x9f\xbf\0"s,
      "\xe3\x81\0"s,
      "\xe3\x81\xc0\0"s,
      "\xe3\xc1\x82\0"s,
      "\xe1\x80"s,
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(::testing::PrintToString(text));
    const std::size_t zero = text.find('\0');
    // Without a zero the answer is false even for valid text. Bytes after the first zero do not
    // matter: "a", zero, FF is accepted with length 1.
    const bool expected = zero != std::string::npos && is_valid_utf8(std::string_view(text).substr(0, zero));
    EXPECT_EQ(valid_utf8_up_to_zero(text), expected);
    EXPECT_EQ(utf8_length_up_to_zero(text), expected ? zero : std::string::npos);
  }
}

// Strings read eight and sixteen bytes at a time: a zero, a character that is not ASCII and a bad
// byte at every place of the first blocks, in every order.
TEST(utf8_test, length_up_to_zero_agrees_at_every_place_of_a_block) {
  // A zero, characters of two, three and four bytes, a byte that never occurs in UTF-8, and an
  // encoded surrogate.
  const std::string marks[] = {std::string(1, '\0'), "\xc3\xa9", "\xe6\x97\xa5", "\xf0\x9f\x98\x80", "\xff", "\xed\xa0\x80"};
  for (std::size_t length = 0; length < 40; ++length) {
    for (const std::string& first : marks) {
      for (const std::string& second : marks) {
        // Steps of 3 still reach every place of an eight-byte block: 0, 3, 6, 9, 12, 15, 18 and 21
        // fall on 0, 3, 6, 1, 4, 7, 2 and 5.
        for (std::size_t at = 0; at <= length; at += 3) {
          std::string text(length, 'a');
          text.insert(at, first);
          // Follows the first mark after a gap of 0 to 4 letters and never splits it. The place is
          // held to the end of the text, since insert throws beyond it: with length 4, at 3 and a
          // mark of one byte, 8 becomes 5.
          text.insert(std::min(text.size(), at + first.size() + length % 5), second);
          SCOPED_TRACE(::testing::PrintToString(text));
          const std::size_t zero = text.find('\0');
          const bool valid = zero != std::string::npos && is_valid_utf8(std::string_view(text).substr(0, zero));
          EXPECT_EQ(utf8_length_up_to_zero(text), valid ? zero : std::string::npos);
        }
      }
    }
  }
}

TEST(utf8_test, classify_encoding_names_the_mark_or_the_first_bad_byte_and_where_it_is) {
  using namespace std::string_literals;
  // The byte, line, column and windows_1252 are compared only for not_utf8; in the other rows they
  // are fillers.
  struct encoding_case {
    std::string bytes;
    encoding_kind kind;
    unsigned char byte;
    std::size_t line;
    std::size_t column;
    // Whether the text may be taken for Windows-1252. In the rows below it is false when a good
    // UTF-8 character outside ASCII, a zero byte or a byte undefined in that encoding occurs.
    bool windows_1252;
    const char* what;
  };
  using enum encoding_kind;
  const encoding_case cases[] = {
      {"", utf8, 0, 1, 1, false, "empty"},
      {"{\"a\": \"\xc3\xa9\"}\r\n", utf8, 0, 1, 1, false, "UTF-8"},
      {"\xef\xbb\xbf{}", utf8_with_bom, 0, 1, 1, false, "UTF-8 with a mark"},
      {"\xff\xfe{\0}\0"s, utf16_le, 0, 1, 1, false, "UTF-16 LE"},
      {"\xfe\xff\0{\0}"s, utf16_be, 0, 1, 1, false, "UTF-16 BE"},
      {"\xff\xfe\0\0{\0\0\0"s, utf32_le, 0, 1, 1, false, "UTF-32 LE, whose mark begins with UTF-16 LE's"},
      {"\0\0\xfe\xff\0\0\0{"s, utf32_be, 0, 1, 1, false, "UTF-32 BE"},
      {"\xef\xbb{}", not_utf8, 0xEF, 1, 1, true, "half a mark"},
      {"{\"a\": \"Caf\xe9\"}", not_utf8, 0xE9, 1, 11, true, "Windows-1252"},
      {"{\r\n\"a\":\r\n \"Caf\xe9\"}", not_utf8, 0xE9, 3, 6, true, "CR LF ends one line"},
      {"a\rb\r\xe9", not_utf8, 0xE9, 3, 1, true, "a lone CR ends one"},
      {"a\r\n\r\n\xe9", not_utf8, 0xE9, 3, 1, true, "CR LF twice"},
      {"\x80\x9f", not_utf8, 0x80, 1, 1, true, "the euro sign"},
      {"\"\xc3\xa9\" \xe9", not_utf8, 0xE9, 1, 5, false, "UTF-8 before it: columns in code points"},
      {"\xe9 \x81", not_utf8, 0xE9, 1, 1, false, "a byte Windows-1252 leaves undefined after it"},
      {"a\0\xe9"s, not_utf8, 0xE9, 1, 3, false, "a zero byte before it"},
      {"\xe9\0"s, not_utf8, 0xE9, 1, 1, false, "a zero byte after it"},
  };
  for (const encoding_case& c : cases) {
    SCOPED_TRACE(c.what);
    const encoding_finding found = classify_encoding(c.bytes);
    EXPECT_EQ(found.kind, c.kind);
    if (c.kind != not_utf8) continue;
    EXPECT_EQ(found.byte, c.byte);
    // The offset counts bytes from 0, whereas the column counts code points from 1. In the row
    // with a quoted é before the bad byte, both happen to be 5, as the é takes two bytes.
    EXPECT_EQ(static_cast<unsigned char>(c.bytes[found.offset]), c.byte);
    EXPECT_EQ(found.line, c.line);
    EXPECT_EQ(found.column, c.column);
    EXPECT_EQ(found.windows_1252, c.windows_1252);
  }
}

TEST(utf8_test, windows_1252_differs_from_latin_1_in_80_to_9f_and_leaves_five_undefined) {
  EXPECT_EQ(windows_1252_code_point(0x41), U'A');
  EXPECT_EQ(windows_1252_code_point(0x80), U'\u20ac');
  EXPECT_EQ(windows_1252_code_point(0x8a), U'\u0160');
  EXPECT_EQ(windows_1252_code_point(0x9f), U'\u0178');
  EXPECT_EQ(windows_1252_code_point(0xa0), U'\u00a0');
  EXPECT_EQ(windows_1252_code_point(0xe9), U'\u00e9');
  EXPECT_EQ(windows_1252_code_point(0xff), U'\u00ff');
  int undefined = 0;
  // Going through all 256 values shows that no byte besides the expected ones gives 0, the result
  // that stands for "undefined".
  for (int b = 0; b < 256; ++b) undefined += windows_1252_code_point(static_cast<unsigned char>(b)) == 0 ? 1 : 0;
  EXPECT_EQ(undefined, 6);  // the five, and byte 0 itself
  // The plus sign turns the byte into an int, so a failure prints its number instead of a raw
  // character.
  for (const unsigned char b : {0x81, 0x8d, 0x8f, 0x90, 0x9d}) EXPECT_EQ(windows_1252_code_point(b), 0u) << +b;
}

}  // namespace
}  // namespace veshdlc
