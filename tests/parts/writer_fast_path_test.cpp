// The writer re-encodes a backup's rows by shorter ways than decoding them and encoding the decoded
// rows: copying a row's bytes and packing only its offsets and counts anew, or packing its values
// straight from the file. Whatever way a row takes, the table must come out byte for byte as the
// longer way writes it. Each case here is a table of crafted rows, rebuilt by the tool and, for
// comparison, read back with read_table, merged and encoded with encode_table.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parts/decoded_table.hpp"
#include "run/vesh_tables.hpp"
#include "support/test_support.hpp"

namespace veshdlc::testing {
namespace {

// Builds row bytes with numbers in the table's byte order.
struct row_writer {
  bool big = false;
  std::string out;

  row_writer& n(std::uint64_t v, std::size_t width) {
    std::string bytes(width, '\0');
    for (std::size_t k = 0; k < width; ++k) {
      bytes[big ? width - 1 - k : k] = static_cast<char>(v & 0xFF);
      v >>= 8;
    }
    out += bytes;
    return *this;
  }
  row_writer& u8(std::uint64_t v) { return n(v, 1); }
  row_writer& u16(std::uint64_t v) { return n(v, 2); }
  row_writer& u32(std::uint64_t v) { return n(v, 4); }
  row_writer& u64(std::uint64_t v) { return n(v, 8); }
  row_writer& raw(std::string_view bytes) {
    out += bytes;
    return *this;
  }
};

constexpr std::uint32_t kRowsStart = 8 + 80;  // one section

struct crafted_case {
  const char* what;
  std::string layout;  // without its byte-order character
  std::string fields;  // the schema members after "sch_len": keys, values and any primary key
  std::uint32_t row_count = 0;
  // Writes the rows; data_start is the file offset of `data`, which follows them.
  std::function<void(row_writer&, std::uint32_t data_start)> rows;
  std::string data;
  std::string mod;     // the contents of a mod file, if any
  bool fails = false;  // no way can write the table: both must fail alike
  std::uint32_t added_rows = 0;  // by the mod file
};

// Little-endian array elements, as tables hold them in either byte order.
std::string elements16(const std::vector<std::uint16_t>& values) {
  std::string out;
  for (const std::uint16_t v : values) out += le16(v);
  return out;
}

std::string elements32(const std::vector<std::uint32_t>& values) {
  std::string out;
  for (const std::uint32_t v : values) out += le32(v);
  return out;
}

// "keys" and "values" for `count` number fields v0, v1, ... followed by a string field.
std::string many_numbers_then_text(std::size_t count) {
  std::string keys = "\"keys\": [";
  for (std::size_t k = 0; k < count; ++k) keys += "\"v" + std::to_string(k) + "\", ";
  return keys + "\"name\"], \"values\": \"" + std::string(count, 'n') + "t\"";
}

// A case for the offsets of one-byte codes: a string of `name_length` bytes, then an empty string
// whose new offset is 94 + name_length (255, the limit of 'B', for 161), then an array of 255
// 16-bit elements (the limit of its 'B' count) at an offset held in 'H'.
crafted_case one_byte_limits(const char* what, std::size_t name_length, bool fails) {
  crafted_case c{what,
                 "B B H B",
                 R"("keys": ["name", "note", "list"], "values": "ttb")",
                 1,
                 nullptr,
                 "",
                 "",
                 fails};
  // The backup holds the empty string first, then the name, then the elements.
  std::vector<std::uint16_t> list;
  for (std::uint16_t k = 0; k < 255; ++k) list.push_back(static_cast<std::uint16_t>(k * 257));
  c.data = std::string(1, '\0') + std::string(name_length, 'n') + std::string(1, '\0') + elements16(list);
  c.rows = [name_length](row_writer& w, std::uint32_t d) {
    w.u8(d + 1).u8(d).u16(d + 2 + name_length).u8(255);
  };
  return c;
}

std::vector<crafted_case> crafted_cases() {
  std::vector<crafted_case> cases;

  // Every number code, with a string offset so that each row's bytes change on the way, and a
  // field of no known type that takes no value.
  cases.push_back(
      {"numbers, pad bytes and booleans",
       "I x ? 2x ? c 3s b h H i I q Q",
       R"("keys": ["name", "skip", "p", "q", "c", "s", "b", "h", "H", "i", "I", "q8", "Q8"],
          "values": "tonnnnnnnnnnn")",
       5,
       [](row_writer& w, std::uint32_t d) {
         // Plain values.
         w.u32(d).u8(0).u8(0).u16(0).u8(1).raw("A").raw("abc");
         w.u8(0).u16(0).u16(0).u32(0).u32(0).u64(0).u64(0);
         // Non-zero pad bytes and booleans above 1 together; the smallest and largest integers.
         w.u32(d).u8(0xFF).u8(2).raw("\x01\x80").u8(0xFF).raw(std::string(1, '\0')).raw(std::string("\0\xFF\0", 3));
         w.u8(0x80).u16(0x8000).u16(0xFFFF).u32(0x80000000).u32(0xFFFFFFFF).u64(0x8000000000000000ULL).u64(
             0xFFFFFFFFFFFFFFFFULL);
         // A boolean above 1 alone.
         w.u32(d + 6).u8(0).u8(0x7F).u16(0).u8(1).raw("\xC3").raw("\xC3\xA9!");
         w.u8(0x7F).u16(0x7FFF).u16(0x8000).u32(0x7FFFFFFF).u32(0x80000000).u64(0x7FFFFFFFFFFFFFFFULL).u64(
             0x8000000000000000ULL);
         // A non-zero pad byte alone, in the second of two.
         w.u32(d + 6).u8(0).u8(1).raw(std::string("\0\x01", 2)).u8(0).raw("z").raw("xyz");
         w.u8(0xFF).u16(0xFFFF).u16(1).u32(0xFFFFFFFF).u32(1).u64(0xFFFFFFFFFFFFFFFFULL).u64(1);
         // Boolean 0x80 only in the second boolean.
         w.u32(d + 6).u8(0).u8(0).u16(0).u8(0x80).raw("\x7F").raw(std::string(3, '\0'));
         w.u8(1).u16(1).u16(2).u32(1).u32(2).u64(1).u64(2);
       },
       std::string("plain\0", 6) + std::string("\xC3\xA9t\xC3\xA9\0", 6),
       "",
       false});

