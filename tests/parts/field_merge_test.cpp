// The field-by-field merge of the merged patch, on hand-built game tables and mod files: which
// fields the patch takes from which mod file, the conflicts, and the keys it leaves out.
#include "parts/field_merge.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <optional>
#include <string>
#include <vector>

#include "format/json_reader.hpp"
#include "format/json_writer.hpp"
#include "format/text_form.hpp"
#include "parts/mod_files.hpp"
#include "parts/table_reader.hpp"
#include "support/test_support.hpp"

namespace veshdlc::testing {
namespace {

// S: items keyed by id, with a 32-bit float ratio (entry length 24) or a double one (28, the same
// section as another table lays it out); G: prices keyed by shop and item; L: rows without a key.
constexpr std::string_view kCatalogue = R"([
  {"table_header": "S", "schema_length": 24,
   "schema": {"schema": "<IIIf2I", "sch_len": 24, "keys": ["id", "name", "price", "ratio", "list"],
              "values": "ntnna", "primary_key": "id"}},
  {"table_header": "S", "schema_length": 28,
   "schema": {"schema": "<IIId2I", "sch_len": 28, "keys": ["id", "name", "price", "ratio", "list"],
              "values": "ntnna", "primary_key": "id"}},
  {"table_header": "G", "schema_length": 10,
   "schema": {"schema": "<HIi", "sch_len": 10, "keys": ["shop", "item", "price"], "values": "nnn",
              "primary_key": ["shop", "item"]}},
  {"table_header": "L", "schema_length": 4,
   "schema": {"schema": "<I", "sch_len": 4, "keys": ["v"], "values": "n"}}
])";

// A table file built section by section: rows in directory order, then the strings and arrays
// they point at.
class table_builder {
 public:
  // Fixes the whole layout up front from the entry lengths and counts, overwriting the start
  // offsets passed in. The rows added later must therefore match these counts exactly and come in
  // directory order; nothing checks this, and a missing row would shift the strings and arrays
  // away from the offsets already handed out.
  explicit table_builder(std::vector<entry_spec> entries) : entries_(std::move(entries)) {
    auto at = static_cast<std::uint32_t>(8 + 80 * entries_.size());
    for (entry_spec& e : entries_) {
      e.start_offset = at;
      at += e.entry_length * e.num_entries;
    }
    data_start_ = at;
  }
  std::string text(std::string_view s) {
    // The offset must be taken before the append, because next() moves with the size of data_.
    const std::string offset = le32(next());
    data_ += s;
    data_ += '\0';
    return offset;
  }
  std::string array(const std::vector<std::uint32_t>& elements) {
    while (next() % 4 != 0) data_ += '\0';
    // Taken after the padding, so the offset is a multiple of 4: from 381, three zeros move it to
    // 384. Offset and count together fill the 8 bytes of the "2I" field. An empty array still gets
    // an offset, with a count of 0 and no bytes behind it.
    const std::string place = le32(next()) + le32(static_cast<std::uint32_t>(elements.size()));
    for (const std::uint32_t e : elements) data_ += le32(e);
    return place;
  }
  void row(const std::string& bytes) { rows_ += bytes; }
  // The data follows the rows directly, which is what data_start_ assumed.
  std::string bytes() const { return table_bytes(entries_, rows_ + data_); }

 private:
  // Gives an offset within the whole file, not within data_, so the padding in array() aligns to
  // the file.
  std::uint32_t next() const { return data_start_ + static_cast<std::uint32_t>(data_.size()); }

  std::vector<entry_spec> entries_;
  std::uint32_t data_start_ = 0;
  std::string rows_;
  std::string data_;
};

// The values of one S row, free of any layout; item_row turns them into bytes and adds the strings
// and arrays to the builder.
struct item {
  std::uint32_t id;
  std::string name;
  std::uint32_t price;
  double ratio;  // stored as a float, or as a double in the wide layout
  std::vector<std::uint32_t> list;
  std::optional<std::uint32_t> ratio_bits = std::nullopt;  // the float's own bytes instead
};

