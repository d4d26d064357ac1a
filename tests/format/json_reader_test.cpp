/*
 * Tests the JSON reader through its two entry points, parse_mod_json and parse_schema_json, each
 * of which returns either a value or an error with a description and a position. Most tests are
 * tables of texts, with the faults checked field by field and the numbers checked both alone and
 * inside a document. Positions are counted in code points after line ends are normalised, and not
 * in bytes. The depth tests build texts from kMaxJsonDepth, so they follow the limit if it
 * changes. The last tests encode one text in several Unicode forms and expect the same result from
 * parse_schema_json.
 */
#include "format/json_reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace veshdlc {
namespace {

// Binary mode keeps CR LF pairs and stray bytes as they are, which the reader's position rules
// depend on. A file that cannot be opened gives an empty string and no error.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---- The public JSON parsing suite, read as mod files ----

TEST(json_reader_test, json_suite_accepts_and_rejects_as_expected) {
  const std::string dir = std::string(VESHDLC_TEST_DATA_DIR) + "/json-suite/";
  std::istringstream expected(read_file(dir + "expected.tsv"));
  std::string line;
  int files = 0;
  while (std::getline(expected, line)) {
    // Each line holds a file name, a tab and the verdict. The list is read in binary too, so a CR
    // at the end of a line would become part of the verdict and fail the check below.
    const std::size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    const std::string name = line.substr(0, tab);
    const std::string verdict = line.substr(tab + 1);
    ASSERT_TRUE(verdict == "accept" || verdict == "reject") << line;
    // Opened separately because read_file returns an empty string for a missing file. Empty text
    // is rejected by the reader, so a missing file marked "reject" would otherwise pass unnoticed.
    std::ifstream probe(dir + "test_parsing/" + name, std::ios::binary);
    ASSERT_TRUE(probe.good()) << name;
    const std::string bytes = read_file(dir + "test_parsing/" + name);
    const json_parse_result result = parse_mod_json(bytes);
    // Exactly one of value and error may be set: the check fails if both are present and also if
    // neither is.
    EXPECT_NE(result.value.has_value(), result.error.has_value()) << name;
    if (verdict == "accept") {
      EXPECT_TRUE(result.value.has_value()) << name << ": " << (result.error ? result.error->description : "");
    } else {
      ASSERT_TRUE(result.error.has_value()) << name;
      EXPECT_FALSE(result.error->description.empty()) << name;
      EXPECT_GE(result.error->line, 1u) << name;
      EXPECT_GE(result.error->column, 1u) << name;
      // The character index may equal the size, when the fault is the end of the text. It cannot
      // go beyond, because each counted character takes at least one byte.
      EXPECT_LE(result.error->character, bytes.size()) << name;
    }
    ++files;
  }
  // Guards against a list that is empty or cut short, which would let the loop pass after checking
  // too little. The number has to change together with expected.tsv.
  EXPECT_EQ(files, 318);
}

// ---- Where a fault is reported ----

struct error_case {
  // A std::string and not a pointer, so that a text can contain NUL bytes when it is built with an
  // explicit length.
  std::string text;
  const char* description;
  // Line and column count from 1, while character counts from 0 over the whole text. For "[1,]"
  // the bracket after the comma is column 4 and character 3.
  std::size_t line;
  std::size_t column;
  std::size_t character;
};

void expect_error(const error_case& c) {
  const json_parse_result result = parse_mod_json(c.text);
  // A failed ASSERT leaves just this helper, so the caller's loop goes on with the next case. It
  // must come first, because the lines below dereference the error.
  ASSERT_TRUE(result.error.has_value()) << c.text;
  EXPECT_FALSE(result.value.has_value()) << c.text;
  EXPECT_EQ(result.error->description, c.description) << c.text;
  EXPECT_EQ(result.error->line, c.line) << c.text;
  EXPECT_EQ(result.error->column, c.column) << c.text;
  EXPECT_EQ(result.error->character, c.character) << c.text;
}

TEST(json_reader_test, value_cannot_start_here) {
  // When no value can start, the fault is placed at the first character of the attempt, after any
  // whitespace. "[-Infinit]" is therefore reported at the minus sign, character 1, and not where
  // the word breaks off. "[Infinityy]" differs because a whole number word has been read by then,
  // so the second y at character 9 is where a comma was expected.
  const error_case cases[] = {
      {"", "Expecting value", 1, 1, 0},
      {"   ", "Expecting value", 1, 4, 3},  // the text's length, after whitespace
      {"[", "Expecting value", 1, 2, 1},
      {"[1,  ", "Expecting value", 1, 6, 5},
      {"{\"a\": ", "Expecting value", 1, 7, 6},
      {"[1,]", "Expecting value", 1, 4, 3},  // a trailing comma: the bracket
      {"[}", "Expecting value", 1, 2, 1},
      {"tru", "Expecting value", 1, 1, 0},  // a partial literal: where it starts
      {"[nul]", "Expecting value", 1, 2, 1},
      {"[1, fals ]", "Expecting value", 1, 5, 4},
      {"[truE]", "Expecting value", 1, 2, 1},
      {"True", "Expecting value", 1, 1, 0},
      {"-", "Expecting value", 1, 1, 0},
      {"[-x]", "Expecting value", 1, 2, 1},
      {"[-]", "Expecting value", 1, 2, 1},
      {"{\"a\": +1}", "Expecting value", 1, 7, 6},
      {"[.5]", "Expecting value", 1, 2, 1},
      {"'a'", "Expecting value", 1, 1, 0},
      // Only NaN, Infinity and -Infinity are number words.
      {"nan", "Expecting value", 1, 1, 0},
      {"inf", "Expecting value", 1, 1, 0},
      {"Inf", "Expecting value", 1, 1, 0},
      {"[-Inf]", "Expecting value", 1, 2, 1},
      {"[1, -NaN]", "Expecting value", 1, 5, 4},
      {"Infinit", "Expecting value", 1, 1, 0},
      {"[-Infinit]", "Expecting value", 1, 2, 1},
      {"[Inf.5]", "Expecting value", 1, 2, 1},
      {"Inf.", "Expecting value", 1, 1, 0},
      {"[0, -Infeinity]", "Expecting value", 1, 5, 4},
      {"-NaN.e", "Expecting value", 1, 1, 0},
      {"NaX", "Expecting value", 1, 1, 0},
      {"infinity", "Expecting value", 1, 1, 0},
      {"[Infinityy]", "Expecting ',' delimiter", 1, 10, 9},
  };
  for (const error_case& c : cases) expect_error(c);
}

TEST(json_reader_test, character_that_cannot_follow) {
  // The reader takes the longest valid number and then judges what follows it. In "1.5E+" the
  // number is 1.5, so the fault is the E at character 3, and in "[01]" the number is 0, so it is
  // the 1 at character 2. The same position gives "Extra data" at the top level and a missing
  // delimiter inside an array or object.
  const error_case cases[] = {
      {"[1 2]", "Expecting ',' delimiter", 1, 4, 3},
      {"[1", "Expecting ',' delimiter", 1, 3, 2},  // the text ends too early
      {"[1  ", "Expecting ',' delimiter", 1, 5, 4},
      {"[01]", "Expecting ',' delimiter", 1, 3, 2},
      {"{\"a\" 1}", "Expecting ':' delimiter", 1, 6, 5},
      {"{\"a\"", "Expecting ':' delimiter", 1, 5, 4},
      {"{\"a\": 1 \"b\": 2}", "Expecting ',' delimiter", 1, 9, 8},
      {"{\"a\": 1", "Expecting ',' delimiter", 1, 8, 7},
      {"{\"a\": 1]", "Expecting ',' delimiter", 1, 8, 7},
      {"{", "Expecting property name enclosed in double quotes", 1, 2, 1},
      {"{1: 2}", "Expecting property name enclosed in double quotes", 1, 2, 1},
      {"{\"a\": 1,}", "Expecting property name enclosed in double quotes", 1, 9, 8},
      {"{'a': 1}", "Expecting property name enclosed in double quotes", 1, 2, 1},
      // A number cut after '.' or 'e' ends before it.
      {"1.", "Extra data", 1, 2, 1},
      {"-1.e5", "Extra data", 1, 3, 2},
      {"1e", "Extra data", 1, 2, 1},
      {"1.5E+", "Extra data", 1, 4, 3},
      {"[1.]", "Expecting ',' delimiter", 1, 3, 2},
      {"[1.", "Expecting ',' delimiter", 1, 3, 2},
      {"[2e-]", "Expecting ',' delimiter", 1, 3, 2},
      {"{\"a\": 1.}", "Expecting ',' delimiter", 1, 8, 7},
      // A number word followed by more.
      {"NaN.5", "Extra data", 1, 4, 3},
      {"Infinity.5", "Extra data", 1, 9, 8},
      {"NaNe5", "Extra data", 1, 4, 3},
      {"NaN.", "Extra data", 1, 4, 3},
      {"[NaN.5e]", "Expecting ',' delimiter", 1, 5, 4},
      {"[-Infinity.5]", "Expecting ',' delimiter", 1, 11, 10},
      {"{\"a\": NaN1}", "Expecting ',' delimiter", 1, 10, 9},
      // Extra data after the document.
      {"{} x", "Extra data", 1, 4, 3},
      {"01", "Extra data", 1, 2, 1},
      {"-01", "Extra data", 1, 3, 2},
      {"1 2", "Extra data", 1, 3, 2},
      {"[] []", "Extra data", 1, 4, 3},
      {"\"a\" \"b\"", "Extra data", 1, 5, 4},
      {"truex", "Extra data", 1, 5, 4},
      {"NaNx", "Extra data", 1, 4, 3},
      {"[]\n\n  ]", "Extra data", 3, 3, 6},
  };
  for (const error_case& c : cases) expect_error(c);
}

TEST(json_reader_test, faults_inside_strings) {
  // The position depends on the fault. An unterminated string points at its opening quote, a bad
  // escape at its backslash, a bad or lone hex escape at the letter u, and a raw control character
  // at itself. In the rows with a broken second half of a pair, the first escape fills characters
  // 1 to 6, the second backslash is 7, and its u is 8. A hex escape that ends exactly at the end
  // of the text counts as invalid, while one more character after it makes the string
  // unterminated.
  const error_case cases[] = {
      {"\"abc", "Unterminated string", 1, 1, 0},
      {"[\"a\", \"bc", "Unterminated string", 1, 7, 6},
      {"{\"ab", "Unterminated string", 1, 2, 1},
      {"\"abc\\", "Unterminated string", 1, 1, 0},  // the text ends after a backslash
      {"\"a\\\"", "Unterminated string", 1, 1, 0},
      {"[\"a\\\\\\\"b", "Unterminated string", 1, 2, 1},
      {"\"a\\n   ", "Unterminated string", 1, 1, 0},
      {"\"\\u0041x", "Unterminated string", 1, 1, 0},
      {"\"\\x\"", "Invalid \\escape", 1, 2, 1},
      {"[\"ab\\'\"]", "Invalid \\escape", 1, 5, 4},
      {"\"\\U0041\"", "Invalid \\escape", 1, 2, 1},
      {std::string("\"\\\0\"", 4), "Invalid \\escape", 1, 2, 1},
      {"\"\\u12\"", "Invalid \\uXXXX escape", 1, 3, 2},
      {"\"\\u12G4\"", "Invalid \\uXXXX escape", 1, 3, 2},
      {"\"\\u12", "Invalid \\uXXXX escape", 1, 3, 2},
      {"\"\\u", "Invalid \\uXXXX escape", 1, 3, 2},
      {"\"\\u0041", "Invalid \\uXXXX escape", 1, 3, 2},  // the text ends right after the escape
      {"\"\\ud83d\\ude00", "Invalid \\uXXXX escape", 1, 9, 8},
      {"\"\\ud800\\u12\"", "Invalid \\uXXXX escape", 1, 9, 8},  // the second escape of a pair
      {"\"\\ud800\\u", "Invalid \\uXXXX escape", 1, 9, 8},
      {"\"\\ud800\\", "Unterminated string", 1, 1, 0},
      // A surrogate escape without its partner.
      {"\"\\ud800\"", "Lone surrogate in \\uXXXX escape", 1, 3, 2},
      {"\"\\ud800", "Lone surrogate in \\uXXXX escape", 1, 3, 2},
      {"\"\\uDBFFx\"", "Lone surrogate in \\uXXXX escape", 1, 3, 2},
      {"\"\\ud800\\u0041\"", "Lone surrogate in \\uXXXX escape", 1, 3, 2},
      {"\"\\ud800\\ud800\"", "Lone surrogate in \\uXXXX escape", 1, 3, 2},
      {"\"\\udc00\"", "Lone surrogate in \\uXXXX escape", 1, 3, 2},
      {"[\"ok\", \"a\\\\\\uDFFF\"]", "Lone surrogate in \\uXXXX escape", 1, 13, 12},
      {"{\"\\ude00\": 1}", "Lone surrogate in \\uXXXX escape", 1, 4, 3},
      {"\"\\ud83d\\ude00\\udc00\"", "Lone surrogate in \\uXXXX escape", 1, 15, 14},
      // The first fault in the string is reported.
      {"\"\\udc00\\ud800\"", "Lone surrogate in \\uXXXX escape", 1, 3, 2},
      {"\"\\udc00\\x\"", "Lone surrogate in \\uXXXX escape", 1, 3, 2},
      {"\"\\udc00 abc", "Lone surrogate in \\uXXXX escape", 1, 3, 2},
      // Raw control characters.
      {"\"a\tb\"", "Invalid control character", 1, 3, 2},
      {"[\"a\nb\"]", "Invalid control character", 1, 4, 3},
      {"\"\x1f\"", "Invalid control character", 1, 2, 1},
      {std::string("\"a\0b\"", 5), "Invalid control character", 1, 3, 2},
      {std::string("[\"\0", 3), "Invalid control character", 1, 3, 2},
  };
  for (const error_case& c : cases) expect_error(c);
}

TEST(json_reader_test, nul_byte_is_not_the_end) {
  // The lengths are explicit because a std::string built from a bare literal would stop at the
  // first NUL. The reader has to treat NUL as an ordinary wrong character, neither as whitespace
  // nor as the end: in "{}", space, NUL, it is extra data at character 3.
  const error_case cases[] = {
      {std::string("\0", 1), "Expecting value", 1, 1, 0},
      {std::string("1\0", 2), "Extra data", 1, 2, 1},
      {std::string("{} \0", 4), "Extra data", 1, 4, 3},
      {std::string("[1,\0]", 5), "Expecting value", 1, 4, 3},
      {std::string("[1\0]", 4), "Expecting ',' delimiter", 1, 3, 2},
      {std::string("{\"a\"\0: 1}", 9), "Expecting ':' delimiter", 1, 5, 4},
  };
  for (const error_case& c : cases) expect_error(c);
}

TEST(json_reader_test, positions_count_code_points_of_normalised_text) {
  const error_case cases[] = {
      {"[\n1,\n]", "Expecting value", 3, 1, 5},
      {"[\r\n1,\r\n]", "Expecting value", 3, 1, 5},  // CR LF is one character
      {"[\r1,\r]", "Expecting value", 3, 1, 5},      // so is a lone CR
      {"[\r\r\n1,\n\r]", "Expecting value", 5, 1, 7},
      {"{\r\n  \"a\": 1\r\n  \"b\": 2\r\n}", "Expecting ',' delimiter", 3, 3, 13},
      {"\r\n\r\n\"abc", "Unterminated string", 3, 1, 2},
      {"[\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\", x]", "Expecting value", 1, 9, 8},
      {"[\"\xf0\x9f\x98\x80\",\r\n \"\xc3\xa9\" x]", "Expecting ',' delimiter", 2, 6, 11},
      {"{\"\xe5\x90\x8d\": \"\xe5\x90\x8d\t\"}", "Invalid control character", 1, 9, 8},
      {"\"\xf0\x9f\x98\x80\\q\"", "Invalid \\escape", 1, 3, 2},
  };
  for (const error_case& c : cases) expect_error(c);
}

TEST(json_reader_test, invalid_utf8_is_reported_at_its_first_byte) {
  // The fault is placed at the first byte of the broken sequence, and whole characters before it
  // count as one each. In the case with CR LF, the characters before the bad byte are the bracket,
  // the line break, the quote and one two-byte letter, which gives character 4. The last row would
  // be a missing property name if the syntax were examined first.
  const error_case cases[] = {
      {"[\"a\xff\"]", "Invalid UTF-8 byte", 1, 4, 3},
      {"\xc3\xa9\x80", "Invalid UTF-8 byte", 1, 2, 1},              // a lone continuation byte
      {"\"\xc3\xa9\xc3", "Invalid UTF-8 byte", 1, 3, 2},            // cut at the end
      {"\"\xe2\x82\x41\"", "Invalid UTF-8 byte", 1, 2, 1},          // cut by an ASCII byte
      {"\"\xc0\xaf\"", "Invalid UTF-8 byte", 1, 2, 1},              // overlong '/'
      {"\"\xe0\x80\xaf\"", "Invalid UTF-8 byte", 1, 2, 1},          // overlong, 3 bytes
      {"\"\xf0\x80\x80\xaf\"", "Invalid UTF-8 byte", 1, 2, 1},      // overlong, 4 bytes
      {"\"\xed\xa0\x80\"", "Invalid UTF-8 byte", 1, 2, 1},          // a surrogate
      {"\"\xf4\x90\x80\x80\"", "Invalid UTF-8 byte", 1, 2, 1},      // above U+10FFFF
      {"\"\xf8\x88\x80\x80\x80\"", "Invalid UTF-8 byte", 1, 2, 1},  // 5-byte form
      {"[\r\n\"\xc3\xa9\xfe\"]", "Invalid UTF-8 byte", 2, 3, 4},
      {"{\xff", "Invalid UTF-8 byte", 1, 2, 1},  // checked before the syntax
  };
  for (const error_case& c : cases) expect_error(c);
}

TEST(json_reader_test, byte_order_mark_is_a_syntax_error) {
  // The mark at the very start is detected before the UTF-8 check, as the third row shows: the
  // invalid byte after it goes unreported.
  const error_case cases[] = {
      {"\xef\xbb\xbf{}", "Unexpected UTF-8 BOM", 1, 1, 0},
      {"\xef\xbb\xbf", "Unexpected UTF-8 BOM", 1, 1, 0},
      {"\xef\xbb\xbf\xff", "Unexpected UTF-8 BOM", 1, 1, 0},
      // U+FEFF later on is an ordinary character, not whitespace.
      {"[\xef\xbb\xbf]", "Expecting value", 1, 2, 1},
      {"[] \xef\xbb\xbf", "Extra data", 1, 4, 3},
  };
  for (const error_case& c : cases) expect_error(c);
  // Inside a string the same three bytes are plain content and are accepted.
  EXPECT_TRUE(parse_mod_json("[\"\xef\xbb\xbf\"]").value.has_value());
}

// Every truncation of a valid document is either read or rejected at a place inside it.
TEST(json_reader_test, every_prefix_reads_or_fails_cleanly) {
  // Mixes CR LF, a lone CR and LF, number words, an escaped surrogate pair, raw two-byte letters
  // and an integer beyond 64 bits, so that the cuts fall inside many kinds of token.
  const std::string text =
      "{\r\n  \"n\\u00e9\": [1, -2.5e-3, true, null, NaN, -Infinity],\r\n  \"s\": \"\\ud83d\\ude00\\\"\xc3\xa9\\\\\",\r"
      "  \"o\": {\"\": {}, \"x\": 18446744073709551616}\n}";
  ASSERT_TRUE(parse_mod_json(text).value.has_value());
  for (std::size_t n = 0; n < text.size(); ++n) {
    // The cut is made by bytes, so some prefixes end in the middle of a UTF-8 sequence or between
    // a CR and its LF.
    const std::string prefix = text.substr(0, n);
    const json_parse_result result = parse_mod_json(prefix);
    if (result.value) continue;
    ASSERT_TRUE(result.error.has_value()) << prefix;
    EXPECT_LE(result.error->character, prefix.size()) << prefix;
  }
}

// ---- Values ----

const json_object& as_object(const field_value& v) { return v.get<json_object>(); }

TEST(json_reader_test, objects_keep_file_order_and_repeated_names_take_the_last_value) {
  const json_parse_result result =
      parse_mod_json("{\"b\": 1, \"a\": {\"x\": [1]}, \"c\": 3, \"a\": 2, \"b\": {\"y\": null}}");
  ASSERT_TRUE(result.value.has_value());
  const json_object& object = as_object(*result.value);
  // Five members are written but two names repeat, which leaves three. A repeated name keeps the
  // place of its first appearance and takes the last value, so b stays first and now holds the
  // object with y, and a stays second and holds 2.
  ASSERT_EQ(object.members.size(), 3u);
  EXPECT_EQ(object.members[0].name, "b");
  EXPECT_EQ(object.members[1].name, "a");
  EXPECT_EQ(object.members[2].name, "c");
  ASSERT_TRUE(object.members[0].value.is_object());
  EXPECT_TRUE(as_object(object.members[0].value).members.at(0).value.is_null());
  EXPECT_TRUE(object.members[1].value.is_integer());
  EXPECT_EQ(object.members[1].value, field_value(2));
  EXPECT_EQ(object.members[2].value, field_value(3));
}

TEST(json_reader_test, large_object_with_repeated_names) {
  // Enough members for the name index; each name twice, the second time with a new value.
  constexpr int kNames = 50000;
  std::string text = "{";
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < kNames; ++i) {
      // The separator is left out just once, before the very first member. The second round
      // continues the same object.
      if (round > 0 || i > 0) text += ", ";
      // The value tells the rounds apart: m7 is written as 7 in the first round and as 50007 in
      // the second.
      text += "\"m" + std::to_string(i) + "\": " + std::to_string(i + round * kNames);
    }
  }
  // A new name after all the repeats has to be appended at the end, even though the lookups before
  // it all found existing members.
  text += ", \"late\": 0}";
  const json_parse_result result = parse_mod_json(text);
  ASSERT_TRUE(result.value.has_value());
  const json_object& object = as_object(*result.value);
  ASSERT_EQ(object.members.size(), static_cast<std::size_t>(kNames) + 1);
  for (int i = 0; i < kNames; ++i) {
    ASSERT_EQ(object.members[static_cast<std::size_t>(i)].name, "m" + std::to_string(i));
    // Finding i + kNames at index i shows both that the second value won and that the member did
    // not move.
    ASSERT_EQ(object.members[static_cast<std::size_t>(i)].value, field_value(i + kNames));
  }
  EXPECT_EQ(object.members.back().name, "late");
}