  // NaNs of either kind and sign (payloads kept), negative zero, subnormals, infinities, maxima.
  cases.push_back({"half, single and double values",
                   "I e f d",
                   R"("keys": ["name", "half", "single", "double"], "values": "tnnn")",
                   7,
                   [](row_writer& w, std::uint32_t d) {
                     w.u32(d).u16(0x7E01).u32(0x7FC00123).u64(0x7FF8000000000123ULL);      // quiet NaNs
                     w.u32(d).u16(0x7C01).u32(0x7F800001).u64(0x7FF0000000000001ULL);      // signalling NaNs
                     w.u32(d).u16(0xFD00).u32(0xFFA00000).u64(0xFFF4000000000000ULL);      // negative sNaNs
                     w.u32(d + 2).u16(0xFE00).u32(0xFFC00000).u64(0xFFF8000000000000ULL);  // negative qNaNs
                     w.u32(d + 2).u16(0x8000).u32(0x80000000).u64(0x8000000000000000ULL);  // negative zero
                     w.u32(d + 2).u16(0x0001).u32(0x00000001).u64(0x0000000000000001ULL);  // subnormals
                     w.u32(d).u16(0xFC00).u32(0x7F7FFFFF).u64(0x7FF0000000000000ULL);  // -inf, max, +inf
                   },
                   std::string("f\0g\0", 4), "", false});

