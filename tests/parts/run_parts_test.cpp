// The parts a run is made of, called directly: the table reader, the mod-file validation, the
// merge and the image builder each return their results and their problems, without a console.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "format/json_reader.hpp"
#include "format/schema_catalogue.hpp"
#include "parts/image_builder.hpp"
#include "parts/mod_files.hpp"
#include "parts/table_merge.hpp"
#include "parts/table_reader.hpp"
#include "run/console_dialogue.hpp"
#include "support/test_support.hpp"

namespace veshdlc::testing {
namespace {

// Section S: id (n), name (t), list (a) as four u32 values, keyed by id; section P: one u8 price.
constexpr std::string_view kCatalogue = R"([
  {"table_header": "S", "schema_length": 16,
   "schema": {"schema": "<4I", "sch_len": 16, "keys": ["id", "name", "list"], "values": "nta", "primary_key": "id"}},
  {"table_header": "P", "schema_length": 5,
   "schema": {"schema": "<IB", "sch_len": 5, "keys": ["id", "price"], "values": "nn", "primary_key": "id"}},
  {"table_header": "K", "schema_length": 4,
   "schema": {"schema": "<I", "sch_len": 4, "keys": ["id"], "values": "n", "primary_key": 7}},
  {"table_header": "W", "schema_length": 23,
   "schema": {"schema": "<iHdB2I", "sch_len": 23, "keys": ["id", "small", "ratio", "flag", "list"],
              "values": "nnnxb", "primary_key": "id"}}
])";

// Returned by value, so each test owns its catalogue. Keep it in a local for the whole test, as
// the tests go on using schemas and key lists taken from it.
schema_catalogue catalogue() {
  schema_catalogue c;
  const json_parse_result parsed = parse_schema_json(kCatalogue);
  EXPECT_FALSE(c.load(*parsed.value).has_value());
  return c;
}

// The 16 bytes of one S row: id, offset of the name, offset of the list, and number of list
// elements. Offsets count from the start of the file.
std::string row4(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return le32(a) + le32(b) + le32(c) + le32(d);
}

// Rows of S with keys 1, 2, 3 (name "ab", empty list) after one directory entry.
std::string three_rows() {
  // With one directory entry the rows begin at byte 88, and three rows of 16 bytes end at 88 + 48
  // = 136. That is where the string lies, and all three rows share it.
  std::string rows;
  for (std::uint32_t id = 1; id <= 3; ++id) rows += row4(id, 136, 0, 0);
  // The explicit length 3 keeps the terminating zero; built from the literal alone, the string
  // would end before it and the name would have no end.
  return table_bytes({{"S", 5, 88, 16, 3}}, rows + std::string("ab\0", 3));
}

TEST(TableReader, NamesTheFileSectionRowAndFieldOfEachProblem) {
  const schema_catalogue schemas = catalogue();
  // What the reader must report for one damaged table. An empty field means that the row itself is
  // at fault, not one of its values.
  struct broken_case {
    const char* what;
    std::string bytes;
    std::optional<std::size_t> row;
    std::string field;
    std::string line;
  };
  // The name offset 104 is the first byte after a single row (88 + 16). With two rows it falls
  // inside the second one, whose id 2 is stored as 02 00 00 00, so row 0 still reads a terminated
  // string and the problem is left to row 1.
  const std::string good_row = row4(1, 104, 0, 0);
  // The file sizes in the messages follow from the pieces. One row gives 88 + 16 = 104 bytes, so
  // offset 500 lies outside. Two rows and a zero byte give 121, and an array of 9 four-byte
  // elements at 100 would end at 136. In the last case row 1 needs bytes 104 to 119, but the file
  // has only 105.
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
    // Asserted, not just expected, because the lines below dereference stop.
    ASSERT_TRUE(read.stop.has_value());
    EXPECT_EQ(read.stop->file, "t.tbl.original");
    EXPECT_EQ(read.stop->section, "S");
    EXPECT_EQ(read.stop->row, c.row);
    EXPECT_EQ(read.stop->field, c.field);
    EXPECT_EQ(installer_words(*read.stop).lines, std::vector<std::string>{c.line});
    EXPECT_EQ(installer_words(*read.stop).prompt, "Press Enter to abort.");
  }
}