TEST(json_reader_test, strings_and_escapes) {
  struct string_case {
    const char* text;
    // Held as a std::string because the escape for U+0000 decodes to a real NUL, which must count
    // in the comparison.
    std::string value;
  };
  // The highest surrogate pair, DBFF and DFFF, gives 0x10000 + 0x3FF * 0x400 + 0x3FF = 0x10FFFF,
  // the last code point. The final row holds a raw 0x7F byte, which is accepted although raw bytes
  // below 0x20 are not.
  const string_case cases[] = {
      {"\"\"", ""},
      {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\/\b\f\n\r\t"},
      {"\"\\u0041\\u00e9\\u20AC\"", "A\xc3\xa9\xe2\x82\xac"},
      {"\"\\ud83d\\ude00\"", "\xf0\x9f\x98\x80"},
      {"\"\\uDBFF\\uDFFF\"", "\xf4\x8f\xbf\xbf"},
      {"\"\\u0000\"", std::string("\0", 1)},
      {"\"\xc3\xa9\xf0\x9f\x98\x80\x7f\"", "\xc3\xa9\xf0\x9f\x98\x80\x7f"},
  };
  for (const string_case& c : cases) {
    const json_parse_result result = parse_mod_json(c.text);
    ASSERT_TRUE(result.value.has_value()) << c.text;
    EXPECT_EQ(result.value->get<std::string>(), c.value) << c.text;
  }
}

// ---- Numbers ----

struct number_case {
  // Just a pointer, so any string it comes from has to outlive the table, as four_hundred_digits
  // does.
  const char* text;
  value_kind kind;
  field_value value;  // for doubles compared bit for bit (NaN: any NaN)
};

void expect_number(const number_case& c, const field_value& v) {
  // The kind is compared first, because field_value equality would also accept 100 for 100.0. The
  // get calls below rely on it as well.
  ASSERT_EQ(v.kind(), c.kind) << c.text;
  if (c.kind == value_kind::integer) {
    // Equality ignores whether an integer is held as int64 or uint64, so the index of the stored
    // alternative is compared separately.
    EXPECT_EQ(v.data().index(), c.value.data().index()) << c.text;  // the canonical form
    EXPECT_EQ(v, c.value) << c.text;
    return;
  }
  const double expected = c.value.get<double>();
  const double actual = v.get<double>();
  // NaN compares unequal even to itself, so it needs its own test.
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(actual)) << c.text;
  } else {
    EXPECT_EQ(actual, expected) << c.text;
    // Needed for zeros: -0.0 == 0.0 is true, and the sign bit alone tells them apart.
    EXPECT_EQ(std::signbit(actual), std::signbit(expected)) << c.text;
  }
}