  // Strings in 32-, 16- and 64-bit offsets: shared, overlapping, empty, non-ASCII, and one in the
  // file's header.
  cases.push_back({"shared, overlapping, empty and non-ASCII strings",
                   "I H Q",
                   R"("keys": ["first", "second", "third"], "values": "ttt")",
                   5,
                   [](row_writer& w, std::uint32_t d) {
                     w.u32(d).u16(d).u64(d);                    // one string three times
                     w.u32(d).u16(d + 3).u64(d + 5);            // "abcdef", "def", "f"
                     w.u32(d + 6).u16(d + 41).u64(d);           // "" at two terminators
                     w.u32(d + 7).u16(d + 15).u64(d + 25);      // "Grüße", "日本語", an emoji
                     w.u32(1).u16(d + 9).u64(d + 25 + 4);       // "TBL\x01" in the header, "üße", ""
                   },
                   std::string("abcdef\0", 7) + std::string("Gr\xC3\xBC\xC3\x9F" "e\0", 8) +
                       std::string("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\0", 10) +
                       std::string("\xF0\x9F\x8E\x89\0", 5) + std::string("!!!!!!!!!!!", 11) +
                       std::string(1, '\0'), "", false});

  // Arrays of both widths with offsets and counts in assorted codes, and odd counts:
  // negative, at the limit of a signed byte.
  {
    std::vector<std::uint16_t> block;
    for (std::uint16_t k = 0; k < 127; ++k) block.push_back(static_cast<std::uint16_t>(k * 513 + 1));
    cases.push_back(
        {"shared, overlapping, unaligned, empty and full arrays",
         "I I H Q b i B",
         R"("keys": ["label", "wide", "narrow", "flags"], "values": "taba")",
         6,
         [](row_writer& w, std::uint32_t d) {
           // All three arrays on the same bytes.
           w.u32(d + 12).u32(d).u16(3).u64(d).u8(6).u32(d).u8(1);
           // Unaligned and overlapping one another; an empty string.
           w.u32(d + 13).u32(d + 1).u16(2).u64(d + 3).u8(3).u32(d + 4).u8(1);
           // Empty arrays: junk offsets, a negative count.
           w.u32(d + 12).u32(0xFFFFFFFF).u16(0).u64(0xFFFFFFFFFFFFFFFFULL).u8(0xFF).u32(0xFFFFFFFB).u8(0);
           // The largest count a signed byte holds.
           w.u32(d + 12).u32(d + 8).u16(1).u64(d + 14).u8(127).u32(d + 8).u8(2);
           // Arrays over a string's bytes.
           w.u32(d + 12).u32(d + 12).u16(1).u64(d + 12).u8(1).u32(d + 13).u8(1);
           // Long arrays.
           w.u32(d + 13).u32(d + 14).u16(63).u64(d).u8(0).u32(d + 2).u8(0x40);
         },
         elements32({1, 2, 0xFFFFFFFF}) + std::string("L\0", 2) + elements16(block) + std::string(2, '\0'),
         "",
         false});
  }

  // A count held in a boolean is 1 for any non-zero byte.
  cases.push_back({"a boolean as an array count",
                   "I I ?",
                   R"("keys": ["name", "flags"], "values": "ta")",
                   4,
                   [](row_writer& w, std::uint32_t d) {
                     w.u32(d + 4).u32(0xFFFFFFFF).u8(0);
                     w.u32(d + 4).u32(d).u8(1);
                     w.u32(d + 5).u32(d).u8(2);
                     w.u32(d + 5).u32(d + 2).u8(0xFF);
                   },
                   elements32({0xDEADBEEF}) + std::string("q\0", 2) + std::string(4, '\0'),
                   "",
                   false});