std::string item_row(table_builder& b, const item& i, bool wide) {
  std::string ratio;
  if (wide) {
    const auto bits = std::bit_cast<std::uint64_t>(i.ratio);
    // The low half goes first to make a little-endian double. For 0.5, with bits
    // 0x3FE0000000000000, that is le32(0) and then le32(0x3FE00000).
    ratio = le32(static_cast<std::uint32_t>(bits)) + le32(static_cast<std::uint32_t>(bits >> 32));
  } else {
    // Raw bits take precedence over the ratio, so a NaN payload reaches the file without passing
    // through a floating-point conversion that might alter it.
    ratio = le32(i.ratio_bits.value_or(std::bit_cast<std::uint32_t>(static_cast<float>(i.ratio))));
  }
  // The row is 24 bytes, or 28 when wide. C++ does not fix whether text() or array() runs first
  // here, so their data may land in either order; the row is right both ways, as each call returns
  // the place of its own data.
  return le32(i.id) + b.text(i.name) + le32(i.price) + ratio + b.array(i.list);
}

// t_item.tbl: four items (item 4's ratio a NaN with a payload), two shop prices, one unkeyed row.
std::string item_table() {
  const std::vector<item> items = {{1, "bun", 10, 0.5, {1}},
                                   {2, "tart", 20, 0.1, {2, 3}},
                                   {3, "pie", 30, 0.75, {}},
                                   {4, "odd", 40, 0, {}, 0x7FC00001}};
  // Three entries end at 8 + 240 = 248. The S rows take 96 bytes, G 20 and L 4, so the sections
  // start at 248, 344 and 364, and the strings and arrays at 368.
  table_builder b({{"S", 0, 0, 24, 4}, {"G", 0, 0, 10, 2}, {"L", 0, 0, 4, 1}});
  for (const item& i : items) b.row(item_row(b, i, false));
  b.row(le16(1) + le32(1) + le32(5));
  // Item 1 again, under another shop: only shop and item together identify a G row.
  b.row(le16(2) + le32(1) + le32(6));
  b.row(le32(7));
  return b.bytes();
}

// t_dlc.tbl: items 1 to 3 again, laid out with a double ratio; item 3's ratio differs.
std::string dlc_table() {
  // Item 2's 0.1 is kept here as a double but rounded to a float in t_item.tbl, and the cases
  // expect that not to count as a difference. Item 3's 0.25 against 0.75 does count.
  const std::vector<item> items = {
      {1, "bun", 10, 0.5, {1}}, {2, "tart", 20, 0.1, {2, 3}}, {3, "pie", 30, 0.25, {}}};
  table_builder b({{"S", 0, 0, 28, 3}});
  for (const item& i : items) b.row(item_row(b, i, true));
  return b.bytes();
}

// A result as lines: each conflict as "table section key field: mod value, ...: kept kept", each
// key left out as "left out: kind table section key field".
std::vector<std::string> lines_of(const field_merge_result& r, const std::vector<std::string>& mods) {
  // Conflicts come first and left-out rows after them, each in the order of the result. The mod
  // numbers in the result are indexes into mods, so mods must be in loading order.
  std::vector<std::string> lines;
  for (const field_conflict& c : r.conflicts) {
    std::string line = c.table + " " + c.section + " " + text_form(c.key) + " " + c.field + ":";
    for (std::size_t i = 0; i < c.values.size(); ++i) {
      line += (i == 0 ? " " : ", ") + mods[c.values[i].mod] + " " + text_form(c.values[i].value);
    }
    lines.push_back(line + ": " + mods[c.kept] + " kept");
  }
  // Indexed by the numeric value of left_out_kind, so the order here has to follow that enum.
  constexpr const char* kinds[] = {"tables_differ", "refused_value", "inexact_value"};
  for (const left_out_row& l : r.left_out) {
    std::string line = std::string("left out: ") + kinds[static_cast<int>(l.kind)] + " " + l.table + " " +
                       l.section + " " + text_form(l.key) + " " + l.field;
    if (l.kind == left_out_kind::tables_differ) line += " (first " + l.other_table + ")";
    if (l.kind == left_out_kind::refused_value) {
      // The refusal is tested before it is read, and the suffix appears only if it names the same
      // field as the left-out row.
      line += " from " + mods[l.mod] + (l.refusal && l.refusal->field == l.field ? ", refused" : "");
    }
    lines.push_back(line);
  }
  return lines;
}

struct merge_case {
  const char* what;
  std::vector<std::string> mods;    // a.veshdlc.json, b.veshdlc.json, ... in loading order
  std::vector<std::string> tables;  // t_item.tbl and t_dlc.tbl, in the order they are merged
  std::string patch;                // the patch document, in any layout
  std::vector<std::string> lines;   // lines_of the result
};