TEST(TableReader, ListsSectionsWithoutSchemaAndChecksKeysOnlyWhereModRowsAreMerged) {
  const schema_catalogue schemas = catalogue();
  // U has no schema; K's primary_key is unusable, which matters only once mod rows reach K.
  const std::string bytes =
      table_bytes({{"U", 0, 248, 4, 0}, {"K", 0, 248, 4, 1}, {"V", 0, 252, 4, 0}}, le32(9));
  // Three directory entries put the first row at byte 248, where K's single row lies; U and V have
  // no rows. Without mod rows for K its bad key is not looked at, so the read succeeds.
  const table_read plain = read_table_bytes("t.tbl", bytes, schemas, {});
  EXPECT_FALSE(plain.stop.has_value());
  EXPECT_EQ(plain.missing_schemas, (std::vector<std::string>{"U", "V"}));
  // Only the section with a schema is read into the table, while entries keeps all three of the
  // directory.
  ASSERT_EQ(plain.table.sections.size(), 1u);
  EXPECT_EQ(plain.table.sections[0].name, "K");
  EXPECT_EQ(plain.entries.size(), 3u);

  mod_row_map mods;
  // Indexing the map is enough to create an entry for K. It holds no rows, yet its presence alone
  // makes the reader check K's key.
  mods["K"];
  const table_read merged = read_table_bytes("t.tbl", bytes, schemas, mods);
  ASSERT_TRUE(merged.stop.has_value());
  EXPECT_EQ(merged.stop->section, "K");
  EXPECT_EQ(
      installer_words(*merged.stop).lines.at(0),
      "Cannot process t.tbl: the schema of section \"K\" is not usable: \"primary_key\" is neither a string "
      "nor an array of strings.");
  // V is not listed this time: the read stops at K, which comes before V in the directory.
  EXPECT_EQ(merged.missing_schemas, std::vector<std::string>{"U"});

  EXPECT_FALSE(read_table_bytes("t.tbl", "#TBX", schemas, {}).is_table);
}

// One mod file's rows of S as the loader gives them: id, name, list; source is the file's place.
mod_rows mod_file_rows(const section_schema& schema, const std::vector<std::int64_t>& ids,
                       std::uint32_t source) {
  // The rows are handed the address of the schema's key list, so the schema has to outlive them.
  // The field numbers 0, 1 and 2 below follow the order of that list: id, name, list.
  mod_rows rows(&schema.keys);
  rows.source = source;
  for (const std::int64_t id : ids) {
    const std::size_t r = rows.add_row();
    rows.set(r, 0, field_value(id), 0);
    rows.set_text(r, 1, "m");
    std::vector<field_value> none;
    rows.set_array(r, 2, none, 4);
  }
  return rows;
}