  // Counts held in float codes: none above zero, so every array is empty whatever its offset;
  // a count above zero that is no whole number cannot be read.
  cases.push_back({"array counts in float codes that hold no element", "I d H e",
                   R"("keys": ["wide", "narrow"], "values": "ab")", 4,
                   [](row_writer& w, std::uint32_t d) {
                     w.u32(0xFFFFFFFF).u64(0).u16(0xFFFF).u16(0);             // 0.0
                     w.u32(d).u64(0xBFF8000000000000ULL).u16(d).u16(0x8000);  // -1.5, -0.0
                     w.u32(d).u64(0x7FF8000000000000ULL).u16(d).u16(0xFC00);  // NaN, -inf
                     w.u32(d).u64(0xFFF0000000000000ULL).u16(d).u16(0x7E00);  // -inf, NaN
                   },
                   elements32({1}), "", false});
  cases.push_back({"an array count in a float code that is not a whole number", "I d",
                   R"("keys": ["wide"], "values": "a")", 1,
                   [](row_writer& w, std::uint32_t d) { w.u32(d).u64(0x3FF8000000000000ULL); },  // 1.5
                   elements32({1, 2}), "", true});

  cases.push_back(one_byte_limits("offsets and counts at the limits of one-byte codes", 161, false));
  cases.push_back(one_byte_limits("a string offset one past the limit of 'B'", 162, true));
  cases.push_back({"a layout holding too many values to place each",
                   "4100B I",
                   many_numbers_then_text(4100),
                   2,
                   [](row_writer& w, std::uint32_t d) {
                     for (int k = 0; k < 4100; ++k) w.u8(static_cast<std::uint64_t>(k * 7));
                     w.u32(d);
                     for (int k = 0; k < 4100; ++k) w.u8(0xFF);
                     w.u32(d + 1);
                   },
                   std::string("ab\0", 3), "", false});
  cases.push_back({"repeated field names",
                   "I x ? I",
                   R"("keys": ["name", "v", "v"], "values": "tnn")",
                   2,
                   [](row_writer& w, std::uint32_t d) {
                     w.u32(d).u8(0).u8(1).u32(7);
                     w.u32(d + 1).u8(9).u8(3).u32(8);
                   },
                   std::string("ab\0", 3), "", false});

  // Mod rows next to backup rows with odd bytes: id 2 is replaced in place, id 7 is added.
  cases.push_back({"rows replaced by a mod file next to untouched rows",
                   "I I x ? f H H",
                   R"("keys": ["id", "name", "flag", "ratio", "tags"], "values": "ntnnb", "primary_key": "id")",
                   4,
                   [](row_writer& w, std::uint32_t d) {
                     w.u32(1).u32(d).u8(0xAA).u8(2).u32(0x7F800001).u16(d + 16).u16(2);
                     w.u32(2).u32(d + 5).u8(0).u8(1).u32(0x3F800000).u16(d + 16).u16(3);
                     w.u32(3).u32(d + 14).u8(0).u8(1).u32(0x80000000).u16(d + 18).u16(2);
                     w.u32(4).u32(d + 5).u8(1).u8(0).u32(0x7FC00001).u16(0xFFFF).u16(0);
                   },
                   std::string("eins\0zwei-alt\0\0\0", 16) + elements16({5, 6, 7, 8}),
                   R"({"S": [{"id": 2, "name": "zwei", "flag": true, "ratio": 0.5, "tags": [9, 8, 7]},
                             {"id": 7, "name": "neu", "flag": false, "ratio": -0.0, "tags": []}]})",
                   false,
                   1});
  return cases;
}

struct rebuilt {
  bool aborted = false;
  std::string image;
  std::string output;
};

// The longer way: every row of the backup decoded, the mod rows merged, the rows encoded again.
rebuilt rebuild_by_decoding(const std::filesystem::path& folder) {
  rebuilt result;
  const run_result run = run_steps(folder, [&result](vesh_tables& tables) {
    tables.read_all_veshdlc_jsons();
    std::optional<table_data> table = tables.read_table("t_item.tbl.original");
    if (!table) throw std::runtime_error("the backup is not a table");
    tables.update_table_with_veshdlc(*table);
    result.image = tables.encode_table(*table, "t_item.tbl");
  });
  result.aborted = run.status == 1;
  result.output = run.output;
  return result;
}