TEST(json_reader_test, integers_and_doubles) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr auto I = value_kind::integer;
  constexpr auto D = value_kind::floating;
  // The integer 10^399, far above the largest double, which is about 1.8e308. It has no fraction
  // or exponent and still has to become an infinity.
  const std::string four_hundred_digits = "1" + std::string(399, '0');
  // Many rows come in pairs on either side of a limit. The integer 18446744073709551615 still fits
  // a uint64, and one more becomes a double. 2.4703282292062328e-324 lies just above half of the
  // smallest double and rounds up to it, while the same number ending in 7 lies just below and
  // becomes zero. The text -0 is an integer and loses its sign, but -0.0 is a double and keeps it.
  const number_case cases[] = {
      {"0", I, 0},
      {"-0", I, 0},
      {"42", I, 42},
      {"-42", I, -42},
      {"9223372036854775807", I, std::numeric_limits<std::int64_t>::max()},
      {"9223372036854775808", I, std::uint64_t{9223372036854775808ULL}},
      {"18446744073709551615", I, std::numeric_limits<std::uint64_t>::max()},
      {"-9223372036854775808", I, std::numeric_limits<std::int64_t>::min()},
      // Digits beyond 64 bits, a fraction or an exponent: a double.
      {"18446744073709551616", D, 18446744073709551616.0},
      {"-9223372036854775809", D, -9223372036854775808.0},
      {"123456789012345678901234567890", D, 1.2345678901234568e29},
      {four_hundred_digits.c_str(), D, kInf},
      {"100.0", D, 100.0},
      {"1e2", D, 100.0},
      {"1E2", D, 100.0},
      {"1e+2", D, 100.0},
      {"0.0", D, 0.0},
      {"-0.0", D, -0.0},
      {"0.1", D, 0.1},
      {"-2.5e-3", D, -0.0025},
      {"1.7976931348623157e308", D, 1.7976931348623157e308},
      {"1.7976931348623158e308", D, 1.7976931348623157e308},
      {"4.9e-324", D, 4.9406564584124654e-324},
      {"2.4703282292062328e-324", D, 4.9406564584124654e-324},
      // Out of a double's range: an infinity, or a zero of the same sign.
      {"1E400", D, kInf},
      {"-1E400", D, -kInf},
      {"1e309", D, kInf},
      {"1.7976931348623159e308", D, kInf},
      {"1e99999999999999999999", D, kInf},
      {"0.00001e400", D, kInf},
      {"1e-400", D, 0.0},
      {"-1e-400", D, -0.0},
      {"2.4703282292062327e-324", D, 0.0},
      {"1000e-99999999999", D, 0.0},
      {"0e400", D, 0.0},
      {"-0e-400", D, -0.0},
      // The three number words.
      {"NaN", D, std::numeric_limits<double>::quiet_NaN()},
      {"Infinity", D, kInf},
      {"-Infinity", D, -kInf},
  };
  for (const number_case& c : cases) {
    const json_parse_result alone = parse_mod_json(c.text);
    ASSERT_TRUE(alone.value.has_value()) << c.text;
    expect_number(c, *alone.value);
    // The same number again, now followed by a bracket and not by the end of the text, since a
    // number can end in either way.
    const json_parse_result inside = parse_mod_json(std::string("{\"n\": [") + c.text + "]}");
    ASSERT_TRUE(inside.value.has_value()) << c.text;
    expect_number(c, as_object(*inside.value).members.at(0).value.get<value_list>().at(0));
  }
}