TEST(TableMerge, TellsForEveryMergedRowWhichModFileWonAndWhatItReplaced) {
  const schema_catalogue schemas = catalogue();
  const std::string bytes = three_rows();
  // This first read, without mods, serves only to get the schema of S for building the mod rows.
  const table_read read = read_table_bytes("t.tbl.original", bytes, schemas, {});
  ASSERT_FALSE(read.stop.has_value());
  const section_schema& s = *read.table.sections[0].schema;
  // a (0) replaces 2 and adds 4; b (1) replaces 4 again and 1; c (2) replaces 4 once more.
  mod_row_map mods;
  // The order of the add calls is the loading order, and later files win.
  mods["S"].add(mod_file_rows(s, {2, 4}, 0));
  mods["S"].add(mod_file_rows(s, {4, 1}, 1));
  mods["S"].add(mod_file_rows(s, {4}, 2));
  // Flattened, the mod rows have these places: 0 is a's key 2, 1 is a's key 4, 2 is b's key 4, 3
  // is b's key 1 and 4 is c's key 4. The expected lists below use these numbers.
  const std::vector<mod_row> m = mods["S"].all();  // in loading order
  // Both ways of merging: backup keys in increasing order, and in any order.
  for (const bool increasing : {true, false}) {
    SCOPED_TRACE(increasing ? "increasing keys" : "keys in any order");
    std::string table = bytes;
    // Overwrites the first row with one of the same size, so the other rows and the string stay at
    // their offsets. Key 1 is then no longer in the backup, and b's row for it becomes a new row.
    if (!increasing) table.replace(88, 16, row4(5, 136, 0, 0));  // keys 5, 2, 3
    const table_read r = read_table_bytes("t.tbl.original", table, schemas, mods);
    const std::vector<merged_section> merged = merge_table(r.table, mods);
    ASSERT_EQ(merged.size(), 1u);
    ASSERT_TRUE(merged[0].merged);
    const std::vector<row_ref>& rows = merged[0].rows;
    struct expected_row {
      std::optional<std::size_t> mod;  // the mod row, by its place in loading order
      std::uint32_t index;
    };
    std::vector<expected_row> expected;
    if (increasing) {
      // Keys 1, 2, 3, 4: b's row in place of backup row 0, a's in place of row 1, backup row 2
      // untouched, and c's row added at the end with no backup row behind it.
      expected = {{3, 0}, {0, 1}, {std::nullopt, 2}, {4, row_ref::no_row}};
    } else {
      // Keys 5, 2, 3, 4, 1. New rows follow the order in which their keys first appeared, not the
      // place of the winning row: key 4 first came at place 1 and key 1 at place 3, so 4 goes
      // first although its winner is at place 4.
      expected = {{std::nullopt, 0}, {0, 1}, {std::nullopt, 2}, {4, row_ref::no_row}, {3, row_ref::no_row}};
    }
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (expected[i].mod) {
        // Compares addresses: the merged row must point into the very mod_rows held by mods, not
        // at an equal copy. So mods must not change between all() and here.
        EXPECT_EQ(rows[i].mod, m[*expected[i].mod].rows) << "row " << i;
        EXPECT_EQ(rows[i].mod_index, m[*expected[i].mod].index) << "row " << i;
      } else {
        EXPECT_EQ(rows[i].mod, nullptr) << "row " << i;
      }
      EXPECT_EQ(rows[i].index, expected[i].index) << "row " << i;
    }
    // Key 4 is at position 3 in both expected lists, so one check serves both rounds.
    EXPECT_EQ(rows[3].mod_row_of().source(), 2u);  // c's row for key 4 wins
  }
}

TEST(ImageBuilder, NamesTheRowKeyFieldAndValueThatDoNotFit) {
  const schema_catalogue schemas = catalogue();
  const section_schema& p = *schemas.find("P", 5);
  mod_rows mods(&p.keys);
  // The price is stored in one byte: 255 is the largest value that fits and 300 the one that must
  // be refused.
  for (const auto& [id, price] : {std::pair{1, 255}, std::pair{7, 300}}) {
    const std::size_t r = mods.add_row();
    mods.set(r, 0, field_value(id), 0);
    mods.set(r, 1, field_value(price), 0);
  }
  merged_section rows;
  rows.merged = true;
  // no_row marks both as added rows that replace nothing in a backup table.
  rows.rows = {{mod_row{&mods, 0}, row_ref::no_row}, {mod_row{&mods, 1}, row_ref::no_row}};
  std::string image;
  const std::optional<problem> trouble = build_image("t_shop.tbl", {}, {{"P", 0, 5, &p, &rows}}, image);
  ASSERT_TRUE(trouble.has_value());
  EXPECT_EQ(trouble->file, "t_shop.tbl");
  EXPECT_EQ(trouble->section, "P");
  // The row is the position in the section, counted from 0, while the key is the row's own id.
  // They differ here (1 and 7) so that a mix-up would show.
  EXPECT_EQ(trouble->row, 1u);
  EXPECT_EQ(trouble->key, std::optional<std::string>("7"));
  EXPECT_EQ(trouble->field, "price");
  EXPECT_EQ(trouble->value, "300");
  EXPECT_EQ(trouble->fits, "an integer from 0 to 255");
  ASSERT_EQ(installer_words(*trouble).lines.size(), 1u);
  // rfind with position 0 can match only at the start, so this checks the beginning of the message
  // and leaves its end open.
  EXPECT_EQ(
      installer_words(*trouble).lines[0].rfind("Cannot write t_shop.tbl: section \"P\", row 1 (key 7), field \"price\": ", 0),
      0u)
      << installer_words(*trouble).lines[0];

  // Without the row of price 300 the same section can be written. The image string is used again,
  // and must then hold the new table and nothing else.
  rows.rows.pop_back();
  EXPECT_FALSE(build_image("t_shop.tbl", {}, {{"P", 0, 5, &p, &rows}}, image).has_value());
  // One row of 5 bytes at offset 88: the id 1 in four bytes, then 255 as the single byte FF.
  EXPECT_EQ(image, table_bytes({{"P", 0, 88, 5, 1}}, le32(1) + std::string(1, '\xFF')));
}