std::string first_difference(const std::string& a, const std::string& b) {
  std::size_t k = 0;
  while (k < a.size() && k < b.size() && a[k] == b[k]) ++k;
  return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) + ", first difference at byte " +
         std::to_string(k);
}

TEST(WriterFastPath, CraftedRowsComeOutAsDecodingAndEncodingThemWould) {
  const char orders[] = {'<', '>', '!', '='};
  for (const crafted_case& c : crafted_cases()) {
    for (const char order : orders) {
      SCOPED_TRACE(std::string(c.what) + ", byte order " + order);
      row_writer w;
      w.big = order == '>' || order == '!' || (order == '=' && std::endian::native == std::endian::big);
      // The rows' size is only known once they are written: a first pass learns it.
      c.rows(w, 0);
      const auto entry_length = static_cast<std::uint32_t>(w.out.size() / c.row_count);
      ASSERT_EQ(w.out.size(), static_cast<std::size_t>(entry_length) * c.row_count);
      w.out.clear();
      c.rows(w, kRowsStart + entry_length * c.row_count);
      const std::string table =
          table_bytes({{"S", 0xC0FFEE, kRowsStart, entry_length, c.row_count}}, w.out + c.data);

      const std::string length = std::to_string(entry_length);
      temp_folder game(folder_place::memory);
      game.write("veshdlc_schema.json", R"([{"table_header": "S", "schema_length": )" + length +
                                            R"(, "schema": {"schema": ")" + std::string(1, order) + c.layout +
                                            R"(", "sch_len": )" + length + ", " + c.fields + "}}]");
      game.write("t_item.tbl", table);
      if (!c.mod.empty()) game.write("m.veshdlc.json", c.mod);

      const run_result tool = run_tool(game.path());
      const rebuilt expected = rebuild_by_decoding(game.path());
      ASSERT_EQ(expected.aborted, c.fails) << expected.output;
      EXPECT_EQ(tool.status, c.fails ? 1 : 0) << tool.output;
      EXPECT_EQ(game.read("t_item.tbl.original"), table);
      if (c.fails) {
        EXPECT_EQ(tool.output, expected.output);
        EXPECT_EQ(game.read("t_item.tbl"), table);
        continue;
      }
      EXPECT_EQ(tool.output, "");
      const std::string written = game.read("t_item.tbl");
      // The directory's row count: the mod rows are in.
      EXPECT_EQ(written.substr(84, 4), le32(c.row_count + c.added_rows));
      EXPECT_TRUE(written == expected.image) << first_difference(written, expected.image);
    }
  }
}

