// The parts a run is made of, called directly: the table reader, the mod-file validation, the
// merge and the image builder each return their results and their problems, without a console.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "image_builder.hpp"
#include "json_reader.hpp"
#include "mod_files.hpp"
#include "schema_catalogue.hpp"
#include "table_merge.hpp"
#include "table_reader.hpp"
#include "test_support.hpp"

namespace veshdlc::testing {
namespace {

// Section S: id (n), name (t), list (a) as four u32 values, keyed by id; section P: one u8 price.
constexpr std::string_view kCatalogue = R"([
  {"table_header": "S", "schema_length": 16,
   "schema": {"schema": "<4I", "sch_len": 16, "keys": ["id", "name", "list"], "values": "nta", "primary_key": "id"}},
  {"table_header": "P", "schema_length": 5,
   "schema": {"schema": "<IB", "sch_len": 5, "keys": ["id", "price"], "values": "nn", "primary_key": "id"}},
  {"table_header": "K", "schema_length": 4,
   "schema": {"schema": "<I", "sch_len": 4, "keys": ["id"], "values": "n", "primary_key": 7}}
])";

// Feeds kCatalogue through the same parse and load steps for every test here. The load must report
// no problem even though K's primary_key is the number 7: that is accepted here and judged only
// when the reader meets mod rows for K.
schema_catalogue catalogue() {
  schema_catalogue c;
  const json_parse_result parsed = parse_schema_json(kCatalogue);
  EXPECT_FALSE(c.load(*parsed.value).has_value());
  return c;
}

// One 16-byte row of S as it lies in a table: the id, the offset of the name, the offset of the
// list and the number of its elements. Both offsets count from the start of the file, not from the
// row.
std::string row4(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return le32(a) + le32(b) + le32(c) + le32(d);
}

// Rows of S with keys 1, 2, 3 (name "ab", empty list) after one directory entry.
std::string three_rows() {
  // One directory entry puts the rows at 88, so three rows of 16 bytes end at 136, the name offset
  // that all three share. The explicit length 3 keeps the zero byte that ends "ab"; built from the
  // bare literal, the string would lose it.
  std::string rows;
  for (std::uint32_t id = 1; id <= 3; ++id) rows += row4(id, 136, 0, 0);
  return table_bytes({{"S", 5, 88, 16, 3}}, rows + std::string("ab\0", 3));
}

// Each case breaks a single thing in a small table of S and expects the reader to stop with the
// place of the damage, both as separate fields and as a finished line of text.
TEST(TableReader, NamesTheFileSectionRowAndFieldOfEachProblem) {
  const schema_catalogue schemas = catalogue();
  // Rows count from 0. An empty field means that the row as a whole is at fault and not one of its
  // values.
  struct broken_case {
    const char* what;
    std::string bytes;
    std::optional<std::size_t> row;
    std::string field;
    std::string line;
  };
  // Its name offset 104 is the end of a file with one row. What lies there is up to each case:
  // nothing terminated, a lone zero byte, or a second row.
  const std::string good_row = row4(1, 104, 0, 0);
  // In the array case the first row's name at 104 falls on the second row's id, bytes 02 00 00 00,
  // and so is a terminated string; row 0 passes and row 1 is blamed. Its list starts at 100 in a
  // file of 121 bytes, which leaves 21 bytes for 9 elements. In the last case the directory
  // promises two rows, but the second would end at 120 and the file has 105 bytes.
  const std::vector<broken_case> cases = {
      {"string past the end", table_bytes({{"S", 0, 88, 16, 1}}, row4(1, 500, 0, 0)), 0, "name",
       "Cannot read t.tbl.original: section \"S\", row 0: field \"name\": the string offset 500 lies outside "
       "the "
       "file (104 bytes)."},
      {"second row's array past the end",
       table_bytes({{"S", 0, 88, 16, 2}}, good_row + row4(2, 120, 100, 9) + std::string(1, '\0')), 1, "list",
       "Cannot read t.tbl.original: section \"S\", row 1: field \"list\": the array of 9 elements at offset "
       "100 "
       "runs past the end of the file (121 bytes)."},
      {"string without its zero", table_bytes({{"S", 0, 88, 16, 1}}, row4(1, 104, 0, 0) + "ab"), 0, "name",
       "Cannot read t.tbl.original: section \"S\", row 0: field \"name\": the string at offset 104 has no "
       "terminating zero byte."},
      {"rows past the end", table_bytes({{"S", 0, 88, 16, 2}}, good_row + std::string(1, '\0')), 1, "",
       "Cannot read t.tbl.original: section \"S\", row 1: the row at offset 104 (16 bytes) runs past the end "
       "of "
       "the file (105 bytes)."},
  };
  for (const broken_case& c : cases) {
    SCOPED_TRACE(c.what);
    const table_read read = read_table_bytes("t.tbl.original", c.bytes, schemas, {});
    ASSERT_TRUE(read.is_table);
    ASSERT_TRUE(read.stop.has_value());
    EXPECT_EQ(read.stop->file, "t.tbl.original");
    EXPECT_EQ(read.stop->section, "S");
    EXPECT_EQ(read.stop->row, c.row);
    EXPECT_EQ(read.stop->field, c.field);
    EXPECT_EQ(read.stop->lines, std::vector<std::string>{c.line});
    EXPECT_EQ(read.stop->prompt, "Press Enter to abort.");
  }
}