// Runs each case along the whole path: the mod texts are loaded and checked, their rows are
// gathered by section, each game table is read and handed to the merge, and finish() gives the
// result. The patch and the reported lines are then compared separately, so a case can expect a
// patch together with conflicts or left-out keys.
TEST(FieldMerge, TakesEachFieldFromTheLastModFileThatChangesIt) {
  schema_catalogue schemas;
  ASSERT_FALSE(schemas.load(*parse_schema_json(kCatalogue).value).has_value());
  const std::string items = item_table();
  const std::string dlc = dlc_table();
  // A section in both tables, merged in either order.
  const std::vector<std::string> two_tables_mods = {
      R"({"S": [{"id": 3, "name": "pie", "price": 33, "ratio": 0.25, "list": []},
                {"id": 2, "name": "tart", "price": 23, "ratio": 0.1, "list": [2, 3]},
                {"id": 1, "name": "bun", "price": 13, "ratio": 0.5, "list": [1]}]})",
      R"({"S": [{"id": 1, "name": "bap", "price": 10, "ratio": 0.5, "list": [1]},
                {"id": 2, "name": "tarte", "price": 20, "ratio": 0.1, "list": [2, 3]},
                {"id": 3, "name": "pies", "price": 30, "ratio": 0.75, "list": []}]})"};
  // Item 3 is missing because its ratio differs between the two tables. Items 1 and 2 stand in the
  // game's order, although the first mod file lists them backwards. Both table orders must give
  // this same patch.
  const std::string two_tables_patch =
      R"({"S": [{"id": 1, "name": "bap", "price": 13, "ratio": 0.5, "list": [1]},
                {"id": 2, "name": "tarte", "price": 23, "ratio": 0.1, "list": [2, 3]}]})";
  // In the conflict case, 11, 11 and 12 give price 12 and one conflict, while the list changed by
  // one mod file alone is kept without any. In the refused case 300000000000 does not fit 32 bits.
  // For item 1 the later file gives the game's price, so the bad value would win and the key is
  // dropped; for item 2 the later 25 replaces it and the key stays. A float ratio that no mod file
  // changes is expected as the game stores it: 0.1 comes out as 0.10000000149011612.
  const std::vector<merge_case> cases = {
      {"a field changed by one mod file, another by the other; rows without a key are not merged",
       {R"({"S": [{"id": 1, "name": "bun", "price": 11, "ratio": 0.5, "list": [1]}], "L": [{"v": 1}]})",
        R"({"S": [{"id": 1, "name": "bap", "price": 10, "ratio": 0.5, "list": [1]}], "L": [{"v": 2}]})"},
       {"t_item.tbl"},
       R"({"S": [{"id": 1, "name": "bap", "price": 11, "ratio": 0.5, "list": [1]}]})",
       {}},
      {"a field changed by two mod files to different values: the later kept, a conflict",
       {R"({"S": [{"id": 1, "name": "bun", "price": 11, "ratio": 0.5, "list": [1]}]})",
        R"({"S": [{"id": 1, "name": "bun", "price": 11, "ratio": 0.5, "list": [1, 4]}]})",
        R"({"S": [{"id": 1, "name": "bun", "price": 12, "ratio": 0.5, "list": [1]}]})"},
       {"t_item.tbl"},
       R"({"S": [{"id": 1, "name": "bun", "price": 12, "ratio": 0.5, "list": [1, 4]}]})",
       {"t_item.tbl S 1 price: a.veshdlc.json 11, b.veshdlc.json 11, c.veshdlc.json 12: c.veshdlc.json "
        "kept"}},
      {"a mod file that gives the game's value (a float by its stored bytes, true as 1) changes nothing",
       {R"({"S": [{"id": 2, "name": "tart", "price": 21, "ratio": 0.1, "list": [2, 3]}]})",
        R"({"S": [{"id": 2, "name": "tart", "price": 20, "ratio": 0.25, "list": [2, 1]}]})",
        R"({"S": [{"id": 2, "name": "tart", "price": 20, "ratio": 0.10000000149011612, "list": [2, true]}]})"},
       {"t_item.tbl"},
       R"({"S": [{"id": 2, "name": "tart", "price": 21, "ratio": 0.25, "list": [2, true]}]})",
       {}},
      {"a key twice in one mod file: its last row counts; a key of one mod file alone is not merged",
       {R"({"S": [{"id": 1, "name": "bun", "price": 11, "ratio": 0.5, "list": [1]},
                  {"id": 3, "name": "pie", "price": 31, "ratio": 0.75, "list": []},
                  {"id": 1, "name": "bun2", "price": 10, "ratio": 0.5, "list": [1]},
                  {"id": 3, "name": "pie", "price": 32, "ratio": 0.75, "list": []}]})",
        R"({"S": [{"id": 1, "name": "bun", "price": 10, "ratio": 0.5, "list": [9]}]})"},
       {"t_item.tbl"},
       R"({"S": [{"id": 1, "name": "bun2", "price": 10, "ratio": 0.5, "list": [9]}]})",
       {}},
      {"composite keys",
       {R"({"G": [{"shop": 1, "item": 1, "price": 7}, {"shop": 1, "item": 9, "price": 1}]})",
        R"({"G": [{"shop": 2, "item": 1, "price": 9}, {"item": 1, "shop": 1, "price": -3}]})"},
       {"t_item.tbl"},
       R"({"G": [{"shop": 1, "item": 1, "price": -3}]})",
       {"t_item.tbl G (1, 1) price: a.veshdlc.json 7, b.veshdlc.json -3: b.veshdlc.json kept"}},
      {"a key the game lacks: the last row whole, after the game's rows, as a run writes it",
       {R"({"S": [{"id": 50, "name": "new", "price": 1, "ratio": 1, "list": []},
                  {"id": 2, "name": "tart", "price": 22, "ratio": 0.1, "list": [2, 3]}]})",
        R"({"S": [{"id": 50, "name": "newer", "price": 1, "ratio": 2, "list": [5]},
                  {"id": 2, "name": "tarte", "price": 20, "ratio": 0.1, "list": [2, 3]}]})"},
       {"t_item.tbl"},
       R"({"S": [{"id": 2, "name": "tarte", "price": 22, "ratio": 0.10000000149011612, "list": [2, 3]},
                 {"id": 50, "name": "newer", "price": 1, "ratio": 2, "list": [5]}]})",
       {}},
      {"a section in two tables, each compared in its own layout: rows that differ are left out",
       two_tables_mods,
       {"t_dlc.tbl", "t_item.tbl"},
       two_tables_patch,
       {"left out: tables_differ t_item.tbl S 3 ratio (first t_dlc.tbl)"}},
      {"a section in two tables, each compared in its own layout: in the other order",
       two_tables_mods,
       {"t_item.tbl", "t_dlc.tbl"},
       two_tables_patch,
       {"left out: tables_differ t_dlc.tbl S 3 ratio (first t_item.tbl)"}},
      {"a value the run would refuse, in a row a later mod file overrides: that key is left out",
       {R"({"S": [{"id": 1, "name": "bun", "price": 300000000000, "ratio": 0.5, "list": [1]},
                  {"id": 2, "name": "tart", "price": 300000000000, "ratio": 0.1, "list": [2, 3]}]})",
        R"({"S": [{"id": 1, "name": "bap", "price": 10, "ratio": 0.5, "list": [1]},
                  {"id": 2, "name": "tart", "price": 25, "ratio": 0.1, "list": [2, 3]}]})"},
       {"t_item.tbl"},
       R"({"S": [{"id": 2, "name": "tart", "price": 25, "ratio": 0.10000000149011612, "list": [2, 3]}]})",
       {"t_item.tbl S 2 price: a.veshdlc.json 300000000000, b.veshdlc.json 25: b.veshdlc.json kept",
        "left out: refused_value t_item.tbl S 1 price from a.veshdlc.json, refused"}},
      {"a game NaN with a payload: a NaN of a mod file stores otherwise, so every one changes it",
       {R"({"S": [{"id": 4, "name": "odd", "price": 41, "ratio": NaN, "list": []}]})",
        R"({"S": [{"id": 4, "name": "even", "price": 40, "ratio": NaN, "list": []}]})"},
       {"t_item.tbl"},
       R"({"S": [{"id": 4, "name": "even", "price": 41, "ratio": NaN, "list": []}]})",
       {}},
  };
  for (const merge_case& c : cases) {
    SCOPED_TRACE(c.what);
    // The length picks one of the two S layouts in the catalogue for checking the mod files. The
    // cases with both tables use the wide one, with a double ratio.
    const std::unordered_map<std::string, std::uint32_t> lengths = {
        {"S", c.tables.size() > 1 ? 28 : 24}, {"G", 10}, {"L", 4}};
    mod_row_map rows;
    std::vector<std::string> names;
    for (std::size_t m = 0; m < c.mods.size(); ++m) {
      // Names follow the index, 0 giving a.veshdlc.json, so the names in the expected lines also
      // show the loading order.
      names.push_back(std::string(1, static_cast<char>('a' + m)) + ".veshdlc.json");
      mod_file_load load = load_mod_text(c.mods[m], names.back(), schemas, lengths);
      ASSERT_FALSE(load.syntax.has_value());
      ASSERT_FALSE(load.validation.stop.has_value()) << load.validation.stop->detail;
      for (mod_section& s : load.validation.sections) {
        // The source must be set before the rows are moved away. It is the index that conflicts
        // later report, and adding in loading order is what makes the last mod file win.
        s.rows.source = static_cast<std::uint32_t>(m);
        rows[s.name].add(std::move(s.rows));
      }
    }
    // A fresh merge for each case keeps tables and conflicts from carrying over. The order of
    // add_table calls matters: when rows differ, the report names the later table and gives the
    // earlier one as first.
    field_merge merge;
    for (const std::string& name : c.tables) {
      const std::string& bytes = name == "t_dlc.tbl" ? dlc : items;
      // The reader gets the name with ".original" added, while the merge gets the plain table name
      // that the expected lines show.
      const table_read read = read_table_bytes(name + ".original", bytes, schemas, rows);
      ASSERT_FALSE(read.stop.has_value()) << read.stop->detail;
      merge.add_table(name, read.table, rows);
    }
    // Each table read above is gone by now, so the merge has to keep for itself whatever it needs
    // from them. The mod rows and their names are still alive.
    const field_merge_result result = merge.finish();
    // The expected patch goes through the parser and writer too, so its spacing and line breaks in
    // the case do not matter, but row order, field order and the final newline do.
    EXPECT_EQ(patch_text(result), json_text(*parse_mod_json(c.patch).value) + "\n");
    EXPECT_EQ(lines_of(result, names), c.lines);
  }
}

