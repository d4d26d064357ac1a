// Mod files in whole runs: loading order, validation messages, conflict warnings and the merge.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "parts/duplicate_check.hpp"
#include "support/test_support.hpp"

namespace veshdlc::testing {
namespace {

// Item: id (n), name (t, unique), tags (a); key id. Pair: a, b, v (n); composite key (a, b).
constexpr std::string_view kSchema = R"([
  {"table_header": "Item", "schema_length": 16, "schema": {"schema": "<4I", "sch_len": 16,
   "keys": ["id", "name", "tags"], "values": "nta", "primary_key": "id", "unique_values": ["name"]}},
  {"table_header": "Pair", "schema_length": 12, "schema": {"schema": "<3i", "sch_len": 12,
   "keys": ["a", "b", "v"], "values": ["n", "n", "n"], "primary_key": ["a", "b"]}}
])";

struct item {
  std::uint32_t id;
  std::string name;
};

// A t_item.tbl with the given Item rows (empty tags) and the given Pair rows.
std::string game_table(const std::vector<item>& items, const std::vector<std::vector<std::int32_t>>& pairs) {
  const std::uint32_t rows_start = 8 + 2 * 80;
  const auto pair_start = static_cast<std::uint32_t>(rows_start + 16 * items.size());
  const auto data_start = static_cast<std::uint32_t>(pair_start + 12 * pairs.size());
  std::string rows;
  std::string data;
  for (const item& i : items) {
    rows += le32(i.id) + le32(static_cast<std::uint32_t>(data_start + data.size())) + le32(0) + le32(0);
    data += i.name + '\0';
  }
  for (const auto& p : pairs) {
    for (const std::int32_t v : p) rows += le32(static_cast<std::uint32_t>(v));
  }
  return table_bytes({{"Item", 7, rows_start, 16, static_cast<std::uint32_t>(items.size())},
                      {"Pair", 8, pair_start, 12, static_cast<std::uint32_t>(pairs.size())}},
                     rows + data);
}

class ModFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    game.write("veshdlc_schema.json", kSchema);
    game.write("t_item.tbl", game_table({{1, "one"}, {2, "two"}, {3, "three"}}, {{3, 7, 0}}));
  }
  temp_folder game;
};

TEST_F(ModFiles, MergeReplacesInPlaceAndAppendsNewKeysInLoadingOrder) {
  game.write("a.veshdlc.json",
             R"({"Item": [{"id": 2, "name": "a2", "tags": []}, {"id": 4, "name": "a4", "tags": [5]}]})");
  game.write("b.veshdlc.json",
             R"({"Item": [{"id": 4, "name": "b4", "tags": []}, {"id": 1, "name": "b1", "tags": []}]})");
  const run_result result = run_tool(game.path());
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(result.output,
            "Duplicates found in b.veshdlc.json [\"Item\"]!  This entry: 4\n"
            "conflicts with ['a.veshdlc.json']\n"
            "Press Enter to Continue.");
  EXPECT_EQ(game.read("t_item.tbl"), [] {
    // b1, a2, game 3, b4; then Pair (3, 7, 0); data: names and aligned tag arrays in row order.
    const std::uint32_t d = 8 + 160 + 4 * 16 + 12;
    std::string rows = le32(1) + le32(d + 0) + le32(d + 4) + le32(0) +   // "b1\0" pad to 4
                       le32(2) + le32(d + 4) + le32(d + 8) + le32(0) +   // "a2\0" pad to 8
                       le32(3) + le32(d + 8) + le32(d + 16) + le32(0) +  // "three\0" pad to 16
                       le32(4) + le32(d + 16) + le32(d + 20) + le32(0);  // "b4\0" pad to 20
    rows += le32(3) + le32(7) + le32(0);
    const std::string data = std::string("b1\0\0a2\0\0three\0\0\0b4\0\0", 20);
    return table_bytes({{"Item", 7, 168, 16, 4}, {"Pair", 8, 232, 12, 1}}, rows + data);
  }());

  // Removing b and running again removes its rows.
  std::filesystem::remove(game / "b.veshdlc.json");
  EXPECT_EQ(run_tool(game.path()).status, 0);
  const std::string rebuilt = game.read("t_item.tbl");
  EXPECT_NE(rebuilt.find(std::string("a4\0", 3)), std::string::npos);
  EXPECT_EQ(rebuilt.find("b1"), std::string::npos);
  EXPECT_NE(rebuilt.find(std::string("one\0", 4)), std::string::npos);
}

