/*
 * Checks the binary record layouts: parsing a layout text into items, packing values into bytes,
 * unpacking them again, and the exact messages of layout_error. Most tests go through the small
 * helpers pack, unpack and pack_error, which parse the layout text anew and start from an empty
 * output; tests that need to see appending or an untouched output call layout_pack and
 * layout_unpack directly. Expected records are written as little-endian hex, and reverse_fields
 * derives the big-endian form from them. Results are compared with expect_identical where the
 * stored alternative matters as well as the value.
 */
#include "format/layout.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "format/text_form.hpp"

namespace veshdlc {
namespace {

// "00 4a ff" -> the three bytes.
std::string hex_bytes(std::string_view hex) {
  // The first digit of a pair waits in high, with -1 meaning none: for 4a, high becomes 4 and then
  // 4 * 16 + 10 = 74 is appended. Characters other than 0-9 and a-f are skipped, capitals
  // included, so spaces may stand anywhere. A lone last digit is dropped.
  std::string out;
  int high = -1;
  for (const char c : hex) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      continue;
    }
    if (high < 0) {
      high = digit;
    } else {
      out += static_cast<char>(high * 16 + digit);
      high = -1;
    }
  }
  return out;
}

// Each value's bytes reversed: the big-endian form of a little-endian record whose fields are
// given by their widths.
std::string reverse_fields(const std::string& le, const std::vector<std::size_t>& widths) {
  std::string out;
  std::size_t at = 0;
  for (const std::size_t w : widths) {
    // Reads the field from at to at + w backwards by mirroring both ends into reverse iterators.
    // For the bytes 01 02 03 with widths 1 and 2, the first pass appends 01 and the second 03 02.
    // The widths must not add up to more than the record, or the iterators would leave it.
    out.append(le.rbegin() + static_cast<std::ptrdiff_t>(le.size() - at - w),
               le.rbegin() + static_cast<std::ptrdiff_t>(le.size() - at));
    at += w;
  }
  return out;
}

// A plain literal ends at its first zero byte when it becomes a string_view, so callers with
// embedded zeros pass a view with an explicit length. The result is the byte string kind, which
// the codes c and s require; ordinary text is refused there.
byte_string bytes(std::string_view s) {
  return byte_string{std::string(s)};
}

std::string pack(std::string_view text, const std::vector<field_value>& values) {
  std::string out;
  layout_pack(layout(text), values, out);
  return out;
}

std::vector<field_value> unpack(std::string_view text, std::string_view data) {
  std::vector<field_value> out;
  layout_unpack(layout(text), data, out);
  return out;
}

// Turns a failure into a comparable string. The marker returned when nothing is thrown makes a
// wrongly accepted value show up as an ordinary mismatch. An error from parsing the layout text is
// caught here too, while other exception types pass through.
std::string pack_error(std::string_view text, const std::vector<field_value>& values) {
  try {
    pack(text, values);
  } catch (const layout_error& e) {
    return e.what();
  }
  return "(no error)";
}

// Same value and the same stored alternative (int64 vs uint64, bool vs integer, -0.0 vs 0.0).
void expect_identical(const std::vector<field_value>& got, const std::vector<field_value>& want) {
  // Has to be fatal, since the loop indexes both vectors by the size of the first.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE("value " + std::to_string(i));
    EXPECT_EQ(got[i].data().index(), want[i].data().index());
    EXPECT_EQ(got[i], want[i]);
    // Equality holds between 0.0 and -0.0, so the sign is compared separately.
    if (want[i].is_double() && got[i].is_double()) {
      EXPECT_EQ(std::signbit(got[i].get<double>()), std::signbit(want[i].get<double>()));
    }
  }
}

// ---- parsing ----------------------------------------------------------------------------------

struct parse_case {
  const char* text;
  std::size_t size;
  std::size_t values;
};

TEST(LayoutParseTest, SizesAndValueCounts) {
  // Sizes are plain sums with no alignment: 2i, 3x and q make 8 + 3 + 8 = 19 bytes. The long row
  // has sixteen codes but fifteen values, because x takes none. A count is decimal even with a
  // leading zero, so 010 means ten. The last two rows land exactly on the limit, the second as
  // 268435456 * 8 = 2147483648 bytes; they are parsed but never packed, so no such buffer is
  // needed.
  const parse_case cases[] = {
      {.text = "<", .size = 0, .values = 0},
      {.text = "<xcbB?hHiIlLqQefd", .size = 55, .values = 15},
      {.text = "<3H", .size = 6, .values = 3},
      {.text = "<0I", .size = 0, .values = 0},
      {.text = "<2H0q1B", .size = 5, .values = 3},
      {.text = "<5s", .size = 5, .values = 1},
      {.text = "<s", .size = 1, .values = 1},
      {.text = "<0s", .size = 0, .values = 1},
      {.text = "<4x", .size = 4, .values = 0},
      {.text = "< 2i  3x q ", .size = 19, .values = 3},
      {.text = "<010B", .size = 10, .values = 10},
      {.text = "<2147483648x", .size = kMaxLayoutSize, .values = 0},
      {.text = "<268435456q", .size = kMaxLayoutSize, .values = 268435456},
  };
  for (const parse_case& c : cases) {
    SCOPED_TRACE(c.text);
    const layout l(c.text);
    EXPECT_EQ(l.text(), c.text);
    EXPECT_EQ(l.size(), c.size);
    EXPECT_EQ(layout_size(l), c.size);
    EXPECT_EQ(l.value_count(), c.values);
  }
}