// Reads the same bytes twice, first without and then with mod rows for K, to show that an unusable
// primary_key stops the reader only in the second case.
TEST(TableReader, ListsSectionsWithoutSchemaAndChecksKeysOnlyWhereModRowsAreMerged) {
  const schema_catalogue schemas = catalogue();
  // U has no schema; K's primary_key is unusable, which matters only once mod rows reach K.
  const std::string bytes =
      table_bytes({{"U", 0, 248, 4, 0}, {"K", 0, 248, 4, 1}, {"V", 0, 252, 4, 0}}, le32(9));
  // Three directory entries put the data at 248. K's single row fills 248 to 252, and V, having no
  // rows, may point at the very end of the file.
  const table_read plain = read_table_bytes("t.tbl", bytes, schemas, {});
  EXPECT_FALSE(plain.stop.has_value());
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(plain.missing_schemas, (std::vector<std::string>{"U", "V"}));
  ASSERT_EQ(plain.table.sections.size(), 1u);
  EXPECT_EQ(plain.table.sections[0].name, "K");
  // The entries cover the whole directory, U and V included, while the sections above hold just
  // the one with a schema.
  EXPECT_EQ(plain.entries.size(), 3u);

  mod_row_map mods;
  // Indexing inserts K with an empty list of rows. The presence of the key is enough to make the
  // reader check the primary key.
  mods["K"];
  const table_read merged = read_table_bytes("t.tbl", bytes, schemas, mods);
  ASSERT_TRUE(merged.stop.has_value());
  EXPECT_EQ(merged.stop->section, "K");
  EXPECT_EQ(
      merged.stop->lines.at(0),
      "Cannot process t.tbl: the schema of section \"K\" is not usable: \"primary_key\" is neither a string "
      "nor an array of strings.");
  // The reader goes through the directory in order and stops at K, so V, which comes after it, is
  // not listed.
  EXPECT_EQ(merged.missing_schemas, std::vector<std::string>{"U"});

  EXPECT_FALSE(read_table_bytes("t.tbl", "#TBX", schemas, {}).is_table);
}

// Mod rows of S as the loader gives them: id, name, list; source is the mod file's place.
row mod_row(const section_schema& schema, std::int64_t id, std::uint32_t source) {
  row r;
  // The row points at the schema's key list and holds no copy, so the schema must outlive the row.
  r.names = &schema.keys;
  // The values must stand in the order of the schema's keys, since names and values are matched by
  // position.
  r.values = {field_value(id), field_value("m"), field_value(value_list{})};
  r.source = source;
  return r;
}