// Sections whose backup keys are integers in increasing order are merged by looking each backup key
// up among the mod rows' keys; any other section by indexing every key. Both must give the rows
// that indexing every key gives: the same table, the same messages.
TEST(WriterFastPath, MergeOfIncreasingKeysGivesWhatIndexingEveryKeyGives) {
  using key = std::vector<std::int64_t>;
  struct key_case {
    std::string what;
    std::vector<key> game;                      // one key a row; two parts: a composite key
    std::vector<std::vector<std::string>> mod;  // JSON numbers, one key a mod row
    char code = 'q';                            // of each key part
  };
  const std::int64_t lowest = INT64_MIN;
  const std::int64_t highest = INT64_MAX;
  std::vector<key_case> cases = {
      {"replacements, a new key twice, 2.0 and true matching",
       {{1}, {2}, {5}, {9}},
       {{"2.0"}, {"9"}, {"11"}, {"11"}, {"true"}, {"2"}, {"5"}}},
      {"extreme keys",
       {{lowest}, {-1}, {0}, {highest}},
       {{"-9223372036854775808"}, {"9223372036854775807"}, {"-0.0"}, {"3"}, {"0"}}},
      {"equal neighbours collapse", {{1}, {2}, {2}, {3}}, {{"3"}, {"4"}}},
      {"a key smaller than the one before", {{1}, {5}, {3}, {7}}, {{"7"}, {"3"}, {"8"}}},
      {"the same key again later", {{1}, {5}, {9}, {5}}, {{"5"}, {"6"}}},
      {"no backup rows", {}, {{"4"}, {"4"}, {"1"}}},
      {"no mod key matches", {{10}, {20}, {30}}, {{"1"}, {"2"}, {"3"}, {"2"}}},
      {"false as 0", {{0}, {1}}, {{"false"}, {"true"}, {"1"}}},
      {"composite keys in order",
       {{1, 0}, {1, 3}, {2, 0}, {2, 1}},
       {{"1", "3"}, {"2", "2"}, {"1", "3"}, {"true", "0"}}},
      {"composite keys repeated", {{1, 0}, {1, 3}, {1, 3}}, {{"1", "3"}, {"0", "0"}}},
      {"composite keys out of order", {{1, 0}, {2, 3}, {1, 5}}, {{"1", "5"}, {"2", "3"}}},
      {"unsigned keys above the signed range",
       {{1}, {lowest + 5}},
       {{"9223372036854775813"}, {"1.0"}, {"7"}, {"1"}},
       'Q'},
      {"unsigned keys", {{1}, {2}, {3}}, {{"3"}, {"true"}, {"9"}}, 'Q'},
  };
  std::mt19937 random(20261215);
  for (int n = 0; n < 60; ++n) {
    key_case c{"random " + std::to_string(n), {}, {}};
    const std::size_t parts = 1 + n % 2;
    // Every fourth case has unsigned keys: none of them below zero.
    if (n % 4 == 3) c.code = 'Q';
    const std::int64_t shift = c.code == 'Q' ? 0 : 3;
    const std::size_t rows = random() % 40;
    key k(parts, static_cast<std::int64_t>(random() % 7) - shift);
    for (std::size_t i = 0; i < rows; ++i) {
      // Every third case may repeat a key.
      k.back() += static_cast<std::int64_t>(random() % 4) + (n % 3 == 0 ? 0 : 1);
      if (parts == 2 && random() % 3 == 0) ++k.front();
      c.game.push_back(k);
    }
    if (n % 5 == 1 && rows > 2) std::swap(c.game[1], c.game[rows - 1]);
    const std::size_t mods = 1 + random() % 30;
    for (std::size_t i = 0; i < mods; ++i) {
      std::vector<std::string> mod_key;
      for (std::size_t p = 0; p < parts; ++p) {
        mod_key.push_back(
            std::to_string(static_cast<std::int64_t>(random() % (2 * rows + 10)) - (shift ? 5 : 0)));
      }
      c.mod.push_back(mod_key);
    }
    cases.push_back(std::move(c));
  }
  for (const key_case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool pair = !c.mod.empty() && c.mod.front().size() == 2;
    row_writer w;
    for (std::size_t i = 0; i < c.game.size(); ++i) {
      for (const std::int64_t part : c.game[i]) w.u64(static_cast<std::uint64_t>(part));
      w.u32(i);
    }
    const auto count = static_cast<std::uint32_t>(c.game.size());
    const std::uint32_t length = pair ? 20 : 12;
    temp_folder game(folder_place::memory);
    game.write(
        "veshdlc_schema.json",
        R"([{"table_header": "S", "schema_length": )" + std::to_string(length) +
            R"(, "schema": {"schema": )" +
            (pair
                 ? "\"<" + std::string(2, c.code) +
                       R"(I", "sch_len": 20, "keys": ["a", "b", "v"], "values": "nnn", "primary_key": ["a", "b"])"
                 : "\"<" + std::string(1, c.code) +
                       R"(I", "sch_len": 12, "keys": ["id", "v"], "values": "nn", "primary_key": "id")") +
            "}}]");
    const std::string table = table_bytes({{"S", 0xC0FFEE, kRowsStart, length, count}}, w.out);
    game.write("t_item.tbl", table);
    std::string mod = R"({"S": [)";
    for (std::size_t r = 0; r < c.mod.size(); ++r) {
      if (r > 0) mod += ", ";
      mod += pair ? R"({"a": )" + c.mod[r][0] + R"(, "b": )" + c.mod[r][1] : R"({"id": )" + c.mod[r][0];
      mod += R"(, "v": )" + std::to_string(100 + r) + "}";
    }
    game.write("m.veshdlc.json", mod + "]}");
    SCOPED_TRACE(mod);

    const run_result tool = run_tool(game.path());
    const rebuilt expected = rebuild_by_decoding(game.path());
    ASSERT_FALSE(expected.aborted) << expected.output;
    EXPECT_EQ(tool.status, 0) << tool.output;
    EXPECT_EQ(tool.output, expected.output);
    const std::string written = game.read("t_item.tbl");
    EXPECT_TRUE(written == expected.image) << first_difference(written, expected.image);
  }
}