TEST_F(ModFiles, ConflictListsNameEachEarlierFileOnceInLoadingOrder) {
  // Loading order is by code point: A, B before a.
  game.write("a.veshdlc.json",
             R"({"Item": [{"id": 100, "name": "x", "tags": []}, {"id": 101, "name": "y", "tags": []}]})");
  game.write("B.veshdlc.json",
             R"({"Item": [{"id": 100, "name": "p", "tags": []}, {"id": 100, "name": "q", "tags": []}]})");
  game.write("A.veshdlc.json", R"({"Item": [{"id": 100, "name": "y", "tags": []}],
                                   "Pair": [{"a": 3, "b": 7, "v": 1}]})");
  game.write("c.veshdlc.json",
             R"({"Pair": [{"b": 7, "a": 3.0, "v": 2}], "Item": [{"id": 100.0, "name": "y", "tags": []}]})");
  const std::string table_before = game.read("t_item.tbl");
  const run_result result = run_tool(game.path());
  // c's keys 3.0 and 100.0 match as numbers but cannot be written into integer fields: once the
  // warnings are through, the write of t_item.tbl stops the run. Its file was begun while the
  // image was built; the table stays as it was and nothing of the new file is left.
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(game.read("t_item.tbl"), table_before);
  EXPECT_EQ(game.read("t_item.tbl.original"), table_before);
  for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator(game.path())) {
    EXPECT_EQ(e.path().filename().string().find(".veshdlc-tmp-"), std::string::npos) << e.path();
  }
  EXPECT_EQ(
      result.output.substr(0, result.output.find("Cannot write")),
      // B against A: two rows with key 100, one pause.
      "Duplicates found in B.veshdlc.json [\"Item\"]!  This entry: 100\nconflicts with ['A.veshdlc.json']\n"
      "Duplicates found in B.veshdlc.json [\"Item\"]!  This entry: 100\nconflicts with ['A.veshdlc.json']\n"
      "Press Enter to Continue."
      // a against A and B: the key, then the unique name "y" (from A).
      "Duplicates found in a.veshdlc.json [\"Item\"]!  This entry: 100\n"
      "conflicts with ['A.veshdlc.json', 'B.veshdlc.json']\n"
      "Press Enter to Continue."
      "Duplicates found in a.veshdlc.json [\"Item\"]!  This entry: y\nconflicts with ['A.veshdlc.json']\n"
      "Press Enter to Continue."
      // c: the composite key (3, 7) reordered from its file, then Item by key and by name.
      "Duplicates found in c.veshdlc.json [\"Pair\"]!  This entry: (3.0, 7)\nconflicts with "
      "['A.veshdlc.json']\n"
      "Press Enter to Continue."
      "Duplicates found in c.veshdlc.json [\"Item\"]!  This entry: 100.0\n"
      "conflicts with ['A.veshdlc.json', 'B.veshdlc.json', 'a.veshdlc.json']\n"
      "Press Enter to Continue."
      "Duplicates found in c.veshdlc.json [\"Item\"]!  This entry: y\n"
      "conflicts with ['A.veshdlc.json', 'a.veshdlc.json']\n"
      "Press Enter to Continue.");
}