// Merges the same mod rows into a backup with sorted keys and into one with unsorted keys. The
// winners are the same for a key, but the order of the resulting rows differs.
TEST(TableMerge, TellsForEveryMergedRowWhichModFileWonAndWhatItReplaced) {
  const schema_catalogue schemas = catalogue();
  const std::string bytes = three_rows();
  const table_read read = read_table_bytes("t.tbl.original", bytes, schemas, {});
  ASSERT_FALSE(read.stop.has_value());
  const section_schema& s = *read.table.sections[0].schema;
  // a (0) replaces 2 and adds 4; b (1) replaces 4 again and 1; c (2) replaces 4 once more.
  mod_row_map mods;
  // The order in this list is the load order, and a later row beats an earlier one with the same
  // key. Key 4 occurs at places 1, 2 and 4, so place 4 wins.
  mods["S"] = {mod_row(s, 2, 0), mod_row(s, 4, 0), mod_row(s, 4, 1), mod_row(s, 1, 1), mod_row(s, 4, 2)};
  // Both ways of merging: backup keys in increasing order, and in any order.
  for (const bool increasing : {true, false}) {
    SCOPED_TRACE(increasing ? "increasing keys" : "keys in any order");
    std::string table = bytes;
    // Overwrites the first row in place. The size stays the same, so the shared name offset 136
    // remains right.
    if (!increasing) table.replace(88, 16, row4(5, 136, 0, 0));  // keys 5, 2, 3
    const table_read r = read_table_bytes("t.tbl.original", table, schemas, mods);
    const std::vector<merged_section> merged = merge_table(r.table, mods);
    ASSERT_EQ(merged.size(), 1u);
    ASSERT_TRUE(merged[0].merged);
    const std::vector<row_ref>& rows = merged[0].rows;
    // The index is the backup row that was kept or replaced, or no_row for a key the backup lacks.
    // A null mod means the backup row stays as it is.
    struct expected_row {
      const row* mod;
      std::uint32_t index;
    };
    // Winners are compared by address: the merge result points into this vector, so mods must stay
    // alive and unchanged while the rows are in use.
    const std::vector<row>& m = mods["S"];
    std::vector<expected_row> expected;
    if (increasing) {
      // Sorted by key: 1 and 2 are replaced, 3 is kept, and 4 is new and comes last.
      expected = {{&m[3], 0}, {&m[0], 1}, {nullptr, 2}, {&m[4], row_ref::no_row}};
    } else {
      // Backup rows keep their places 5, 2, 3, and new keys follow in the order in which the mods
      // first name them. Key 4 appears before key 1, so it comes first although its winning row is
      // the last one loaded.
      expected = {{nullptr, 0}, {&m[0], 1}, {nullptr, 2}, {&m[4], row_ref::no_row}, {&m[3], row_ref::no_row}};
    }
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].mod, expected[i].mod) << "row " << i;
      EXPECT_EQ(rows[i].index, expected[i].index) << "row " << i;
    }
    EXPECT_EQ(rows[3].mod->source, 2u);  // c's row for key 4 wins
  }
}