// Mod rows are encoded from their packed values where they can be; that must give what encoding
// the same rows as decoded rows gives: the same bytes, or the same problem.
TEST(ImageBuilder, PackedModRowsGiveWhatTheRowsTheyHoldGive) {
  const schema_catalogue schemas = catalogue();
  // The 23 bytes are 4 + 2 + 8 + 1 + 2 * 4; the leading "<" in the layout means no padding between
  // values.
  const section_schema& w = *schemas.find("W", 23);
  const std::unordered_map<std::string, std::uint32_t> lengths = {{"W", 23}};
  // Each row with whether it can be written.
  const std::vector<std::pair<std::string, bool>> rows = {
      {R"({"id": -5, "small": 7, "ratio": 1.5, "flag": 1, "list": [1, 65535]})", true},
      {R"({"id": 2, "small": true, "ratio": -0.0, "flag": false, "list": []})", true},
      {R"({"id": 3, "small": 0, "ratio": 18446744073709551615, "flag": 255, "list": [0]})", true},
      {R"({"id": 4, "small": 1, "ratio": 2, "flag": 1, "list": [true, 2]})", true},
      {R"({"id": 5, "small": 1, "ratio": 2, "flag": 1, "list": [18446744073709551615]})", false},
      {R"({"id": 6, "small": 70000, "ratio": 2, "flag": 1, "list": [2]})", false},
      {R"({"id": 7, "small": 1, "ratio": 2, "flag": 1, "list": [70000]})", false},
      {R"({"id": 8, "small": 1, "ratio": 2, "flag": 1, "list": [-1, 3]})", false},
      {R"({"id": 2.5, "small": 1, "ratio": 2, "flag": 1, "list": [3]})", false},
      {R"({"id": 10, "small": 1, "ratio": 2, "flag": "text", "list": [3]})", true},
      {R"({"id": 11, "small": 1, "ratio": 2, "flag": null, "list": [3]})", false},
      {R"({"id": 12, "small": 1, "ratio": 2, "flag": [1, 2], "list": [3]})", false},
      {R"({"id": 13, "small": 1, "ratio": 2, "flag": {"a": 1}, "list": [3]})", false},
  };
  // Each row alone after the first, which always fits.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].first);
    // For i = 0 the first row stands alone; otherwise row i follows it, so a row that does not fit
    // is row 1 of the section and comes after one that was written.
    const std::string text = "{\"W\": [" + rows[0].first + (i > 0 ? ", " + rows[i].first : "") + "]}";
    const mod_file_load load = load_mod_text(text, "m.veshdlc.json", schemas, lengths);
    ASSERT_FALSE(load.syntax.has_value());
    // Loading accepts every one of these rows, even small = 70000 for a two-byte field. Whether a
    // value fits its bytes is found out only by build_image.
    ASSERT_FALSE(load.validation.stop.has_value());
    // A reference into load, which both merged sections below go on pointing into.
    const mod_rows& mods = load.validation.sections.at(0).rows;

    merged_section packed;
    packed.merged = true;
    merged_section decoded;
    decoded.merged = true;
    std::vector<row> copies;
    // Needed, not a mere saving: decoded keeps pointers to the elements of copies, and growing the
    // vector would move them and leave those pointers dangling.
    copies.reserve(mods.size());
    for (std::uint32_t r = 0; r < mods.size(); ++r) {
      // The same row goes in twice: here as a reference to its packed values, below as a pointer
      // to its decoded copy.
      packed.rows.emplace_back(mod_row{&mods, r}, row_ref::no_row);
      decoded.decoded.push_back(&copies.emplace_back(row_of({&mods, r})));
    }
    std::string packed_image;
    std::string decoded_image;
    const std::optional<problem> packed_problem =
        build_image("t.tbl", {}, {{"W", 0, 23, &w, &packed}}, packed_image);
    const std::optional<problem> decoded_problem =
        build_image("t.tbl", {}, {{"W", 0, 23, &w, &decoded}}, decoded_image);
    // Once this holds, a problem on one side means a problem on both, so the comparisons below may
    // dereference the two.
    ASSERT_EQ(packed_problem.has_value(), decoded_problem.has_value());
    EXPECT_EQ(!packed_problem.has_value(), rows[i].second);
    if (packed_problem) {
      EXPECT_EQ(installer_words(*packed_problem).lines, installer_words(*decoded_problem).lines);
      EXPECT_EQ(installer_words(*packed_problem).prompt, installer_words(*decoded_problem).prompt);
      EXPECT_EQ(packed_problem->row, decoded_problem->row);
      EXPECT_EQ(packed_problem->value, decoded_problem->value);
      EXPECT_EQ(packed_problem->fits, decoded_problem->fits);
      // The brackets pick the row whose list holds 70000 and pass over the one with small = 70000.
      // List elements are limited to 16 bits here, hence 65535, and the wording is plural because
      // it speaks of a whole array.
      if (rows[i].first.find("[70000]") != std::string::npos) {
        EXPECT_EQ(packed_problem->value, "70000");
        EXPECT_EQ(packed_problem->fits, "integers from 0 to 65535");
      }
    } else {
      EXPECT_EQ(packed_image, decoded_image);
    }
  }
}