TEST_F(ModFiles, ValidationFailuresStopTheRunBeforeAnyFileIsTouched) {
  struct failure_case {
    const char* mod;
    const char* output;
  };
  const failure_case cases[] = {
      {R"({"Nowhere": [{"id": 1}]})",
       "Validation of Nowhere in m.veshdlc.json failed, schema not found! (tbl file is missing)"},
      {R"({"Lonely": [{"id": 1}]})",
       "Validation of Lonely in m.veshdlc.json skipped, schema not found! (tbl file not supported)"},
      {R"({"Item": [{"id": 1, "name": "n", "tags": []}, {"id": 2, "name": "n"}]})",
       "Validation of m.veshdlc.json failed, schema in Item is incorrect!\n"
       "Invalid or missing keys, auto-correction not possible."},
      {R"({"Item": [{"id": 1, "name": "n", "tags": [], "extra": 0}]})",
       "Validation of m.veshdlc.json failed, schema in Item is incorrect!\n"
       "Invalid or missing keys, auto-correction not possible."},
      {R"({"Item": [{"id": 1, "name": 5, "tags": []}, {"id": "x", "name": "n", "tags": [1.5]}]})",
       "Validation of m.veshdlc.json failed, values ['id', 'name', 'tags'] in Item do not match the schema!"},
      {"{\"Item\": [1,\r\n 2,, 3]}",
       "Decoding error when trying to read JSON file m.veshdlc.json!\r\n\n"
       "Expecting value at line 2 column 4 (character 16)\r\n\n"
       "Press Enter to abort."},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.mod);
    temp_folder game;
    game.write("veshdlc_schema.json", kSchema);
    const std::string table = game_table({{1, "one"}}, {});
    game.write("t_item.tbl", table);
    game.write("sub/other.tbl", table_bytes({{"Lonely", 0, 88, 99, 0}}, ""));
    game.write("m.veshdlc.json", c.mod);
    const run_result result = run_tool(game.path());
    EXPECT_EQ(result.status, 1);
    if (std::string_view(c.output).starts_with("Decoding")) {
      // The parser's own wording may differ; the frame and the position may not.
      EXPECT_TRUE(
          result.output.starts_with("Decoding error when trying to read JSON file m.veshdlc.json!\r\n\n"))
          << result.output;
      EXPECT_NE(result.output.find(" at line 2 column 4 (character 16)\r\n\nPress Enter to abort."),
                std::string::npos)
          << result.output;
    } else {
      EXPECT_EQ(result.output, c.output);
    }
    EXPECT_EQ(game.read("t_item.tbl"), table);
    EXPECT_FALSE(game.exists("t_item.tbl.original"));
  }
}

TEST_F(ModFiles, AcceptedShapesMergeWithoutMessages) {
  // Empty members whatever their name, true for a number, fields in another order, a section known
  // only from a table in a subfolder.
  game.write("sub/deep.tbl", table_bytes({{"Elsewhere", 0, 88, 16, 0}}, ""));
  game.write("m.veshdlc.json", R"({"Nowhere": [], "Also": {}, "Neither": "",
    "Item": [{"tags": [true, 2], "name": "fresh", "id": true}], "Elsewhere": []})");
  const run_result result = run_tool(game.path());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "");
  const std::string written = game.read("t_item.tbl");
  EXPECT_NE(written.find(std::string("fresh\0", 6)), std::string::npos);
  EXPECT_EQ(written.find(std::string("one\0", 4)), std::string::npos) << "row 1 replaced by the mod's row";
}