TEST(LayoutParseTest, ByteOrderCharacters) {
  // The mark ! means big-endian just as > does, and = follows the machine the test runs on, so its
  // expectation is computed.
  EXPECT_FALSE(layout("<h").big_endian());
  EXPECT_TRUE(layout(">h").big_endian());
  EXPECT_TRUE(layout("!h").big_endian());
  EXPECT_EQ(layout("=h").big_endian(), std::endian::native == std::endian::big);
}

TEST(LayoutParseTest, ItemsKeepCodeAndCount) {
  // Spaces separate items without becoming items, a missing count is stored as 1, and an item with
  // count 0 is kept in the list.
  const layout l("<2i 5s x 0Q");
  ASSERT_EQ(l.items().size(), 4u);
  EXPECT_EQ(l.items()[0].code, 'i');
  EXPECT_EQ(l.items()[0].count, 2u);
  EXPECT_EQ(l.items()[1].code, 's');
  EXPECT_EQ(l.items()[1].count, 5u);
  EXPECT_EQ(l.items()[2].code, 'x');
  EXPECT_EQ(l.items()[2].count, 1u);
  EXPECT_EQ(l.items()[3].code, 'Q');
  EXPECT_EQ(l.items()[3].count, 0u);
  // 2i holds two values, 5s one, x and 0Q none.
  EXPECT_EQ(l.items()[0].value_count(), 2u);
  EXPECT_EQ(l.items()[1].value_count(), 1u);
  EXPECT_EQ(l.items()[2].value_count(), 0u);
  EXPECT_EQ(l.items()[3].value_count(), 0u);
}

TEST(LayoutParseTest, ValueCodesByIndexInAnyOrder) {
  // Small enough to have places, and too large for them: the walk gives the same codes.
  for (const bool placed : {true, false}) {
    // With kMaxPlacedValues integers, the string and the boolean push the value count two past
    // that limit, and the layout then keeps no places.
    const std::string many = placed ? "2" : std::to_string(kMaxPlacedValues);
    const layout l("<x" + many + "i 3s 2x 0Q ?");
    EXPECT_EQ(l.places().empty(), !placed);
    // The index of the 3s value, which follows the integers directly since the leading x holds no
    // value. The boolean sits at s + 1 for the same reason: 2x and 0Q in between add nothing.
    const std::size_t s = placed ? 2 : kMaxPlacedValues;
    // One object answers all the requests, which run forwards, past the end, back to the start and
    // forwards again, so a position remembered from an earlier request must not spoil a later one.
    layout_value_codes codes(l);
    EXPECT_EQ(codes.at(0), 'i');
    EXPECT_EQ(codes.at(s - 1), 'i');
    EXPECT_EQ(codes.at(s), 's');
    EXPECT_EQ(codes.at(s + 1), '?');
    EXPECT_EQ(codes.at(s + 2), 'x');  // past the last value
    EXPECT_EQ(codes.at(1), 'i');      // back again
    EXPECT_EQ(codes.at(s + 1), '?');
  }
  const layout padding("<4x");
  layout_value_codes none(padding);
  // Without any values, index 0 is already past the last one and gives x.
  EXPECT_EQ(none.at(0), 'x');
}

struct bad_layout_case {
  const char* text;
  const char* message;
};

