/*
 * Pins down the exact text given to values, since the expected strings are compared character by
 * character. Most tests walk a table of cases and pass each value to text_form, which handles
 * numbers, booleans, strings, lists and keys, nested ones included. The number, template and hex
 * helpers are also called directly.
 */
#include "format/text_form.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace veshdlc {
namespace {

field_value list(std::initializer_list<field_value> items) { return value_list(items); }
// Takes the same parts as list() but wraps them as a key, which is what turns the square brackets
// of the text into round ones.
field_value key(std::initializer_list<field_value> parts) { return composite_key{value_list(parts)}; }

struct double_case {
  double value;
  const char* text;
};

TEST(text_form_test, doubles_in_shortest_round_trip_form) {
  // A whole number keeps its ".0", which tells it from an integer. Doubles near 1.2e15 lie 0.25
  // apart, so the inputs ending in .7 and .8 are both stored as .75 and must share one text.
  const double_case cases[] = {
      {100.0, "100.0"},
      {1.5, "1.5"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {123456789012345.0, "123456789012345.0"},
      {1234567890123456.8, "1234567890123456.8"},
      {1234567890123456.7, "1234567890123456.8"},  // the nearest double
      {1e15, "1000000000000000.0"},                // last exponent written out in full
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},  // first exponent written in exponent form
      {1.5e16, "1.5e+16"},
      {-1e16, "-1e+16"},
      {0.0001, "0.0001"},  // last small exponent written out in full
      {0.00012, "0.00012"},
      {1e-05, "1e-05"},  // first small exponent in exponent form
      {-1e-05, "-1e-05"},
      {1.5e-07, "1.5e-07"},
      {1e+100, "1e+100"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
  };
  for (const double_case& c : cases) {
    // Comparing texts rather than numbers tells -0.0 from 0.0 and lets NaN be checked, as NaN
    // never equals itself.
    EXPECT_EQ(double_text(c.value), c.text);
    EXPECT_EQ(text_form(c.value), c.text);
  }
}

struct value_case {
  field_value value;
  const char* text;
};

TEST(text_form_test, values) {
  // The two 64-bit limits need both a signed and an unsigned integer type behind field_value. A
  // key with one part gets a trailing comma, so (7,) cannot be taken for a 7 in brackets.
  const value_case cases[] = {
      {0, "0"},
      {-42, "-42"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      {true, "True"},
      {false, "False"},
      {1.0, "1.0"},
      // A string standing alone is written as it is, escapes and all.
      {"plain", "plain"},
      {"it's\ta \"test\"\n", "it's\ta \"test\"\n"},
      {"", ""},
      {list({}), "[]"},
      {list({1, 2.5, true, -3}), "[1, 2.5, True, -3]"},
      {list({"a.veshdlc.json", "b.veshdlc.json"}), "['a.veshdlc.json', 'b.veshdlc.json']"},
      {list({""}), "['']"},
      {list({list({}), list({1, list({"x"})})}), "[[], [1, ['x']]]"},
      {key({12, "abc"}), "(12, 'abc')"},
      {key({7}), "(7,)"},
      {key({"a"}), "('a',)"},
      {key({1.0, false}), "(1.0, False)"},
      {list({key({1, "a"}), key({2, "b"})}), "[(1, 'a'), (2, 'b')]"},
  };
  for (const value_case& c : cases) {
    EXPECT_EQ(text_form(c.value), c.text);
  }
}

// The text is a std::string, not a pointer, so that the case holding a single zero byte keeps its
// length of 1.
struct quoted_case {
  std::string text;
  const char* quoted;
};

TEST(text_form_test, strings_inside_lists_and_keys_are_quoted_and_escaped) {
  // The outer quotes stay single even around an apostrophe, which is escaped instead. Control
  // characters without a short escape are written by code point, not by byte: the two bytes C2 85
  // are U+0085 and become \x85. From U+00A0 on, the bytes pass through unchanged.
  const quoted_case cases[] = {
      {"abc", "'abc'"},
      {"back\\slash", "'back\\\\slash'"},
      {"it's", "'it\\'s'"},
      {"say \"hi\"", "'say \"hi\"'"},
      {"a\nb\rc\td", "'a\\nb\\rc\\td'"},
      {std::string("\0", 1), "'\\x00'"},
      {"\x01", "'\\x01'"},
      {"\x0b\x0c", "'\\x0b\\x0c'"},
      {"\x1b[0m", "'\\x1b[0m'"},
      {"\x1f", "'\\x1f'"},
      {" ~", "' ~'"},
      {"\x7f", "'\\x7f'"},
      {"\xc2\x80", "'\\x80'"},            // U+0080
      {"\xc2\x85" "x", "'\\x85x'"},       // U+0085, then a plain letter
      {"\xc2\x9f", "'\\x9f'"},            // U+009F
      {"\xc2\xa0", "'\xc2\xa0'"},         // U+00A0 no-break space stays raw
      {"caf\xc3\xa9", "'caf\xc3\xa9'"},   // é
      {"\xe5\x90\x8d", "'\xe5\x90\x8d'"}, // 名
      {"\xf0\x9f\x98\x80", "'\xf0\x9f\x98\x80'"},  // U+1F600
  };
  for (const quoted_case& c : cases) {
    EXPECT_EQ(text_form(list({c.text})), "[" + std::string(c.quoted) + "]");
    EXPECT_EQ(text_form(key({c.text})), "(" + std::string(c.quoted) + ",)");
    // Alone, the same string is not touched.
    EXPECT_EQ(text_form(c.text), c.text);
  }
}

// An initializer_list does not own its elements. The args stay valid because the cases are
// brace-initialised in the same scope as the loop that reads them.
struct template_case {
  const char* pattern;
  std::initializer_list<std::string_view> args;
  const char* filled;
};

TEST(text_form_test, fill_template) {
  // An empty {} takes the first argument, numbered ones may repeat or come in any order, and an
  // argument without a placeholder is ignored.
  const template_case cases[] = {
      {"{0} and {1}", {"a", "b"}, "a and b"},
      {"{1} before {0}, then {1} again", {"a", "b"}, "b before a, then b again"},
      {"{0}{0}{0}", {"x"}, "xxx"},
      {"Error, data type \"{}\" is not an array as expected, press Enter to quit!",
       {"items"},
       "Error, data type \"items\" is not an array as expected, press Enter to quit!"},
      {"no placeholders", {"unused"}, "no placeholders"},
      {"{0} is {1}", {"", "empty"}, " is empty"},
      {"{0}", {"{1}"}, "{1}"},  // an argument is not filled in again
  };
  for (const template_case& c : cases) {
    EXPECT_EQ(fill_template(c.pattern, c.args), c.filled) << c.pattern;
  }
}

TEST(text_form_test, hex32_is_always_0x_and_eight_lower_case_digits) {
  EXPECT_EQ(hex32(0), "0x00000000");
  // Padding keeps the length at 10 characters: 5 gets seven zeros in front.
  EXPECT_EQ(hex32(5), "0x00000005");
  EXPECT_EQ(hex32(0x1234ABCD), "0x1234abcd");
  EXPECT_EQ(hex32(0xFFFFFFFF), "0xffffffff");
}

}  // namespace
}  // namespace veshdlc
