/*
 * Checks json_text in two ways: against exact expected strings, and by round trips in which
 * parse_mod_json must give back the value that was written. The round-trip tests hand their values
 * to expect_round_trip, which writes, parses and then calls identical for a comparison stricter
 * than plain equality. One test feeds it a fixed table of edge values, the other 500 values from
 * value_generator. The generator owns a random engine with a fixed seed, so its values depend on
 * the order in which its methods draw from that engine.
 */
#include "format/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "base/utf8.hpp"
#include "format/json_reader.hpp"

namespace veshdlc {
namespace {

// The braces at a call become the elements, so list({}) is an empty array while list({list({})})
// is an array that holds one empty array.
field_value list(std::initializer_list<field_value> items) { return value_list(items); }

field_value object(std::initializer_list<object_member> members) { return json_object{members}; }

TEST(json_writer_test, nested_value_exact_text) {
  // The name mixes UTF-8 sequences of two, three and four bytes. The last one, U+1F600, needs a
  // surrogate pair: less 0x10000 it is 0xF600, whose upper ten bits give d83d and lower ten bits
  // de00.
  const field_value value = object({
      {"name", "Zo\xc3\xab \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"\xe5\x90\x8d", list({1, -2.5, true, false, json_null{}, list({})})},
      {"empty", object({})},
      {"nested", object({{"a", list({object({}), list({list({"x"})})})}})},
      {"last", 1e16},
  });
  // Members stay in the order given, each level indents by four spaces, empty containers stay on
  // one line at whatever depth, and no newline follows the last brace.
  const std::string expected =
      "{\n"
      "    \"name\": \"Zo\\u00eb \\u20ac \\ud83d\\ude00\",\n"
      "    \"\\u540d\": [\n"
      "        1,\n"
      "        -2.5,\n"
      "        true,\n"
      "        false,\n"
      "        null,\n"
      "        []\n"
      "    ],\n"
      "    \"empty\": {},\n"
      "    \"nested\": {\n"
      "        \"a\": [\n"
      "            {},\n"
      "            [\n"
      "                [\n"
      "                    \"x\"\n"
      "                ]\n"
      "            ]\n"
      "        ]\n"
      "    },\n"
      "    \"last\": 1e+16\n"
      "}";
  EXPECT_EQ(json_text(value), expected);
}

struct text_case {
  field_value value;
  std::string text;
};

TEST(json_writer_test, scalars_and_empty_containers) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // A double keeps a decimal point or an exponent, so 100.0 cannot be read back as the integer
  // 100. NaN and the infinities are written as bare words that standard JSON lacks, and a
  // composite key comes out as an ordinary array.
  const text_case cases[] = {
      {5, "5"},
      {-42, "-42"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      {100.0, "100.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {1e-05, "1e-05"},
      {1e16, "1e+16"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {kInf, "Infinity"},
      {-kInf, "-Infinity"},
      {true, "true"},
      {false, "false"},
      {json_null{}, "null"},
      {list({}), "[]"},
      {object({}), "{}"},
      {list({list({})}), "[\n    []\n]"},
      {composite_key{{1, "a"}}, "[\n    1,\n    \"a\"\n]"},
  };
  for (const text_case& c : cases) EXPECT_EQ(json_text(c.value), c.text) << c.text;
}

TEST(json_writer_test, string_escapes) {
  // The text is pure ASCII: DEL is escaped as well, while the slash stays bare. The string that
  // starts with a zero byte needs its explicit length of 5, or it would end at once. In the
  // malformed row the stray ff and the cut-off c3 each become one U+FFFD.
  const text_case cases[] = {
      {"", "\"\""},
      {"plain / text ~", "\"plain / text ~\""},
      {"\"quoted\" back\\slash", "\"\\\"quoted\\\" back\\\\slash\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\0\x01\x0b\x1f\x7f", 5), "\"\\u0000\\u0001\\u000b\\u001f\\u007f\""},
      {"\xc2\x80\xc2\xa0\xc3\xbf", "\"\\u0080\\u00a0\\u00ff\""},
      {"\xef\xbf\xbf\xef\xbb\xbf", "\"\\uffff\\ufeff\""},
      {"\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", "\"\\ud800\\udc00\\udbff\\udfff\""},
      // Bytes that are not UTF-8 cannot be written as they are.
      {"a\xff" "b\xc3", "\"a\\ufffdb\\ufffd\""},
      // Raw bytes: one character per byte.
      {byte_string{"A\x80\xff"}, "\"A\\u0080\\u00ff\""},
  };
  for (const text_case& c : cases) EXPECT_EQ(json_text(c.value), c.text) << c.text;
  // Member names go through the same escaping as string values.
  EXPECT_EQ(json_text(object({{"a\"\xc3\xa9\n", 1}})), "{\n    \"a\\\"\\u00e9\\n\": 1\n}");
}

// Deep enough that the indentation dominates the text; read back to the same depth.
TEST(json_writer_test, deep_value) {
  // The text holds four million spaces: the member lines indent by 4 up to 4000, the closing
  // braces by 3996 down to 0.
  constexpr std::size_t kDepth = 1000;
  field_value value = 7;
  for (std::size_t i = 0; i < kDepth; ++i) {
    // Builds from the inside out: each pass makes the value so far the only member of a new
    // object, moved so that the chain is not copied again.
    json_object wrapper;
    wrapper.members.push_back({"k", std::move(value)});
    value = field_value(std::move(wrapper));
  }
  const std::string text = json_text(value);
  const std::string start = "{\n    \"k\": {\n        \"k\": {\n";
  const std::string end = "\n        }\n    }\n}";
  EXPECT_EQ(text.substr(0, start.size()), start);
  EXPECT_EQ(text.substr(text.size() - end.size()), end);
  const json_parse_result result = parse_mod_json(text);
  ASSERT_TRUE(result.value.has_value());
  const field_value* v = &*result.value;
  // Walks down with a pointer instead of recursing; the assertion stops the test before get is
  // called on another kind.
  for (std::size_t i = 0; i < kDepth; ++i) {
    ASSERT_TRUE(v->is_object());
    v = &v->get<json_object>().members.at(0).value;
  }
  EXPECT_EQ(*v, field_value(7));
}

// ---- Round trip: what json_text writes, parse_mod_json reads back unchanged ----

// Same kinds, same member order, doubles bit for bit (any NaN matches any NaN). The values
// compared here are shallow, so recursion is fine.
::testing::AssertionResult identical(const field_value& a, const field_value& b) {
  // Must come first: the get calls on b below rely on both sides holding the same alternative. It
  // also tells 1 from 1.0, which print differently but are numerically equal.
  if (a.data().index() != b.data().index()) {
    return ::testing::AssertionFailure() << "kinds differ: " << json_text(a) << " / " << json_text(b);
  }
  if (const double* x = a.get_if<double>()) {
    const double y = b.get<double>();
    // The text NaN carries neither sign nor payload, so NaNs are matched before the byte
    // comparison, which in turn tells -0.0 from 0.0.
    if (std::isnan(*x) && std::isnan(y)) return ::testing::AssertionSuccess();
    if (std::memcmp(x, &y, sizeof y) != 0) return ::testing::AssertionFailure() << *x << " != " << y;
    return ::testing::AssertionSuccess();
  }
  if (const auto* l = a.get_if<value_list>()) {
    const value_list& m = b.get<value_list>();
    if (l->size() != m.size()) return ::testing::AssertionFailure() << "array sizes differ";
    for (std::size_t i = 0; i < l->size(); ++i) {
      if (auto r = identical((*l)[i], m[i]); !r) return r;
    }
    return ::testing::AssertionSuccess();
  }
  if (const auto* o = a.get_if<json_object>()) {
    const json_object& p = b.get<json_object>();
    if (o->members.size() != p.members.size()) return ::testing::AssertionFailure() << "object sizes differ";
    for (std::size_t i = 0; i < o->members.size(); ++i) {
      if (o->members[i].name != p.members[i].name) {
        return ::testing::AssertionFailure() << "names differ: " << o->members[i].name << " / " << p.members[i].name;
      }
      if (auto r = identical(o->members[i].value, p.members[i].value); !r) return r;
    }
    return ::testing::AssertionSuccess();
  }
  if (a == b) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << json_text(a) << " != " << json_text(b);
}

// The assertion returns from this helper only, so a caller's loop goes on to its next value. The
// error is dereferenced just when parsing failed, because the message is evaluated only then.
void expect_round_trip(const field_value& value) {
  const std::string text = json_text(value);
  const json_parse_result result = parse_mod_json(text);
  ASSERT_TRUE(result.value.has_value()) << text << "\n" << result.error->description << " at "
                                        << result.error->character;
  EXPECT_TRUE(identical(value, *result.value)) << text;
}

TEST(json_writer_test, round_trip_table) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const field_value cases[] = {
      0,
      -1,
      std::numeric_limits<std::int64_t>::min(),
      std::numeric_limits<std::int64_t>::max(),
      std::uint64_t{9223372036854775808ULL},
      std::numeric_limits<std::uint64_t>::max(),
      0.0,
      -0.0,
      100.0,
      0.1,
      -1.5e-300,
      1e16,
      1e-05,
      123456789.125,
      5e-324,
      1.7976931348623157e308,
      std::numeric_limits<double>::quiet_NaN(),
      kInf,
      -kInf,
      true,
      json_null{},
      "",
      std::string("\0", 1) + "\x01\x1f\x7f \"\\/\b\f\n\r\t",
      "Zo\xc3\xab \xe5\x90\x8d \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf \xef\xbf\xbf",
      list({}),
      object({}),
      list({1, 1.0, list({list({})}), object({{"", object({})}})}),
      object({{"z", 1}, {"a", list({2.5, "x"})}, {"\xc3\xa9\n\"", object({{"k", json_null{}}})}}),
  };
  for (const field_value& value : cases) expect_round_trip(value);
}

// Values drawn at random from a fixed seed: numbers at the edges, strings over the whole code range.
class value_generator {
 public:
  field_value next(int depth) {
    // Beyond depth 3 only the six scalar cases can be drawn, so containers nest at most four deep
    // and the recursion ends.
    switch (pick(depth > 3 ? 6 : 8)) {
      case 0:
        return json_null{};
      case 1:
        return pick(2) == 1;
      case 2:
        return integer();
      case 3:
        return floating();
      case 4:
      case 5:
        return string();
      case 6: {
        value_list items;
        for (int i = pick(5); i > 0; --i) items.push_back(next(depth + 1));
        return field_value(std::move(items));
      }
      default: {
        json_object o;
        for (int i = pick(5); i > 0; --i) {
          std::string name = string();
          // A name drawn twice is skipped along with its value, so names stay unique and an object
          // may get fewer members than were picked.
          if (o.find(name) == nullptr) o.members.push_back({std::move(name), next(depth + 1)});
        }
        return field_value(std::move(o));
      }
    }
  }

 private:
  // The distribution includes both bounds, hence n - 1; n must be at least 1.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(engine_); }

  field_value integer() {
    const std::uint64_t bits = engine_();
    switch (pick(3)) {
      case 0:
        return static_cast<std::int64_t>(bits);
      case 1:
        return bits;
      default:
        // Small numbers: the remainder 0 gives -1000 and 2000 gives 1000.
        return static_cast<std::int64_t>(bits % 2001) - 1000;
    }
  }

  field_value floating() {
    double d = 0;
    if (pick(2) == 0) {
      const std::uint64_t bits = engine_();  // any bit pattern: subnormals, NaN, infinities
      std::memcpy(&d, &bits, sizeof d);
    } else {
      // Dividing by 64 is exact in binary, giving values from -781.25 to 781.234375.
      d = static_cast<double>(static_cast<std::int64_t>(engine_() % 100000) - 50000) / 64.0;
    }
    return d;
  }

  std::string string() {
    std::string s;
    for (int i = pick(8); i > 0; --i) {
      char32_t c = 0;
      // The four cases match the UTF-8 lengths of one to four bytes; the first includes NUL and
      // the other control characters.
      switch (pick(4)) {
        case 0:
          c = static_cast<char32_t>(pick(0x80));
          break;
        case 1:
          c = static_cast<char32_t>(0x80 + pick(0x800 - 0x80));
          break;
        case 2:
          c = static_cast<char32_t>(0x800 + pick(0x10000 - 0x800));
          // Surrogates are not valid characters in UTF-8 and would not survive the round trip, so
          // U+FFFD takes their place.
          if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
          break;
        default:
          c = static_cast<char32_t>(0x10000 + pick(0x110000 - 0x10000));
      }
      append_utf8(s, c);
    }
    return s;
  }

  std::mt19937_64 engine_{20240517};
};

TEST(json_writer_test, round_trip_random_values) {
  value_generator generator;
  for (int i = 0; i < 500; ++i) {
    SCOPED_TRACE(i);
    expect_round_trip(generator.next(0));
    // Stops at the first bad value; the trace above names its index.
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace veshdlc