// ---- Depth ----

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string nested_objects(std::size_t depth) {
  std::string text;
  // Each level adds five characters before the next brace, so the brace of level n is at character
  // 5 * n - 5. The depth test below uses this to work out its positions. The innermost 1 is not a
  // level of its own.
  for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
  text += "1";
  text.append(depth, '}');
  return text;
}

// Depth of a value, found without recursion.
std::size_t depth_of(const field_value& value) {
  std::size_t depth = 0;
  // A pointer moves down the nest, so no value is copied and the stack does not grow with the
  // depth.
  const field_value* v = &value;
  for (;;) {
    if (const auto* list = v->get_if<value_list>()) {
      ++depth;
      // An empty container still counts as a level. This is how nested_arrays ends, with an empty
      // array innermost.
      if (list->empty()) return depth;
      // Follows the first element alone, which is enough for the nests built here because each
      // level holds a single child.
      v = &list->front();
    } else if (const auto* object = v->get_if<json_object>()) {
      ++depth;
      if (object->members.empty()) return depth;
      v = &object->members.front().value;
    } else {
      return depth;
    }
  }
}

TEST(json_reader_test, nesting_up_to_the_limit_is_read) {
  // Exactly at the limit the text has to be accepted. Measuring the result also shows that no
  // level was dropped on the way.
  const json_parse_result arrays = parse_mod_json(nested_arrays(kMaxJsonDepth));
  ASSERT_TRUE(arrays.value.has_value());
  EXPECT_EQ(depth_of(*arrays.value), kMaxJsonDepth);
  const json_parse_result objects = parse_mod_json(nested_objects(kMaxJsonDepth));
  ASSERT_TRUE(objects.value.has_value());
  EXPECT_EQ(depth_of(*objects.value), kMaxJsonDepth);
}