TEST(LayoutParseTest, MalformedLayoutsAreRejectedQuotingTheText) {
  // Spaces are allowed between items but not before the byte-order character or between a count
  // and its code. Two limits are told apart: 2147483649x fails on the count itself, whereas
  // 268435457q has an acceptable count but needs 2147483656 bytes. The B after a full-size padding
  // item shows that the sum is checked too, and 1073741824I comes to 2^32 bytes, which 32-bit
  // arithmetic would wrap to 0.
  const bad_layout_case cases[] = {
      {.text = "", .message = "layout '' is empty; it must begin with '<', '>', '!' or '='"},
      {.text = "I",
       .message = "layout 'I' does not begin with a byte-order character ('<', '>', '!' or '=')"},
      {.text = "4I",
       .message = "layout '4I' does not begin with a byte-order character ('<', '>', '!' or '=')"},
      {.text = " <I",
       .message = "layout ' <I' does not begin with a byte-order character ('<', '>', '!' or '=')"},
      {.text = "@I",
       .message = "layout '@I' does not begin with a byte-order character ('<', '>', '!' or '=')"},
      {.text = "<4", .message = "layout '<4' ends with a count that has no code"},
      {.text = "<4 I", .message = "layout '<4 I' has a space between a count and its code"},
      {.text = "<p", .message = "layout '<p' has an unknown code 'p'"},
      {.text = "<2n", .message = "layout '<2n' has an unknown code 'n'"},
      {.text = "<N", .message = "layout '<N' has an unknown code 'N'"},
      {.text = "<IP", .message = "layout '<IP' has an unknown code 'P'"},
      {.text = "<I<", .message = "layout '<I<' has an unknown code '<'"},
      {.text = "<-1I", .message = "layout '<-1I' has an unknown code '-'"},
      {.text = "<I\t", .message = "layout '<I\t' has an unknown code '\t'"},
      {.text = "<99999999999999999999999I",
       .message = "layout '<99999999999999999999999I' has a count that is too large"},
      {.text = "<2147483649x", .message = "layout '<2147483649x' has a count that is too large"},
      {.text = "<268435457q", .message = "layout '<268435457q' describes more than 2147483648 bytes"},
      {.text = "<2147483648x B", .message = "layout '<2147483648x B' describes more than 2147483648 bytes"},
      {.text = "<1073741824I", .message = "layout '<1073741824I' describes more than 2147483648 bytes"},
  };
  for (const bad_layout_case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      layout l(c.text);
      // Reached only if the constructor did not throw.
      ADD_FAILURE() << "accepted, size " << l.size();
    } catch (const layout_error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// ---- round trips ------------------------------------------------------------------------------

struct round_trip_case {
  const char* body;  // the layout without its byte-order character
  std::vector<field_value> values;
  std::string little;               // the little-endian record
  std::vector<std::size_t> widths;  // field widths, to derive the big-endian record
};

// The widths list one entry per swapped unit, so a string or padding contributes a 1 for each byte
// and keeps its order when the record is reversed. The e and f rows use values those formats hold
// exactly, because unpacking must return the identical double; 0.1 therefore appears only under d.
// Rows with a zero count have neither bytes nor widths for that item.
std::vector<round_trip_case> round_trip_cases() {
  return {
      {.body = "xcbB?",
       .values = {bytes("A"), -1, 255, true},
       .little = hex_bytes("00 41 ff ff 01"),
       .widths = {1, 1, 1, 1, 1}},
      {.body = "2b2B",
       .values = {-128, 127, 0, 128},
       .little = hex_bytes("80 7f 00 80"),
       .widths = {1, 1, 1, 1}},
      {.body = "2h", .values = {-32768, 32767}, .little = hex_bytes("0080 ff7f"), .widths = {2, 2}},
      {.body = "H h", .values = {65535, -2}, .little = hex_bytes("ffff feff"), .widths = {2, 2}},
      {.body = "3H", .values = {1, 2, 0x0102}, .little = hex_bytes("0100 0200 0201"), .widths = {2, 2, 2}},
      {.body = "iI",
       .values = {-2147483647 - 1, 4294967295u},
       .little = hex_bytes("00000080 ffffffff"),
       .widths = {4, 4}},
      {.body = "lL", .values = {-1, 0x01020304}, .little = hex_bytes("ffffffff 04030201"), .widths = {4, 4}},
      {.body = "q",
       .values = {std::numeric_limits<std::int64_t>::min()},
       .little = hex_bytes("0000000000000080"),
       .widths = {8}},
      {.body = "q", .values = {-2}, .little = hex_bytes("feffffffffffffff"), .widths = {8}},
      {.body = "Q",
       .values = {std::numeric_limits<std::uint64_t>::max()},
       .little = hex_bytes("ffffffffffffffff"),
       .widths = {8}},
      {.body = "Q", .values = {0x0102030405060708}, .little = hex_bytes("0807060504030201"), .widths = {8}},
      {.body = "e", .values = {1.0}, .little = hex_bytes("003c"), .widths = {2}},
      {.body = "e", .values = {-0.0}, .little = hex_bytes("0080"), .widths = {2}},
      {.body = "e",
       .values = {-std::numeric_limits<double>::infinity()},
       .little = hex_bytes("00fc"),
       .widths = {2}},
      {.body = "f", .values = {1.5}, .little = hex_bytes("0000c03f"), .widths = {4}},
      {.body = "f",
       .values = {std::numeric_limits<double>::infinity()},
       .little = hex_bytes("0000807f"),
       .widths = {4}},
      {.body = "d", .values = {-2.0}, .little = hex_bytes("00000000000000c0"), .widths = {8}},
      {.body = "d", .values = {0.1}, .little = hex_bytes("9a9999999999b93f"), .widths = {8}},
      {.body = "5s",
       .values = {bytes(std::string_view("ab\0cd", 5))},
       .little = hex_bytes("61 62 00 63 64"),
       .widths = {1, 1, 1, 1, 1}},
      {.body = "3s2x?",
       .values = {bytes("abc"), false},
       .little = hex_bytes("616263 0000 00"),
       .widths = {1, 1, 1, 1, 1, 1}},
      {.body = "0s", .values = {bytes("")}, .little = "", .widths = {}},
      {.body = "0I", .values = {}, .little = "", .widths = {}},
      {.body = "0s0x0d B", .values = {bytes(""), 7}, .little = hex_bytes("07"), .widths = {1}},
  };
}

TEST(LayoutRoundTripTest, EveryCodeInBothByteOrders) {
  for (const round_trip_case& c : round_trip_cases()) {
    const std::string big = reverse_fields(c.little, c.widths);
    // The record expected for =, in the byte order of the host.
    const std::string host = std::endian::native == std::endian::big ? big : c.little;
    const std::pair<char, const std::string*> orders[] = {
        {'<', &c.little}, {'>', &big}, {'!', &big}, {'=', &host}};
    for (const auto& [order, record] : orders) {
      const std::string text = order + std::string(c.body);
      SCOPED_TRACE(text);
      // Packing and unpacking are each held against the written-out record, so two matching
      // mistakes in them could not cancel out.
      EXPECT_EQ(pack(text, c.values), *record);
      expect_identical(unpack(text, *record), c.values);
    }
  }
}

TEST(LayoutRoundTripTest, UnsignedAboveInt64MaxUnpacksAsUint64AndOthersAsInt64) {
  // The alternative depends on the value and not on the code: Q gives a uint64 for 2^64 - 1 but an
  // int64 for 5, and the largest I, 4294967295, still fits an int64.
  const auto max = unpack("<Q", hex_bytes("ffffffffffffffff"));
  ASSERT_NE(max[0].get_if<std::uint64_t>(), nullptr);
  EXPECT_EQ(max[0].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
  const auto small = unpack("<QI", hex_bytes("0500000000000000 ffffffff"));
  ASSERT_NE(small[0].get_if<std::int64_t>(), nullptr);
  EXPECT_EQ(small[0].get<std::int64_t>(), 5);
  ASSERT_NE(small[1].get_if<std::int64_t>(), nullptr);
  EXPECT_EQ(small[1].get<std::int64_t>(), 4294967295);
}

TEST(LayoutRoundTripTest, IntegerAtReadsWhatUnpackingGivesAndNothingElse) {
  // Every code once, in both byte orders, over bytes with the high bit set and clear.
  const std::string codes = "bBhHiIlLqQ?cefdx3s";
  for (const char order : {'<', '>'}) {
    const layout l(order + codes);
    for (const char fill : {'\x80', '\x7f', '\xff', '\x01'}) {
      std::string record(l.size(), fill);
      // Breaks the uniform fill so that a wrong byte order shows. The record has 58 bytes and byte
      // 29 is the last one of q: its most significant byte under <, its least significant under >.
      record[record.size() / 2] = '\x00';
      std::vector<field_value> values;
      layout_unpack(l, record, values);
      // Places exist for values only, so index i means the same value in both; x has no place.
      ASSERT_EQ(values.size(), l.places().size());
      for (std::size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(std::string(1, order) + l.places()[i].code + " fill " + std::to_string(fill));
        // A marker that the call must leave alone when it returns false, as it does for ?, c, e,
        // f, d and s.
        std::int64_t read = 42;
        const bool integer =
            std::string_view("bBhHiIlLqQ").find(l.places()[i].code) != std::string_view::npos;
        EXPECT_EQ(layout_unpack_integer_at(l, record, i, read), integer);
        if (!integer) {
          EXPECT_EQ(read, 42);
        } else if (const auto* u = values[i].get_if<std::uint64_t>()) {
          // A Q value above the int64 range is read as INT64_MAX. The fill ff, for example,
          // unpacks as 2^64 - 1 and is clamped here.
          EXPECT_GT(*u, static_cast<std::uint64_t>(INT64_MAX));
          EXPECT_EQ(read, INT64_MAX);
        } else {
          EXPECT_EQ(read, values[i].get<std::int64_t>());
        }
      }
    }
  }
}

TEST(LayoutRoundTripTest, PackAndUnpackAppend) {
  // The low byte 0x42 is B and goes first, so the number appears as BA after the existing text.
  std::string out = "head";
  layout_pack(layout("<H"), {0x4142}, out);
  EXPECT_EQ(out, "headBA");

  std::vector<field_value> values = {field_value("first")};
  // The big-endian layout reads the bytes 41 42 as 0x4142, and the byte 02 counts as true. The
  // value already in the vector stays in front.
  layout_unpack(layout(">H?"), hex_bytes("4142 02"), values);
  expect_identical(values, {field_value("first"), 0x4142, true});
}

TEST(LayoutRoundTripTest, ZeroCountItemsTakeNoValuesAndNoBytes) {
  EXPECT_EQ(pack("<0I", {}), "");
  EXPECT_EQ(pack("<3H", {1, 2, 3}).size(), 6u);
  EXPECT_EQ(pack("<0x0?0c0e", {}), "");
  EXPECT_EQ(pack("<2H0q1B", {1, 2, 3}), hex_bytes("0100 0200 03"));
  expect_identical(unpack("<2H0q1B", hex_bytes("0100 0200 03")), {1, 2, 3});
  // "0s" is one empty byte string, unlike a 0 count on any other code.
  expect_identical(unpack("<0sI0s", hex_bytes("01000000")), {bytes(""), 1, bytes("")});
  // The item still takes its value, which is then cut to no bytes at all.
  EXPECT_EQ(pack("<0s", {bytes("dropped")}), "");
}

// ---- count errors -----------------------------------------------------------------------------

TEST(LayoutErrorTest, UnpackNeedsExactlyTheLayoutSize) {
  const layout l("<4I");
  std::vector<field_value> out;
  // No bytes, one too few and one too many: trailing data is refused just like a short record, and
  // nothing is appended in any of the cases.
  for (const std::size_t n : {0u, 15u, 17u}) {
    SCOPED_TRACE(n);
    try {
      layout_unpack(l, std::string(n, '\0'), out);
      ADD_FAILURE() << "accepted " << n << " bytes";
    } catch (const layout_error& e) {
      EXPECT_EQ(std::string(e.what()), "layout '<4I' needs 16 bytes, got " + std::to_string(n));
    }
    EXPECT_TRUE(out.empty());
  }
}

TEST(LayoutErrorTest, PackNeedsExactlyTheValueCount) {
  // The count must match exactly in both directions. It is a count of values, so 4I wants four, 5s
  // wants one and x wants none, and the message uses the singular for one.
  EXPECT_EQ(pack_error("<4I", {1, 2, 3}), "expected 4 values for layout '<4I', got 3");
  EXPECT_EQ(pack_error("<4I", {1, 2, 3, 4, 5}), "expected 4 values for layout '<4I', got 5");
  EXPECT_EQ(pack_error("<x", {0}), "expected 0 values for layout '<x', got 1");
  EXPECT_EQ(pack_error("<5s", {}), "expected 1 value for layout '<5s', got 0");
}

// ---- code facts -------------------------------------------------------------------------------

struct facts_case {
  char code;
  std::size_t width;
  bool is_signed;
  code_range::kind what;
};

TEST(LayoutCodeFactsTest, EveryCodeHasItsWidthAndKind) {
  using kind = code_range::kind;
  // The width of s is that of a single byte, its count being the length. The code ? has the kind
  // any, since every value has a truth value. Characters that are not codes report width 0,
  // including one that is negative where char is signed.
  const facts_case cases[] = {
      {'x', 1, false, kind::none},
      {'c', 1, false, kind::bytes},
      {'b', 1, true, kind::integer},
      {'B', 1, false, kind::integer},
      {'?', 1, false, kind::any},
      {'h', 2, true, kind::integer},
      {'H', 2, false, kind::integer},
      {'i', 4, true, kind::integer},
      {'I', 4, false, kind::integer},
      {'l', 4, true, kind::integer},
      {'L', 4, false, kind::integer},
      {'q', 8, true, kind::integer},
      {'Q', 8, false, kind::integer},
      {'e', 2, false, kind::number},
      {'f', 4, false, kind::number},
      {'d', 8, false, kind::number},
      {'s', 1, false, kind::bytes},
      // Not codes.
      {'p', 0, false, kind::none},
      {'<', 0, false, kind::none},
      {'\xff', 0, false, kind::none},
  };
  for (const facts_case& c : cases) {
    SCOPED_TRACE(std::string(1, c.code));
    const code_facts facts = layout_code_facts(c.code);
    EXPECT_EQ(facts.width, c.width);
    EXPECT_EQ(facts.is_signed, c.is_signed);
    EXPECT_EQ(facts.range.what, c.what);
    EXPECT_EQ(facts.integer(), c.what == kind::integer);
    // Skips the non-codes, for which building a layout would throw.
    if (c.width != 0) {
      // One value of the code, or one byte of a string, takes the width.
      EXPECT_EQ(layout(std::string("<3") + c.code).size(), 3 * c.width);
    }
  }
  // The bound is exclusive and lies halfway between the largest finite value and the next power of
  // two. For e that is between 65504 and 65536, so 65520; for f it is 2^128 - 2^103. A d takes the
  // double as it is and has no finite bound.
  EXPECT_EQ(layout_code_range('e').below, 65520.0);
  EXPECT_EQ(layout_code_range('f').below, 0x1p128 - 0x1p103);
  EXPECT_TRUE(std::isinf(layout_code_range('d').below));
}

TEST(LayoutCodeFactsTest, UnsignedCodeOfEachWidth) {
  EXPECT_EQ(unsigned_code(1), 'B');
  EXPECT_EQ(unsigned_code(2), 'H');
  EXPECT_EQ(unsigned_code(4), 'I');
  EXPECT_EQ(unsigned_code(8), 'Q');
  EXPECT_EQ(unsigned_code(3), '\0');
  EXPECT_EQ(unsigned_code(0), '\0');
}

// ---- integer ranges ---------------------------------------------------------------------------

struct range_case {
  char code;
  field_value min;
  field_value max;
  field_value below;  // null when nothing integral lies below min
  // Null for Q, because 2^64 fits neither integer alternative of a field_value.
  field_value above;
};

TEST(LayoutRangeTest, IntegerCodesAcceptTheirRangeAndNothingBeyond) {
  constexpr auto kUint64Max = std::numeric_limits<std::uint64_t>::max();
  // One more than the largest int64, so it can only be stored as a uint64. The shift is done on an
  // unsigned operand because the result does not fit a signed one.
  const std::uint64_t two_pow_63 = std::uint64_t{1} << 63;
  const range_case cases[] = {
      {.code = 'b', .min = -128, .max = 127, .below = -129, .above = 128},
      {.code = 'B', .min = 0, .max = 255, .below = -1, .above = 256},
      {.code = 'h', .min = -32768, .max = 32767, .below = -32769, .above = 32768},
      {.code = 'H', .min = 0, .max = 65535, .below = -1, .above = 65536},
      {.code = 'i', .min = -2147483648LL, .max = 2147483647, .below = -2147483649LL, .above = 2147483648LL},
      {.code = 'l', .min = -2147483648LL, .max = 2147483647, .below = -2147483649LL, .above = 2147483648LL},
      {.code = 'I', .min = 0, .max = 4294967295LL, .below = -1, .above = 4294967296LL},
      {.code = 'L', .min = 0, .max = 4294967295LL, .below = -1, .above = 4294967296LL},
      {.code = 'q',
       .min = std::numeric_limits<std::int64_t>::min(),
       .max = std::numeric_limits<std::int64_t>::max(),
       .below = json_null{},
       .above = two_pow_63},
      {.code = 'Q', .min = 0, .max = kUint64Max, .below = -1, .above = json_null{}},
  };
  for (const range_case& c : cases) {
    const std::string text = std::string("<") + c.code;
    SCOPED_TRACE(text);
    const layout l(text);
    const code_range r = layout_code_range(c.code);
    EXPECT_TRUE(field_value(r.min) == c.min);
    EXPECT_TRUE(field_value(r.max) == c.max);
    // Both limits must pack and come back with the same stored alternative, which for the maximum
    // of Q is uint64.
    for (const field_value& v : {c.min, c.max}) {
      std::string out;
      layout_pack(l, {v}, out);
      std::vector<field_value> back;
      layout_unpack(l, out, back);
      expect_identical(back, {v});
    }
    for (const field_value& v : {c.below, c.above}) {
      if (v.is_null()) continue;
      // Picks the getter by the stored alternative: the value above q is 2^63, a uint64, while the
      // other out-of-range values are int64.
      const std::string number = v.get_if<std::int64_t>() != nullptr ? std::to_string(v.get<std::int64_t>())
                                                                     : std::to_string(v.get<std::uint64_t>());
      EXPECT_EQ(pack_error(text, {v}), "value 0 (" + number + ") is out of range for code '" + c.code +
                                           "' in layout '" + text + "'");
    }
  }
}

TEST(LayoutRangeTest, ErrorNamesThePositionAmongTheValues) {
  // The position counts values and not items: 300 belongs to the second item but is value 2, after
  // the two integers.
  EXPECT_EQ(pack_error("<2IB", {1, 2, 300}), "value 2 (300) is out of range for code 'B' in layout '<2IB'");
  // Padding and byte strings count as they should: x takes no value, s takes one.
  EXPECT_EQ(pack_error("<x3sxh?H", {bytes("a"), 1, true, -1}),
            "value 3 (-1) is out of range for code 'H' in layout '<x3sxh?H'");
}

TEST(LayoutRangeTest, BooleansPackAsOneAndZero) {
  // A boolean is accepted wherever a number is, as 1 or 0 in the width of the code. Under e, true
  // becomes 1.0, whose bits 3c00 are stored as 00 3c.
  EXPECT_EQ(pack("<bBhQ", {true, false, true, true}), hex_bytes("01 00 0100 0100000000000000"));
  EXPECT_EQ(pack("<edf", {true, false, true}), hex_bytes("003c 0000000000000000 0000803f"));
}

// ---- values of the wrong kind -----------------------------------------------------------------

struct kind_case {
  const char* text;
  field_value value;
  const char* message;
};

TEST(LayoutKindTest, ValuesOfTheWrongKindAreRejected) {
  // Two refusals are kept apart for integer codes. A double is not an integer even when it is
  // whole, like 100.0, while text, lists, null and byte strings are not numbers at all. The code c
  // wants exactly one byte, s a byte string of whatever length, and 0s still checks the kind
  // though it writes nothing. Values are quoted in a form other than JSON: null appears as None
  // and NaN as nan.
  const kind_case cases[] = {
      {.text = "<I", .value = 1.5, .message = "value 0 (1.5) is not an integer for code 'I' in layout '<I'"},
      {.text = "<b",
       .value = 100.0,
       .message = "value 0 (100.0) is not an integer for code 'b' in layout '<b'"},
      {.text = "<Q",
       .value = std::numeric_limits<double>::quiet_NaN(),
       .message = "value 0 (nan) is not an integer for code 'Q' in layout '<Q'"},
      {.text = "<q", .value = "12", .message = "value 0 (12) is not a number for code 'q' in layout '<q'"},
      {.text = "<h",
       .value = value_list{},
       .message = "value 0 ([]) is not a number for code 'h' in layout '<h'"},
      {.text = "<H",
       .value = json_null{},
       .message = "value 0 (None) is not a number for code 'H' in layout '<H'"},
      {.text = "<B",
       .value = bytes("\x01"),
       .message = "value 0 (b'\\x01') is not a number for code 'B' in layout '<B'"},
      {.text = "<f", .value = "1.5", .message = "value 0 (1.5) is not a number for code 'f' in layout '<f'"},
      {.text = "<e",
       .value = bytes("ab"),
       .message = "value 0 (b'ab') is not a number for code 'e' in layout '<e'"},
      {.text = "<d",
       .value = json_null{},
       .message = "value 0 (None) is not a number for code 'd' in layout '<d'"},
      {.text = "<c",
       .value = bytes("ab"),
       .message = "value 0 (b'ab') is not a byte string of length 1 for code 'c' in layout '<c'"},
      {.text = "<c",
       .value = bytes(""),
       .message = "value 0 (b'') is not a byte string of length 1 for code 'c' in layout '<c'"},
      {.text = "<c",
       .value = "a",
       .message = "value 0 (a) is not a byte string of length 1 for code 'c' in layout '<c'"},
      {.text = "<c",
       .value = 65,
       .message = "value 0 (65) is not a byte string of length 1 for code 'c' in layout '<c'"},
      {.text = "<3s",
       .value = "abc",
       .message = "value 0 (abc) is not a byte string for code 's' in layout '<3s'"},
      {.text = "<0s", .value = 0, .message = "value 0 (0) is not a byte string for code 's' in layout '<0s'"},
  };
  for (const kind_case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(pack_error(c.text, {c.value}), c.message);
  }
}

TEST(LayoutKindTest, FailedPackLeavesOutputUnchanged) {
  const layout l("<I 4s 2x H");
  std::string out = "kept";
  // The record takes 12 bytes, so with this capacity it can be written behind the four existing
  // ones without reallocating, and a failure halfway has to take those bytes back.
  out.reserve(64);
  // The first two values are written before the third fails.
  EXPECT_THROW(layout_pack(l, {7, bytes("abcd"), 1.0}, out), layout_error);
  EXPECT_EQ(out, "kept");
  // Here the count is wrong, with two values for three, a different failure from the double given
  // to H above. The final call shows that the same string can still be appended to.
  EXPECT_THROW(layout_pack(l, {7, bytes("abcd")}, out), layout_error);
  EXPECT_EQ(out, "kept");
  layout_pack(l, {7, bytes("abcd"), 9}, out);
  EXPECT_EQ(out, "kept" + hex_bytes("07000000 61626364 0000 0900"));
}

// ---- floating point ---------------------------------------------------------------------------

std::uint16_t pack_half(const field_value& v) {
  // Parsed once and kept, because the exhaustive tests below call this tens of thousands of times.
  static const layout half("<e");
  std::string b;
  layout_pack(half, {v}, b);
  // Each byte goes through unsigned char first; where char is signed, a byte such as 0x80 would
  // otherwise be sign-extended and set all the higher bits.
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[0]) |
                                    (static_cast<unsigned char>(b[1]) << 8));
}

double unpack_half(std::uint16_t h) {
  std::string b;
  b += static_cast<char>(h & 0xFF);
  b += static_cast<char>(h >> 8);
  static const layout half("<e");
  std::vector<field_value> out;
  layout_unpack(half, b, out);
  return out[0].get<double>();
}

struct half_case {
  field_value value;
  std::uint16_t bits;
};

TEST(LayoutHalfTest, RoundsToNearestEven) {
  // Just above 1.0 neighbouring halves lie 2^-10 apart, so adding 2^-11 is an exact tie. From 2048
  // the spacing is 2, so 2049 ties between 0x6800 and 0x6801 and goes to the even 0x6800. The rows
  // that add 2^-40 or 2^-60 sit barely above a tie; rounding to float first would lose that part
  // and then settle the tie the wrong way.
  const half_case cases[] = {
      {.value = 0.0, .bits = 0x0000},
      {.value = -0.0, .bits = 0x8000},
      {.value = 1.0, .bits = 0x3C00},
      {.value = -2.0, .bits = 0xC000},
      {.value = 0.333251953125, .bits = 0x3555},
      {.value = 65504.0, .bits = 0x7BFF},
      {.value = 65519.0, .bits = 0x7BFF},
      {.value = 65519.99, .bits = 0x7BFF},
      {.value = -65519.0, .bits = 0xFBFF},
      {.value = 1.0 + 0x1p-11, .bits = 0x3C00},      // tie: down to the even 0x3C00
      {.value = 1.0 + 3 * 0x1p-11, .bits = 0x3C02},  // tie: up to the even 0x3C02
      {.value = 1.0 + 0x1p-11 + 0x1p-40, .bits = 0x3C01},
      {.value = 2049.0, .bits = 0x6800},
      {.value = 2051.0, .bits = 0x6802},
      {.value = 0x1p-14, .bits = 0x0400},           // smallest normal
      {.value = 0x1p-24, .bits = 0x0001},           // smallest subnormal
      {.value = 1023 * 0x1p-24, .bits = 0x03FF},    // largest subnormal
      {.value = 1023.5 * 0x1p-24, .bits = 0x0400},  // tie: rounds up into the normals
      {.value = 0x1p-25, .bits = 0x0000},           // tie: down to zero
      {.value = 0x1p-25 + 0x1p-60, .bits = 0x0001},
      {.value = 3 * 0x1p-25, .bits = 0x0002},   // tie: up to the even 2
      {.value = -5 * 0x1p-25, .bits = 0x8002},  // tie: down to the even 2
      {.value = 1e-8, .bits = 0x0000},
      {.value = 6e-8, .bits = 0x0001},
      {.value = 1e-7, .bits = 0x0002},
      {.value = -1e-300, .bits = 0x8000},
      {.value = std::numeric_limits<double>::denorm_min(), .bits = 0x0000},
      {.value = std::numeric_limits<double>::infinity(), .bits = 0x7C00},
      {.value = -std::numeric_limits<double>::infinity(), .bits = 0xFC00},
      {.value = 65504, .bits = 0x7BFF},
      {.value = -3, .bits = 0xC200},
      {.value = true, .bits = 0x3C00},
  };
  for (const half_case& c : cases) {
    SCOPED_TRACE(text_form(c.value));
    EXPECT_EQ(pack_half(c.value), c.bits);
  }
}

TEST(LayoutHalfTest, EveryMidpointGoesToTheEvenNeighbour) {
  // Adding one to the bits of a finite positive half gives the next larger value, so h and h + 1
  // are neighbours across subnormals and normals alike. The loop ends before 0x7BFF, whose
  // successor is infinity. For h = 0 the midpoint is 2^-25 and goes to 0; one double step above it
  // gives 1.
  for (std::uint16_t h = 0; h < 0x7BFF; ++h) {
    const double low = unpack_half(h);
    const double high = unpack_half(static_cast<std::uint16_t>(h + 1));
    const double mid = (low + high) / 2;  // exact in a double
    const std::uint16_t even = (h & 1) == 0 ? h : static_cast<std::uint16_t>(h + 1);
    ASSERT_EQ(pack_half(mid), even) << h;
    ASSERT_EQ(pack_half(std::nextafter(mid, 0.0)), h) << h;
    ASSERT_EQ(pack_half(std::nextafter(mid, 1e9)), h + 1) << h;
    ASSERT_EQ(pack_half(-mid), even | 0x8000) << h;
  }
}

TEST(LayoutHalfTest, EveryBitPatternSurvivesUnpackAndPack) {
  // The counter is wider than the 16-bit pattern, as a 16-bit one would wrap after 0xFFFF and
  // never end the loop. The range includes the NaNs, so their payload and sign bits must survive
  // the trip through double.
  for (std::uint32_t h = 0; h <= 0xFFFF; ++h) {
    ASSERT_EQ(static_cast<std::uint32_t>(pack_half(unpack_half(static_cast<std::uint16_t>(h)))), h)
        << std::hex << h;
  }
}

TEST(LayoutHalfTest, DecodesSpecialValues) {
  EXPECT_EQ(unpack_half(0x0001), 0x1p-24);
  EXPECT_EQ(unpack_half(0x03FF), 1023 * 0x1p-24);
  EXPECT_EQ(unpack_half(0x0400), 0x1p-14);
  EXPECT_EQ(unpack_half(0x7BFF), 65504.0);
  EXPECT_EQ(unpack_half(0xFC00), -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::signbit(unpack_half(0x8000)));
  EXPECT_TRUE(std::isnan(unpack_half(0x7E00)));
  EXPECT_TRUE(std::isnan(unpack_half(0xFC01)));
  // For a NaN that starts as a double only the class is fixed: all exponent bits set and a
  // fraction that is not zero, which would otherwise read as infinity.
  EXPECT_EQ(pack_half(std::numeric_limits<double>::quiet_NaN()) & 0x7C00, 0x7C00);
  EXPECT_NE(pack_half(std::numeric_limits<double>::quiet_NaN()) & 0x03FF, 0);
}

TEST(LayoutFloatTest, TooLargeOnlyWhenTheRoundedResultIsInfinite) {
  constexpr double kFloatMax = std::numeric_limits<float>::max();
  // Exact in a double. A tie here would round to even, which is 2^128 and beyond a float, so this
  // value is the first one refused, while the double just below it still packs as the largest
  // float.
  constexpr double kFloatHalfway = kFloatMax + 0x1p103;  // between FLT_MAX and 2^128
  EXPECT_EQ(pack_error("<e", {65520.0}), "value 0 (65520.0) is too large for code 'e' in layout '<e'");
  EXPECT_EQ(pack_error("<2e", {0, -65520.0}), "value 1 (-65520.0) is too large for code 'e' in layout '<2e'");
  // Integers meet the same limit as doubles, but the message shows them as integers, without a
  // decimal point.
  EXPECT_EQ(pack_error("<e", {70000}), "value 0 (70000) is too large for code 'e' in layout '<e'");
  EXPECT_EQ(pack_error("<e", {1e300}), "value 0 (1e+300) is too large for code 'e' in layout '<e'");
  EXPECT_EQ(pack_error("<e", {std::numeric_limits<std::uint64_t>::max()}),
            "value 0 (18446744073709551615) is too large for code 'e' in layout '<e'");

  EXPECT_EQ(pack("<f", {kFloatMax}), hex_bytes("ffff7f7f"));
  EXPECT_EQ(pack("<f", {std::nextafter(kFloatHalfway, 0.0)}), hex_bytes("ffff7f7f"));
  EXPECT_EQ(pack("<f", {-std::nextafter(kFloatHalfway, 0.0)}), hex_bytes("ffff7fff"));
  EXPECT_EQ(pack_error("<f", {kFloatHalfway}),
            "value 0 (3.4028235677973366e+38) is too large for code 'f' in layout '<f'");
  EXPECT_EQ(pack_error("<f", {-kFloatHalfway}),
            "value 0 (-3.4028235677973366e+38) is too large for code 'f' in layout '<f'");
  EXPECT_EQ(pack_error("<f", {1e39}), "value 0 (1e+39) is too large for code 'f' in layout '<f'");
  // An infinity that is given as such is packed and not reported as too large, and a value too
  // small for a float becomes zero without an error.
  EXPECT_EQ(pack("<2f", {-std::numeric_limits<double>::infinity(), 1e-50}), hex_bytes("000080ff 00000000"));
  const std::string nan = pack("<f", {std::numeric_limits<double>::quiet_NaN()});
  EXPECT_TRUE(std::isnan(unpack("<f", nan)[0].get<double>()));
  EXPECT_EQ(pack("<d", {1e300}), hex_bytes("9c7500883ce4377e"));
}

TEST(LayoutFloatTest, IntegersConvertToTheNearestDoubleFirst) {
  EXPECT_EQ(pack("<f", {0.1}), hex_bytes("cdcccc3d"));
  EXPECT_EQ(pack("<f", {16777217}), hex_bytes("0000804b"));  // 2^24 + 1 -> 2^24
  EXPECT_EQ(pack("<f", {std::numeric_limits<std::uint64_t>::max()}), hex_bytes("0000805f"));  // 2^64
  EXPECT_EQ(pack("<d", {9007199254740993}), hex_bytes("0000000000004043"));  // 2^53 + 1 -> 2^53
  EXPECT_EQ(pack("<d", {std::numeric_limits<std::int64_t>::min()}), hex_bytes("000000000000e0c3"));
  // An integer packed under a float code comes back as a double, so 3 returns as 3.0.
  expect_identical(unpack("<f", pack("<f", {3})), {3.0});
}

// ---- booleans and byte strings ----------------------------------------------------------------

TEST(LayoutBoolTest, PacksTruthiness) {
  // The only member is null, yet the object counts as true: containers are judged by being empty
  // or not, whatever they hold. The list with a single 0 is true for the same reason.
  json_object with_member;
  with_member.members.push_back({"a", field_value(json_null{})});
  // Numbers are false only when they equal zero, which covers -0.0 but not NaN. Strings go by
  // length, so one zero byte is already true.
  const std::pair<field_value, char> cases[] = {
      {false, 0},
      {true, 1},
      {0, 0},
      {-1, 1},
      {std::numeric_limits<std::uint64_t>::max(), 1},
      {0.0, 0},
      {-0.0, 0},
      {0.5, 1},
      {std::numeric_limits<double>::quiet_NaN(), 1},
      {"", 0},
      {"a", 1},
      {bytes(""), 0},
      {bytes(std::string_view("\0", 1)), 1},
      {value_list{}, 0},
      {value_list{0}, 1},
      {json_object{}, 0},
      {with_member, 1},
      {json_null{}, 0},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(value.kind()));
    EXPECT_EQ(pack("<?", {value}), std::string(1, expected));
  }
}

