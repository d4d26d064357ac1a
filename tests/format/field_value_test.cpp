/*
 * Checks how field_value compares, hashes and stores what it is given, and that very deep values
 * can be destroyed. One table of pairs drives the equality test, which compares each pair in both
 * directions and, for equal pairs, checks that field_value_hash agrees. The set test needs both
 * properties together, because an unordered_set finds a value of another number kind just when the
 * hashes match and the comparison then succeeds. The last two tests build nests by repeated moves
 * and let the destructor or an assignment take them apart.
 */
#include "format/field_value.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "format/text_form.hpp"

namespace veshdlc {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::uint64_t kUint64Max = std::numeric_limits<std::uint64_t>::max();
// The first integer above the int64 range, so it marks the point where storage switches to uint64.
constexpr std::uint64_t kTwoPow63 = std::uint64_t{1} << 63;

field_value list(std::initializer_list<field_value> items) { return value_list(items); }
// Takes its parts the same way as list, so a key and an array with equal contents can be set
// against each other.
field_value key(std::initializer_list<field_value> parts) { return composite_key{value_list(parts)}; }
// A plain literal becomes text, so byte strings need this explicit wrapper. A literal argument
// ends at its first NUL.
field_value bytes(std::string b) { return byte_string{std::move(b)}; }

// One row of the table. The order of a and b does not matter, because the test compares them both
// ways.
struct equality_case {
  const char* label;
  field_value a;
  field_value b;
  bool equal;
};

std::vector<equality_case> equality_cases() {
  // Several rows sit where a double runs out of precision. 2^53+1 has no double of its own and
  // would round to 2^53, so a comparison made through double would call that pair equal; the
  // uint64 maximum against 2^64 is the same trap.
  return {
      // Numbers compare by value whatever their kind.
      {"1 == 1.0", 1, 1.0, true},
      {"1 == true", 1, true, true},
      {"1.0 == true", 1.0, true, true},
      {"0 == false", 0, false, true},
      {"0.0 == false", 0.0, false, true},
      {"-0.0 == false", -0.0, false, true},
      {"-0.0 == 0", -0.0, 0, true},
      {"-0.0 == 0.0", -0.0, 0.0, true},
      {"2 != true", 2, true, false},
      {"1.5 != 1", 1.5, 1, false},
      {"0.5 == 0.5", 0.5, 0.5, true},
      {"-7 == -7.0", -7, -7.0, true},
      {"false != true", false, true, false},
      // Exact 64-bit comparison, never rounded through a double.
      {"2^53+1 != 2^53 as double", std::int64_t{9007199254740993}, 9007199254740992.0, false},
      {"2^53 == 2^53 as double", std::int64_t{9007199254740992}, 9007199254740992.0, true},
      {"uint64 max != 2^64 as double", kUint64Max, 1.8446744073709552e19, false},
      {"2^64-2048 == its double", std::uint64_t{18446744073709549568ULL}, 18446744073709549568.0, true},
      {"2^63 as uint64 == its double", kTwoPow63, 9223372036854775808.0, true},
      {"int64 max != 2^63 as double", kInt64Max, 9223372036854775808.0, false},
      {"int64 min == -2^63 as double", kInt64Min, -9223372036854775808.0, true},
      {"int64 max != 2^63 as uint64", kInt64Max, kTwoPow63, false},
      {"uint64 max == uint64 max", kUint64Max, kUint64Max, true},
      {"1e300 != 0", 1e300, 0, false},
      // Strings by characters; bytes never equal text.
      {"same strings", "abc", "abc", true},
      {"different strings", "abc", "abd", false},
      {"empty strings", "", "", true},
      {"embedded NUL counts", std::string("a\0b", 3), "a", false},
      {"string '1' != 1", "1", 1, false},
      {"bytes != string", bytes("abc"), "abc", false},
      {"empty bytes != empty string", bytes(""), "", false},
      {"same bytes", bytes("a\x01"), bytes("a\x01"), true},
      {"different bytes", bytes("a"), bytes("b"), false},
      {"null == null", json_null{}, json_null{}, true},
      {"null != 0", json_null{}, 0, false},
      {"null != empty string", json_null{}, "", false},
      // Arrays element by element.
      {"arrays across number kinds", list({1, "a", true}), list({1.0, "a", 1}), true},
      {"empty arrays", list({}), list({}), true},
      {"array lengths differ", list({1}), list({1, 2}), false},
      {"array order matters", list({1, 2}), list({2, 1}), false},
      {"nested arrays", list({list({1}), list({})}), list({list({true}), list({})}), true},
      {"nested arrays differ", list({list({1})}), list({list({2})}), false},
      {"array != its single value", list({7}), 7, false},
      // Composite keys element by element, never equal to a single value or an array.
      {"keys across number kinds", key({1, "a"}), key({1.0, "a"}), true},
      {"keys differ in a part", key({1, "a"}), key({1, "b"}), false},
      {"keys differ in length", key({1}), key({1, "a"}), false},
      {"one-part key != its value", key({7}), 7, false},
      {"one-part key != its string", key({"a"}), "a", false},
      {"key != array of the same parts", key({1, "a"}), list({1, "a"}), false},
      {"key with exact 64-bit parts", key({std::int64_t{9007199254740993}}), key({9007199254740992.0}), false},
  };
}

TEST(field_value_test, equality_across_kinds) {
  const field_value_hash hash;
  for (const equality_case& c : equality_cases()) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.a == c.b, c.equal) << text_form(c.a) << " vs " << text_form(c.b);
    EXPECT_EQ(c.b == c.a, c.equal) << "not symmetric";
    // The hash is checked for equal pairs alone, since unequal values are allowed to collide.
    if (c.equal) {
      EXPECT_EQ(hash(c.a), hash(c.b)) << "equal values must hash alike";
    }
  }
}