TEST(json_reader_test, nesting_beyond_the_limit_is_rejected_at_the_bracket) {
  const std::size_t too_deep = kMaxJsonDepth + 1;
  const error_case cases[] = {
      {nested_arrays(too_deep), "Nesting too deep", 1, too_deep, too_deep - 1},
      {std::string(too_deep, '['), "Nesting too deep", 1, too_deep, too_deep - 1},  // before the end is seen
      {nested_objects(too_deep), "Nesting too deep", 1, 5 * too_deep - 4, 5 * too_deep - 5},
      {"\n" + std::string(kMaxJsonDepth - 1, '[') + "{\"\xc3\xa9\": [", "Nesting too deep", 2, too_deep + 5,
       too_deep + 5},
      {std::string(1000000, '['), "Nesting too deep", 1, too_deep, too_deep - 1},
  };
  for (const error_case& c : cases) {
    // expect_error would print the whole text on a failure, up to a million brackets, so the size
    // identifies the case here.
    SCOPED_TRACE(c.text.size());
    const json_parse_result result = parse_mod_json(c.text);
    ASSERT_TRUE(result.error.has_value());
    EXPECT_EQ(result.error->description, c.description);
    EXPECT_EQ(result.error->line, c.line);
    EXPECT_EQ(result.error->column, c.column);
    EXPECT_EQ(result.error->character, c.character);
  }
}