TEST(LayoutBoolTest, UnpacksAnyNonZeroByteAsTrue) {
  expect_identical(unpack("<4?", hex_bytes("00 01 02 ff")), {false, true, true, true});
}

TEST(LayoutBytesTest, StringsArePaddedOrCut) {
  // A shorter string is filled up with zero bytes and a longer one is cut without an error. Under
  // > the bytes of a string keep their order, unlike those of a number.
  EXPECT_EQ(pack("<3s", {bytes("a")}), std::string("a\0\0", 3));
  EXPECT_EQ(pack("<3s", {bytes("")}), std::string(3, '\0'));
  EXPECT_EQ(pack("<3s", {bytes("abcdef")}), "abc");
  EXPECT_EQ(pack("<s", {bytes("ab")}), "a");
  EXPECT_EQ(pack(">2s c 2s", {bytes("x"), bytes("y"), bytes("zzz")}), std::string("x\0yzz", 5));
  EXPECT_EQ(pack("<c", {bytes(std::string_view("\0", 1))}), std::string(1, '\0'));
  // Unpacking keeps the padding: the record's bytes, as they are.
  expect_identical(unpack("<3s", std::string("a\0\0", 3)), {bytes(std::string_view("a\0\0", 3))});
  // A count on c means that many separate values of one byte, where 2s would give a single value.
  // The literal is split because the hex escape would otherwise take in the A as a further digit.
  expect_identical(unpack("<2c",
                          "\xff"
                          "A"),
                   {bytes("\xff"), bytes("A")});
}

}  // namespace
}  // namespace veshdlc