TEST(field_value_test, nan_equals_nothing) {
  const field_value nan = kNan;
  // Comparing the object with itself rules out a shortcut that takes the same address to mean
  // equal.
  EXPECT_FALSE(nan == nan);
  EXPECT_FALSE(nan == field_value(kNan));
  EXPECT_FALSE(nan == field_value(0));
  EXPECT_FALSE(nan == field_value(false));

  const field_value nan_key = key({1, kNan});
  // One NaN part makes the whole key unequal to itself, although its first part, 1, matches.
  EXPECT_FALSE(nan_key == nan_key);
  const field_value nan_list = list({kNan});
  EXPECT_FALSE(nan_list == nan_list);
}

TEST(field_value_test, integers_are_stored_canonically) {
  // Values that fit an int64 are int64 whatever type they came from; only larger ones are uint64.
  EXPECT_NE(field_value(std::uint64_t{5}).get_if<std::int64_t>(), nullptr);
  // The largest value that still fits an int64, handed over as a uint64. One more, 2^63 on the
  // next line, has to stay uint64.
  EXPECT_NE(field_value(static_cast<std::uint64_t>(kInt64Max)).get_if<std::int64_t>(), nullptr);
  EXPECT_NE(field_value(kTwoPow63).get_if<std::uint64_t>(), nullptr);
  EXPECT_NE(field_value(std::uint16_t{7}).get_if<std::int64_t>(), nullptr);
  EXPECT_EQ(field_value(std::int8_t{-3}).get<std::int64_t>(), -3);
}

TEST(field_value_test, hash_set_finds_values_of_other_kinds) {
  std::unordered_set<field_value, field_value_hash> set;
  set.insert(1);
  set.insert(0);
  set.insert("a");
  set.insert(key({1, "a"}));
  set.insert(std::int64_t{9007199254740992});
  set.insert(kTwoPow63);
  set.insert(kInt64Min);
  // 1e19 is exact as a double and lies above 2^63, so the lookup below can reach it with a uint64
  // integer.
  set.insert(1e19);
  set.insert(2.5);

  // Each value has to find its one counterpart: true and 1.0 find 1, false and both zeros find 0,
  // and 2^63 given as a double finds the stored uint64.
  const field_value present[] = {
      true, 1.0, false, -0.0, 0.0, key({1.0, "a"}), key({true, "a"}), 9007199254740992.0, 9223372036854775808.0,
      -9223372036854775808.0, std::uint64_t{10000000000000000000ULL}, 2.5,
  };
  for (const field_value& v : present) {
    EXPECT_EQ(set.count(v), 1U) << text_form(v);
  }

  // Near misses. 2^53+1 and the int64 maximum would round to 2^53 and 2^63, both in the set, if
  // they were compared as doubles. NaN finds nothing because it equals nothing.
  const field_value absent[] = {
      2, std::int64_t{9007199254740993}, bytes("a"), list({"a"}), key({"a"}), key({1}), kInt64Max, kNan, json_null{},
  };
  for (const field_value& v : absent) {
    EXPECT_EQ(set.count(v), 0U) << text_form(v);
  }

  // Inserting a value equal to one already present adds nothing.
  const std::size_t before = set.size();
  EXPECT_FALSE(set.insert(true).second);
  EXPECT_FALSE(set.insert(key({1.0, "a"})).second);
  EXPECT_FALSE(set.insert(-0.0).second);
  EXPECT_EQ(set.size(), before);
}

constexpr int kDeepNesting = 100000;

TEST(field_value_test, deeply_nested_array_is_destroyed_without_recursion) {
  field_value v = 1;
  for (int i = 0; i < kDeepNesting; ++i) {
    value_list outer;
    // Moving hands the nest built so far to the new outer list, and the next line puts that list
    // back into v for the following pass.
    outer.push_back(std::move(v));
    v = field_value(std::move(outer));
  }
  EXPECT_TRUE(v.is_array());
  // v goes out of scope here; a recursive teardown would overflow the stack.
}

TEST(field_value_test, deeply_nested_mixed_containers_are_destroyed_without_recursion) {
  // Arrays, objects and composite keys in turn, with a sibling at every level.
  field_value v = "leaf";
  // The leaf goes into an array at i = 0, an object at 1 and a key at 2. The last pass has i =
  // 99999, which leaves remainder 0, so the outermost layer is an array.
  for (int i = 0; i < kDeepNesting; ++i) {
    switch (i % 3) {
      case 0: {
        value_list outer;
        outer.push_back(std::move(v));
        outer.push_back(list({1, 2}));
        v = field_value(std::move(outer));
        break;
      }
      case 1: {
        json_object object;
        // Here the sibling comes before the nested child, while in the array it comes after, so
        // the teardown meets the deep branch at different positions.
        object.members.push_back({"first", list({"x"})});
        object.members.push_back({"child", std::move(v)});
        v = field_value(std::move(object));
        break;
      }
      default: {
        composite_key k;
        k.parts.push_back(std::move(v));
        v = field_value(std::move(k));
        break;
      }
    }
  }
  // Replacing the value tears down the old one just as the destructor does.
  v = field_value(0);
  EXPECT_TRUE(v == field_value(0));
}

}  // namespace
}  // namespace veshdlc