// ---- The schema catalogue's encodings ----

std::string encode(std::u32string_view text, std::size_t width, bool big_endian) {
  std::string out;
  auto put_unit = [&](std::uint32_t unit) {
    for (std::size_t i = 0; i < width; ++i) {
      // For a two-byte unit, big-endian order shifts by 8 and then 0, and little-endian order by 0
      // and then 8.
      const std::size_t shift = 8 * (big_endian ? width - 1 - i : i);
      out += static_cast<char>((unit >> shift) & 0xFF);
    }
  };
  for (const char32_t c : text) {
    // UTF-16 needs two units above U+FFFF. For U+1F600 the remainder is 0xF600, whose upper bits
    // give D83D and whose lower ten bits give DE00. In UTF-32 the same character is one unit.
    if (width == 2 && c >= 0x10000) {
      put_unit(0xD800 + ((c - 0x10000) >> 10));
      put_unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      put_unit(c);
    }
  }
  return out;
}

TEST(json_reader_test, schema_catalogue_in_any_unicode_encoding) {
  const std::u32string_view text = U"[{\"name\": \"\u00e9\U0001F600\", \"n\": NaN}]";
  const std::string utf8 = "[{\"name\": \"\xc3\xa9\xf0\x9f\x98\x80\", \"n\": NaN}]";
  // Begins with the same two bytes as the UTF-16 little-endian mark, so a reader has to consider
  // all four bytes before it settles on UTF-16. The explicit length keeps the trailing NULs.
  const std::string bom32le("\xff\xfe\0\0", 4);
  const std::string bom32be("\0\0\xfe\xff", 4);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"utf-8", utf8},
      {"utf-8 with BOM", "\xef\xbb\xbf" + utf8},
      {"utf-16 le", encode(text, 2, false)},
      {"utf-16 be", encode(text, 2, true)},
      {"utf-16 le with BOM", "\xff\xfe" + encode(text, 2, false)},
      {"utf-16 be with BOM", "\xfe\xff" + encode(text, 2, true)},
      {"utf-32 le", encode(text, 4, false)},
      {"utf-32 be", encode(text, 4, true)},
      {"utf-32 le with BOM", bom32le + encode(text, 4, false)},
      {"utf-32 be with BOM", bom32be + encode(text, 4, true)},
  };
  for (const auto& c : cases) {
    const json_parse_result result = parse_schema_json(c.bytes);
    ASSERT_TRUE(result.value.has_value()) << c.name << ": " << result.error->description;
    // The reference points into result, so it must not be used after this pass of the loop.
    const json_object& record = as_object(result.value->get<value_list>().at(0));
    // Whatever the input encoding, text in the result is UTF-8.
    EXPECT_EQ(record.members.at(0).value.get<std::string>(), "\xc3\xa9\xf0\x9f\x98\x80") << c.name;
    EXPECT_TRUE(std::isnan(record.members.at(1).value.get<double>())) << c.name;
  }
  // Short texts are told apart by their zero bytes too.
  const struct {
    // One ASCII digit in UTF-16 is two bytes, and the place of the zero byte tells the byte order.
    // The literal for the big-endian form is written in two pieces, because a 7 directly after the
    // zero escape would be read as part of that octal escape. "1234" is four bytes without a zero,
    // so it must be read as UTF-8 and not as one UTF-32 unit.
    std::string bytes;
    std::int64_t value;
  } short_cases[] = {
      {std::string("7\0", 2), 7}, {std::string("\0" "7", 2), 7}, {"7", 7}, {"42 ", 42}, {"1234", 1234},
  };
  for (const auto& c : short_cases) {
    const json_parse_result result = parse_schema_json(c.bytes);
    ASSERT_TRUE(result.value.has_value()) << c.bytes;
    EXPECT_EQ(*result.value, field_value(c.value));
  }
}