// A price is one byte: 255 is the largest that fits, and 300 must be refused with the row, its key
// and its field named.
TEST(ImageBuilder, NamesTheRowKeyFieldAndValueThatDoNotFit) {
  const schema_catalogue schemas = catalogue();
  // A schema is looked up by section name and entry length together.
  const section_schema& p = *schemas.find("P", 5);
  row fits;
  fits.names = &p.keys;
  fits.values = {field_value(1), field_value(255)};
  row too_large = fits;
  too_large.values = {field_value(7), field_value(300)};
  merged_section rows;
  rows.merged = true;
  rows.rows = {{&fits, row_ref::no_row}, {&too_large, row_ref::no_row}};
  std::string image;
  const std::optional<problem> trouble = build_image("t_shop.tbl", {}, {{"P", 0, 5, &p, &rows}}, image);
  ASSERT_TRUE(trouble.has_value());
  EXPECT_EQ(trouble->file, "t_shop.tbl");
  EXPECT_EQ(trouble->section, "P");
  EXPECT_EQ(trouble->row, 1u);
  EXPECT_EQ(trouble->key, "7");
  EXPECT_EQ(trouble->field, "price");
  ASSERT_EQ(trouble->lines.size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this checks the prefix and
  // leaves the wording of the reason open.
  EXPECT_EQ(
      trouble->lines[0].rfind("Cannot write t_shop.tbl: section \"P\", row 1 (key 7), field \"price\": ", 0),
      0u)
      << trouble->lines[0];

  // The section refers to rows by pointer, so dropping the bad row is enough for the second build.
  // The image string is reused, and the exact comparison below also proves that nothing of the
  // failed build remains in it.
  rows.rows.pop_back();
  EXPECT_FALSE(build_image("t_shop.tbl", {}, {{"P", 0, 5, &p, &rows}}, image).has_value());
  EXPECT_EQ(image, table_bytes({{"P", 0, 88, 5, 1}}, le32(1) + std::string(1, '\xFF')));
}

TEST(ModValidation, ReturnsTheFirstProblemWithItsSectionRowFieldAndLine) {
  const schema_catalogue schemas = catalogue();
  // Entry lengths by section name, standing in for the table files. Q has a length but no schema
  // of that length; Nowhere has neither, which leads to a different message.
  const std::unordered_map<std::string, std::uint32_t> lengths = {{"S", 16}, {"P", 5}, {"Q", 3}};
  struct mod_case {
    const char* text;
    std::string section;
    std::optional<std::size_t> row;
    std::string field;
    std::optional<std::size_t> line;
    std::vector<std::string> lines;
    std::string prompt;
  };
  const std::vector<mod_case> cases = {
      {"{\"P\": [],\n \"Nowhere\": [{}]}",
       "Nowhere",
       std::nullopt,
       "",
       2,
       {},
       "Validation of Nowhere in m.veshdlc.json failed, schema not found! (tbl file is missing)"},
      {"{\"Nowhere\": [],\n\n \"Q\": [{\"a\": 1}]}",
       "Q",
       std::nullopt,
       "",
       3,
       {},
       "Validation of Q in m.veshdlc.json skipped, schema not found! (tbl file not supported)"},
      // A misspelt field and a missing one: the row and the name are told.
      {"{\"P\": [{\"id\": 1, \"price\": 2}],\n \"S\": [{\"id\": 1, \"name\": \"x\", \"list\": []},\n"
       "  {\"id\": 2,\n   \"nam\": \"y\", \"list\": []}]}",
       "S",
       1,
       "nam",
       4,
       {"Validation of m.veshdlc.json failed, schema in S is incorrect!"},
       "Invalid or missing keys, auto-correction not possible."},
      {"{\"S\": [{\"id\": 1, \"list\": []}]}",
       "S",
       0,
       "name",
       1,
       {"Validation of m.veshdlc.json failed, schema in S is incorrect!"},
       "Invalid or missing keys, auto-correction not possible."},
      // Two fields fail: both are listed, the first one and its first failing row are told.
      {"{\"S\": [{\"id\": 1, \"name\": \"a\", \"list\": []},\n {\"id\": 2, \"name\": 2, \"list\": []},\n"
       " {\"list\": [1.5], \"name\": \"x\", \"id\": 3}]}",
       "S",
       1,
       "name",
       2,
       {},
       "Validation of m.veshdlc.json failed, values ['name', 'list'] in S do not match the schema!"},
      {"{\"P\": [{\"id\": \"1\", \"price\": 2}]}",
       "P",
       0,
       "id",
       1,
       {},
       "Validation of m.veshdlc.json failed, values ['id'] in P do not match the schema!"},
      {"{\"P\": [{\"id\": 1, \"price\": 2},\n 7]}",
       "P",
       1,
       "",
       2,
       {},
       "Validation of m.veshdlc.json failed, P must be an array of row objects!"},
      {"[1]",
       "",
       std::nullopt,
       "",
       std::nullopt,
       {},
       "Validation of m.veshdlc.json failed, the file must hold one JSON object whose members are table "
       "sections!"},
  };
  for (const mod_case& c : cases) {
    SCOPED_TRACE(c.text);
    const mod_file_load load = load_mod_text(c.text, "m.veshdlc.json", schemas, lengths);
    // Malformed JSON is reported apart from validation. These texts are all well formed, so the
    // problem must turn up in the validation result.
    ASSERT_FALSE(load.syntax.has_value());
    const std::optional<problem>& stop = load.validation.stop;
    ASSERT_TRUE(stop.has_value());
    EXPECT_EQ(stop->file, "m.veshdlc.json");
    EXPECT_EQ(stop->section, c.section);
    EXPECT_EQ(stop->row, c.row);
    EXPECT_EQ(stop->field, c.field);
    EXPECT_EQ(stop->line, c.line);
    EXPECT_EQ(stop->lines, c.lines);
    EXPECT_EQ(stop->prompt, c.prompt);
  }
  // Names of the schema in another order are put in the schema's order.
  const mod_file_load load = load_mod_text(R"({"S": [{"list": [3], "name": "x", "id": 9}], "Empty": []})",
                                           "m.veshdlc.json", schemas, lengths);
  ASSERT_FALSE(load.validation.stop.has_value());
  const std::vector<mod_section>& sections = load.validation.sections;
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(
      sections[0].rows.at(0).values,
      (std::vector<field_value>{field_value(9), field_value("x"), field_value(value_list{field_value(3)})}));
  // An empty section is kept in the result without a schema, even if no table has it, so users of
  // the sections must expect a null pointer here.
  EXPECT_EQ(sections[1].schema, nullptr);
}

}  // namespace
}  // namespace veshdlc::testing