TEST(ModValidation, ReturnsTheFirstProblemWithItsSectionRowFieldAndLine) {
  const schema_catalogue schemas = catalogue();
  // Q has a length but no schema, and Nowhere has neither, so the two get different prompts.
  const std::unordered_map<std::string, std::uint32_t> lengths = {{"S", 16}, {"P", 5}, {"Q", 3}};
  // The row and line are optional, and an empty field or section means that the problem concerns
  // something larger. Where lines is empty, the whole message is in the prompt.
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
      // A problem of the whole file lies on its first line.
      {"[1]",
       "",
       std::nullopt,
       "",
       1,
       {},
       "Validation of m.veshdlc.json failed, the file must hold one JSON object whose members are table "
       "sections!"},
  };
  for (const mod_case& c : cases) {
    SCOPED_TRACE(c.text);
    const mod_file_load load = load_mod_text(c.text, "m.veshdlc.json", schemas, lengths);
    ASSERT_FALSE(load.syntax.has_value());
    const std::optional<problem>& stop = load.validation.stop;
    // stop refers into load and is dereferenced by every check that follows, so a missing problem
    // has to end the test here.
    ASSERT_TRUE(stop.has_value());
    EXPECT_EQ(stop->file, "m.veshdlc.json");
    EXPECT_EQ(stop->section, c.section);
    EXPECT_EQ(stop->row, c.row);
    EXPECT_EQ(stop->field, c.field);
    EXPECT_EQ(stop->line, c.line);
    EXPECT_EQ(installer_words(*stop).lines, c.lines);
    EXPECT_EQ(installer_words(*stop).prompt, c.prompt);
  }
  // Names of the schema in another order are put in the schema's order.
  const mod_file_load load = load_mod_text(R"({"S": [{"list": [3], "name": "x", "id": 9}], "Empty": []})",
                                           "m.veshdlc.json", schemas, lengths);
  ASSERT_FALSE(load.validation.stop.has_value());
  const std::vector<mod_section>& sections = load.validation.sections;
  ASSERT_EQ(sections.size(), 2u);
  // The file gives list, name, id; the values come back as id, name, list, which is what lets
  // later steps find a field by its number.
  EXPECT_EQ(
      row_of({&sections[0].rows, 0}).values,
      (std::vector<field_value>{field_value(9), field_value("x"), field_value(value_list{field_value(3)})}));
  // An unknown section without rows is accepted and kept with a null schema; the same section with
  // a row, as in the first case above, is a problem.
  EXPECT_EQ(sections[1].schema, nullptr);
}

}  // namespace
}  // namespace veshdlc::testing