TEST(json_reader_test, schema_catalogue_faults) {
  // Positions count decoded characters, and a leading mark is left out: in the fourth row the bad
  // byte is character 1, right after the bracket. Just one mark is dropped, so a second one is a
  // fault at character 0. The last three rows break the encoding itself, with a high surrogate
  // followed by an ordinary letter, a single leftover byte, and the UTF-32 value 0x110000, one
  // above the last code point.
  const error_case cases[] = {
      {encode(U"[\r\n\u00e9]", 2, false), "Expecting value", 2, 1, 2},
      {encode(U"[\"\U0001F600\" 1]", 4, true), "Expecting ',' delimiter", 1, 6, 5},
      {"\xef\xbb\xbf\xef\xbb\xbf[]", "Unexpected UTF-8 BOM", 1, 1, 0},
      {"\xef\xbb\xbf[\xff]", "Invalid UTF-8 byte", 1, 2, 1},
      {encode(U"[\n1", 2, true) + std::string("\xd8\x00\x00\x41", 4), "Invalid UTF-16 data", 2, 2, 3},
      {encode(U"[1", 2, false) + std::string("\x00", 1), "Invalid UTF-16 data", 1, 3, 2},
      {encode(U"[1", 4, false) + std::string("\x00\x00\x11\x00", 4), "Invalid UTF-32 data", 1, 3, 2},
  };
  for (const error_case& c : cases) {
    const json_parse_result result = parse_schema_json(c.text);
    // The messages name the expected description and not the text, which holds NULs and raw bytes.
    // expect_error does not fit here because it calls parse_mod_json.
    ASSERT_TRUE(result.error.has_value()) << c.description;
    EXPECT_EQ(result.error->description, c.description);
    EXPECT_EQ(result.error->line, c.line) << c.description;
    EXPECT_EQ(result.error->column, c.column) << c.description;
    EXPECT_EQ(result.error->character, c.character) << c.description;
  }
}

}  // namespace
}  // namespace veshdlc