// A backup whose strings and arrays follow one another as encoding lays them out has them copied
// in runs between the mod rows, each run moved to where the image puts it; an array that falls
// elsewhere than encoding would align it ends a run. Tables laid out so, and the same tables
// broken in the ways that must take the row-by-row way (a string shared, padding too long or not
// zero, an empty array's junk offset), come out as decoding and encoding them gives, with mod
// rows of every length replacing and adding rows, in sections small and large enough to be
// checked in two halves, on the run that makes the backup and on the next.
TEST(WriterFastPath, StringsAndArraysCopiedInRunsComeOutAsDecodingAndEncodingThemWould) {
  enum class flaw {
    none,
    gap,
    shared_string,
    long_padding,
    padding_not_zero,
    junk_empty_offset,
    empty_past_the_end,
    big_endian
  };
  struct layout_case {
    const char* what;
    std::uint32_t rows;
    std::uint32_t mod_rows;
    flaw broken;
  };
  const layout_case cases[] = {
      {"a few rows", 40, 9, flaw::none},
      {"runs of rows of more than 64 KB of strings and arrays", 9000, 3, flaw::none},
      {"rows enough to be checked in two halves", 20000, 3000, flaw::none},
      {"a byte between two rows, where the second half of the rows starts", 20000, 3000, flaw::gap},
      {"a string shared by two rows", 300, 40, flaw::shared_string},
      {"padding longer than alignment needs", 300, 40, flaw::long_padding},
      {"padding that is not zero", 300, 40, flaw::padding_not_zero},
      {"an empty array at a junk offset", 300, 40, flaw::junk_empty_offset},
      {"empty arrays one after the other past the file's end", 300, 40, flaw::empty_past_the_end},
      {"a big-endian table", 300, 40, flaw::big_endian},
  };
  // id, name, note, a 32-bit array, a 16-bit array: 28 bytes a row.
  constexpr std::uint32_t kRowSize = 28;
  const std::string words[] = {"", "a", "ab", "abc", "Gr\xC3\xBC\xC3\x9F" "e", "\xE6\x97\xA5", "quill", "river stone"};
  std::mt19937 random(20270104);
  for (const layout_case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool big = c.broken == flaw::big_endian;
    const std::uint32_t data_start = kRowsStart + kRowSize * c.rows;
    row_writer rows;
    rows.big = big;
    std::string data;
    auto at = [&] { return data_start + static_cast<std::uint32_t>(data.size()); };
    auto align = [&](std::size_t width) {
      while (data.size() % width != 0) data += '\0';
    };
    // The flaw goes into the first row from the middle on where it can be made.
    bool flaw_made = false;
    for (std::uint32_t r = 0; r < c.rows; ++r) {
      const bool flawed = r >= c.rows / 2 && !flaw_made;
      rows.u32(2 * r + 1);
      if (flawed && c.broken == flaw::gap) {
        data += '\0';
        flaw_made = true;
      }
      std::uint32_t name = at();
      data += words[random() % 8] + std::string(1, '\0');
      if (flawed && c.broken == flaw::shared_string) {
        name = data_start;
        flaw_made = true;
      }
      rows.u32(name);
      rows.u32(at());
      data += words[random() % 8] + std::string(1, '\0');
      const std::size_t padding_at = data.size();
      align(4);
      if (flawed && c.broken == flaw::long_padding) {
        data += std::string(4, '\0');
        flaw_made = true;
      }
      if (flawed && c.broken == flaw::padding_not_zero && data.size() > padding_at) {
        data[padding_at] = '\x01';
        flaw_made = true;
      }
      const std::uint32_t wide = random() % 4;
      const bool junk = flawed && c.broken == flaw::junk_empty_offset;
      if (junk) flaw_made = true;
      rows.u32(junk ? 0xFFFFFFF0 : at()).u32(junk ? 0 : wide);
      for (std::uint32_t k = 0; !junk && k < wide; ++k) data += le32(random());
      align(2);
      const std::uint32_t narrow = random() % 3;
      if (flawed && c.broken == flaw::empty_past_the_end) {
        // The first array ends far past the file, the second lies one byte after it.
        rows.out.resize(rows.out.size() - 8);
        rows.u32(0x00FFFFF1).u32(0).u32(0x00FFFFF2).u32(0);
        flaw_made = true;
        continue;
      }
      rows.u32(at()).u32(narrow);
      for (std::uint32_t k = 0; k < narrow; ++k) data += le16(static_cast<std::uint16_t>(random()));
    }
    const std::string table = table_bytes({{"S", 0xC0FFEE, kRowsStart, kRowSize, c.rows}}, rows.out + data);
    temp_folder game(folder_place::memory);
    game.write("veshdlc_schema.json", std::string(R"([{"table_header": "S", "schema_length": 28, "schema": {"schema": ")") +
                                          (big ? ">" : "<") +
                                          R"(3I2I2I", "sch_len": 28, "keys": ["id", "name", "note", "wide", "narrow"],
                                             "values": "nttab", "primary_key": "id"}}])");
    game.write("t_item.tbl", table);
    // Mod rows replacing rows and adding rows, with strings and arrays of every length: each
    // moves what follows it by an amount of its own.
    std::string mod = R"({"S": [)";
    for (std::uint32_t m = 0; m < c.mod_rows; ++m) {
      if (m > 0) mod += ", ";
      const std::uint32_t id = random() % 3 == 0 ? 2 * c.rows + 2 * m : 2 * (random() % c.rows) + 1;
      mod += R"({"id": )" + std::to_string(id) + R"(, "name": ")" + std::string(random() % 6, 'x') +
             R"(", "note": ")" + std::string(random() % 5, 'y') + R"(", "wide": [)";
      for (std::uint32_t k = random() % 4; k > 0; --k) mod += std::to_string(k) + (k > 1 ? ", " : "");
      mod += R"(], "narrow": [)";
      for (std::uint32_t k = random() % 3; k > 0; --k) mod += std::to_string(k) + (k > 1 ? ", " : "");
      mod += "]}";
    }
    game.write("m.veshdlc.json", mod + "]}");
    for (const char* turn : {"the run that makes the backup", "the next run"}) {
      SCOPED_TRACE(turn);
      const run_result tool = run_tool(game.path());
      const rebuilt expected = rebuild_by_decoding(game.path());
      ASSERT_FALSE(expected.aborted) << expected.output;
      EXPECT_EQ(tool.status, 0) << tool.output;
      EXPECT_EQ(game.read("t_item.tbl.original"), table);
      const std::string written = game.read("t_item.tbl");
      EXPECT_TRUE(written == expected.image) << first_difference(written, expected.image);
    }
  }
}

}  // namespace
}  // namespace veshdlc::testing