// Every file of the JSON parsing suite, dropped into a game folder as a mod file: a rejected one
// gets the decoding messages and stops the run before any file is written; an accepted one never
// gets them.
TEST(ModFileSuite, DecodingErrorsStopTheRunBeforeAnythingIsWritten) {
  const std::filesystem::path suite = std::filesystem::path(VESHDLC_TEST_DATA_DIR) / "json-suite";
  std::ifstream expected(suite / "expected.tsv");
  std::string line;
  int files = 0;
  while (std::getline(expected, line)) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const std::string name = line.substr(0, tab);
    const bool accept = line.substr(tab + 1) == "accept";
    SCOPED_TRACE(name);
    std::ifstream in(suite / "test_parsing" / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();

    temp_folder game;
    game.write("veshdlc_schema.json", kSchema);
    const std::string table = game_table({{1, "one"}}, {});
    game.write("t_item.tbl", table);
    game.write("mod.veshdlc.json", text.str());
    const run_result result = run_tool(game.path());
    const bool decoding =
        result.output.starts_with("Decoding error when trying to read JSON file mod.veshdlc.json!\r\n\n");
    EXPECT_EQ(decoding, !accept) << result.output;
    if (!accept) {
      EXPECT_EQ(result.status, 1);
      EXPECT_TRUE(result.output.ends_with(")\r\n\nPress Enter to abort.")) << result.output;
      EXPECT_FALSE(game.exists("t_item.tbl.original"));
    }
    ++files;
  }
  EXPECT_EQ(files, 318);
}

TEST(DuplicateRegistry, PairsSharingATagShareTheirFilesButNotWhatTheySaw) {
  // Section "a_b" with field "c" and section "a" with field "b_c" both have the tag "a_b_c"; a
  // section's key and its unique field "primary_key" both have the tag "S_primary_key".
  duplicate_registry registry;
  const std::string c = "c";
  const std::string b_c = "b_c";
  const std::string primary_key = "primary_key";
  const std::string tag = duplicate_registry::unique_tag("a_b", c);
  ASSERT_EQ(tag, duplicate_registry::unique_tag("a", b_c));
  const std::string key_tag = duplicate_registry::primary_key_tag("S");
  ASSERT_EQ(key_tag, duplicate_registry::unique_tag("S", primary_key));

  registry.record("a_b", &c, tag, field_value(1), "one.veshdlc.json");
  registry.record("a", &b_c, tag, field_value(1), "two.veshdlc.json");
  registry.record("a", &b_c, tag, field_value(2), "two.veshdlc.json");
  registry.record("a_b", &c, tag, field_value(1.0), "three.veshdlc.json");
  registry.record("a", &b_c, tag, field_value(true), "three.veshdlc.json");
  registry.record("S", nullptr, key_tag, field_value("k"), "two.veshdlc.json");
  registry.record("S", &primary_key, key_tag, field_value("k"), "four.veshdlc.json");
  registry.record("S", nullptr, key_tag, field_value("k"), "four.veshdlc.json");

  using names = std::vector<std::string>;
  EXPECT_EQ(registry.sources(tag, field_value(1)),
            (names{"one.veshdlc.json", "two.veshdlc.json", "three.veshdlc.json"}));
  EXPECT_EQ(registry.sources(tag, field_value(2)), names{"two.veshdlc.json"});
  EXPECT_EQ(registry.sources(tag, field_value(3)), names{});
  EXPECT_EQ(registry.sources(key_tag, field_value("k")), (names{"two.veshdlc.json", "four.veshdlc.json"}));
  EXPECT_EQ(registry.sources("other", field_value(1)), names{});

  EXPECT_TRUE(registry.seen_in_section("a_b", &c, field_value(1)));
  EXPECT_FALSE(registry.seen_in_section("a_b", &c, field_value(2)));
  EXPECT_TRUE(registry.seen_in_section("a", &b_c, field_value(2)));
  EXPECT_FALSE(registry.seen_in_section("a", nullptr, field_value(1)));
  EXPECT_TRUE(registry.seen_in_section("S", &primary_key, field_value("k")));
  EXPECT_FALSE(registry.seen_in_section("S", &primary_key, field_value("j")));
  // A NaN is never seen again.
  registry.record("a", &b_c, tag, field_value(std::nan("")), "four.veshdlc.json");
  EXPECT_FALSE(registry.seen_in_section("a", &b_c, field_value(std::nan(""))));
}

}  // namespace
}  // namespace veshdlc::testing