// The patch has to sort after the mod files, so its name depends on the last of them. The default
// name is used when it already sorts last; otherwise the last mod file's stem is put in front of
// it.
TEST(FieldMerge, NamesThePatchToLoadAfterEveryModFile) {
  struct name_case {
    std::vector<std::string> mods;
    std::string patch;
  };
  // Bytes decide the order: C3 is above the tilde (7E), so the default name would come too early
  // in the third case. With the stem in front, the names first differ at "." (2E) against "~", and
  // the patch sorts later. An earlier patch in the list is passed over, or the name would grow
  // with every run. The literals are split because the "a" of "and" would otherwise be read as
  // part of the hex escape.
  const std::vector<name_case> cases = {
      {{}, "~merged_patch.veshdlc.json"},
      {{"a.veshdlc.json", "~merged_patch.veshdlc.json"}, "~merged_patch.veshdlc.json"},
      {{"a.veshdlc.json", "~merged_patch.veshdlc.json",
        "\xC3\xB1"
        "and\xC3\xBA.veshdlc.json"},
       "\xC3\xB1"
       "and\xC3\xBA~merged_patch.veshdlc.json"},
      {{"~zz.veshdlc.json", "~zz~merged_patch.veshdlc.json"}, "~zz~merged_patch.veshdlc.json"},
  };
  for (const name_case& c : cases) {
    const std::string name = patch_name(c.mods);
    EXPECT_EQ(name, c.patch);
    EXPECT_TRUE(is_patch_name(name));
    for (const std::string& mod : c.mods) {
      // Earlier patches are skipped because the new name may equal one of them, as it does in the
      // second case.
      if (!is_patch_name(mod)) {
        EXPECT_LT(mod, name);
      }
    }
  }
  // Without the tilde it is an ordinary mod file name.
  EXPECT_FALSE(is_patch_name("merged_patch.veshdlc.json"));
}

}  // namespace
}  // namespace veshdlc::testing
