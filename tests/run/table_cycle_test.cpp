// Whole runs on small game folders: backups, reading, merging and rewriting tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "format/game_files.hpp"
#include "run/vesh_tables.hpp"
#include "support/test_support.hpp"

namespace veshdlc::testing {
namespace {

// One section S: id (n), name (t), list (a), laid out as four u32 values.
constexpr std::string_view kSchemaS = R"([{"table_header": "S", "schema_length": 16,
  "schema": {"schema": "<4I", "sch_len": 16, "keys": ["id", "name", "list"], "values": "nta", "primary_key": "id"}}])";

std::string row4(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return le32(a) + le32(b) + le32(c) + le32(d);
}

// The two rows of the worked example, with the data area arranged differently from how the tool
// writes it: the array first, the empty string sharing the terminator of "ab", and a junk offset
// for the empty array.
std::string scrambled_example() {
  const std::string rows = row4(1, 124, 120, 1) + row4(2, 126, 999, 0);
  const std::string data2 = le32(7) + std::string("ab\0", 3);
  return table_bytes({{"S", 0xDEADBEEF, 88, 16, 2}}, rows + data2);
}

// What the tool must write for those rows: 132 bytes.
std::string rebuilt_example() {
  const std::string rows = row4(1, 120, 124, 1) + row4(2, 128, 132, 0);
  const std::string data2 = std::string("ab\0\0", 4) + le32(7) + std::string(4, '\0');
  return table_bytes({{"S", 0xDEADBEEF, 88, 16, 2}}, rows + data2);
}

TEST(TableCycle, RebuildsTheWorkedExampleAndKeepsThePristineBackup) {
  temp_folder game;
  game.write("veshdlc_schema.json", kSchemaS);
  game.write("t_item.tbl", scrambled_example());

  const run_result first = run_tool(game.path());
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.output, "");
  const std::string expected = rebuilt_example();
  ASSERT_EQ(expected.size(), 132u);
  EXPECT_EQ(game.read("t_item.tbl"), expected);
  EXPECT_EQ(game.read("t_item.tbl.original"), scrambled_example());

  // A second run reads the backup again and writes the same bytes; the rebuilt image also reads
  // back to the same rows.
  EXPECT_EQ(run_tool(game.path()).status, 0);
  EXPECT_EQ(game.read("t_item.tbl"), expected);
  game.write("t_item.tbl.original", expected);
  EXPECT_EQ(run_tool(game.path()).status, 0);
  EXPECT_EQ(game.read("t_item.tbl"), expected);
}

TEST(TableCycle, ChangedLiveTableIsRebuiltFromItsBackup) {
  temp_folder game;
  game.write("veshdlc_schema.json", kSchemaS);
  game.write("t_item.tbl.original", scrambled_example());
  game.write("t_item.tbl", "edited by hand");
  EXPECT_EQ(run_tool(game.path()).status, 0);
  EXPECT_EQ(game.read("t_item.tbl"), rebuilt_example());
  EXPECT_EQ(game.read("t_item.tbl.original"), scrambled_example());
}

TEST(TableCycle, OnlyTheBackupPresentRecreatesTheTable) {
  temp_folder game;
  game.write("veshdlc_schema.json", kSchemaS);
  game.write("t_dlc.tbl.original", scrambled_example());
  EXPECT_EQ(run_tool(game.path()).status, 0);
  EXPECT_EQ(game.read("t_dlc.tbl"), rebuilt_example());
}

TEST(TableCycle, TablesInSubfoldersAndOtherNamesAreNeverWritten) {
  temp_folder game;
  game.write("veshdlc_schema.json", kSchemaS);
  game.write("sub/t_item.tbl", scrambled_example());
  game.write("other.tbl", scrambled_example());
  EXPECT_EQ(run_tool(game.path()).status, 0);
  EXPECT_EQ(game.read("sub/t_item.tbl"), scrambled_example());
  EXPECT_FALSE(game.exists("sub/t_item.tbl.original"));
  EXPECT_FALSE(game.exists("other.tbl.original"));
  EXPECT_FALSE(game.exists("t_item.tbl"));
}

TEST(TableCycle, SectionsWithoutSchemaAreReportedAndTheTableIsLeftAsItIs) {
  temp_folder game;
  game.write("veshdlc_schema.json", kSchemaS);
  // Five sections, two of them (B and D) unknown to the catalogue, all empty.
  const std::string table = table_bytes({{"S", 1, 408, 16, 0},
                                         {"B", 2, 408, 8, 0},
                                         {"S", 3, 408, 16, 0},
                                         {"D", 4, 408, 4, 0},
                                         {"S", 5, 408, 16, 0}},
                                        "");
  game.write("t_shop.tbl", table);
  const run_result result = run_tool(game.path());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output,
            "Missing schema: B! t_shop.tbl will not be processed.\n"
            "Missing schema: D! t_shop.tbl will not be processed.\n");
  EXPECT_EQ(game.read("t_shop.tbl"), table);
  EXPECT_EQ(game.read("t_shop.tbl.original"), table);
}

TEST(TableCycle, RepeatedSectionIsWrittenOnceWithItsFirstCrcAndLastRows) {
  temp_folder game;
  game.write("veshdlc_schema.json", kSchemaS);
  // Both rows' name offsets point at the zero byte that ends the file (offset 200).
  const std::string body = row4(5, 200, 0, 0) + row4(6, 200, 0, 0) + std::string(1, '\0');
  game.write("t_item.tbl", table_bytes({{"S", 11, 168, 16, 1}, {"S", 22, 184, 16, 1}}, body));
  ASSERT_EQ(run_tool(game.path()).status, 0);
  // One entry with the first crc and the later entry's row; "" at 104, the empty list aligned to 108.
  EXPECT_EQ(game.read("t_item.tbl"),
            table_bytes({{"S", 11, 88, 16, 1}}, row4(6, 104, 108, 0) + std::string(4, '\0')));
}

TEST(TableCycle, TruncatedOrCorruptBackupsAreReportedWithoutCrashing) {
  struct corrupt_case {
    const char* what;
    std::string bytes;
    int status;
  };
  const std::string good = scrambled_example();
  const corrupt_case cases[] = {
      {"cut inside the directory", good.substr(0, 50), 1},
      {"cut inside the rows", good.substr(0, 100), 1},
      {"string without terminator", good.substr(0, good.size() - 1), 1},
      {"not a table at all", "PK\x03\x04 zip file", 0},
  };
  for (const corrupt_case& c : cases) {
    SCOPED_TRACE(c.what);
    temp_folder game;
    game.write("veshdlc_schema.json", kSchemaS);
    game.write("t_item.tbl", c.bytes);
    const run_result result = run_tool(game.path());
    EXPECT_EQ(result.status, c.status);
    EXPECT_NE(result.output.find("t_item.tbl"), std::string::npos) << result.output;
    EXPECT_EQ(game.read("t_item.tbl"), c.bytes);
    EXPECT_EQ(game.read("t_item.tbl.original"), c.bytes);
  }
}

TEST(TableCycle, LargeSectionReportsItsFirstBrokenRow) {
  // Enough rows for the rows to be checked in two halves at once. Each row is an id and the offset
  // of a string; a broken row's offset lies past the end of the file.
  constexpr std::uint32_t kRows = 40000;
  constexpr std::uint32_t kText = 88 + 8 * kRows;
  const std::pair<const char*, std::vector<std::uint32_t>> cases[] = {
      {"one in the second half", {30000}},
      {"one in each half", {30000, 5}},
      {"two in the second half", {39999, 20001}},
      {"the first row of the second half", {20000}},
      {"the last row of the first half", {19999, 20000}},
  };
  for (const auto& [what, broken] : cases) {
    SCOPED_TRACE(what);
    std::string body;
    for (std::uint32_t r = 0; r < kRows; ++r) {
      const bool bad = std::find(broken.begin(), broken.end(), r) != broken.end();
      body += le32(r) + le32(bad ? 0x7FFFFFF0 : kText);
    }
    body += std::string("text\0", 5);
    const std::string item = table_bytes({{"S", 9, 88, 8, kRows}}, body);
    temp_folder game;
    game.write("veshdlc_schema.json", R"([{"table_header": "S", "schema_length": 8, "schema":
      {"schema": "<II", "sch_len": 8, "keys": ["id", "name"], "values": "nt", "primary_key": "id"}}])");
    game.write("t_item.tbl", item);
    const run_result result = run_tool(game.path());
    EXPECT_EQ(result.status, 1);
    const std::uint32_t first = *std::min_element(broken.begin(), broken.end());
    EXPECT_EQ(result.output, "Cannot read t_item.tbl.original: section \"S\", row " + std::to_string(first) +
                                 ": field \"name\": the string offset 2147483632 lies outside the file (" +
                                 std::to_string(item.size()) + " bytes).\nPress Enter to abort.");
    EXPECT_EQ(game.read("t_item.tbl"), item);
  }
}

// Names of the tool's temporary files anywhere below the folder.
std::vector<std::string> temporary_files(const temp_folder& game) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(game.path())) {
    const std::string name = entry.path().filename().string();
    if (name.find(".veshdlc-tmp-") != std::string::npos) found.push_back(name);
  }
  return found;
}

// One section of rows whose values are all 32-bit integers, from offset 88.
std::string int_table(const std::string& section, std::uint32_t crc, const std::vector<std::vector<std::uint32_t>>& rows) {
  std::string body;
  for (const auto& r : rows) {
    for (const std::uint32_t v : r) body += le32(v);
  }
  const auto length = static_cast<std::uint32_t>(rows.empty() ? 4 : 4 * rows.front().size());
  return table_bytes({{section, crc, 88, length, static_cast<std::uint32_t>(rows.size())}}, body);
}

// Catalogue records for sections of one number field v laid out as "<I".
std::string number_records(const std::vector<std::string>& sections) {
  std::string text = "[";
  for (const std::string& name : sections) {
    if (text.size() > 1) text += ",";
    text += R"({"table_header": ")" + name +
            R"(", "schema_length": 4, "schema": {"schema": "<I", "sch_len": 4, "keys": ["v"], "values": "n"}})";
  }
  return text + "]";
}

TEST(TableCycle, ArraysAfterAThreeByteStringAlignFromTheDataAreaStart) {
  // Rows of 11 bytes put the data area at the odd offset 99: "ab" and its terminator take
  // positions 0 to 2, one zero byte follows, and the array of either width starts at position 4
  // (offset 103), also when it is empty.
  struct align_case {
    const char* code;
    std::vector<std::uint16_t> elements;
  };
  const align_case cases[] = {{"a", {7, 65535}}, {"a", {}}, {"b", {7, 65535}}, {"b", {}}};
  for (const align_case& c : cases) {
    SCOPED_TRACE(std::string(c.code) + " with " + std::to_string(c.elements.size()) + " elements");
    const bool wide = std::string_view(c.code) == "a";
    std::string elements;
    for (const std::uint16_t e : c.elements) elements += wide ? le32(e) : le16(e);
    const auto count = static_cast<std::uint16_t>(c.elements.size());
    auto row = [&](std::size_t name_at, std::size_t list_at) {
      return le32(static_cast<std::uint32_t>(name_at)) + le32(static_cast<std::uint32_t>(list_at)) + le16(count) +
             std::string(1, '\0');
    };
    temp_folder game;
    game.write("veshdlc_schema.json", std::string(R"([{"table_header": "S", "schema_length": 11, "schema":
      {"schema": "<IIHx", "sch_len": 11, "keys": ["name", "list"], "values": "t)") + c.code + R"("}}])");
    // The backup holds the array first, the string after it.
    game.write("t_item.tbl", table_bytes({{"S", 1, 88, 11, 1}}, row(99 + elements.size(), 99) + elements +
                                                                     std::string("ab\0", 3)));
    const run_result result = run_tool(game.path());
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(game.read("t_item.tbl"),
              table_bytes({{"S", 1, 88, 11, 1}}, row(99, 103) + std::string("ab\0\0", 4) + elements));
  }
}

TEST(TableCycle, SectionWithoutRowsGetsTheRunningOffset) {
  temp_folder game;
  game.write("veshdlc_schema.json", number_records({"A", "Z", "B", "Y"}));
  // Z and Y claim offsets that no row area could have; with no rows they are never read.
  game.write("t_item.tbl", table_bytes({{"A", 1, 328, 4, 1}, {"Z", 2, 0xFFFFFFF0, 4, 0}, {"B", 3, 332, 4, 1},
                                        {"Y", 4, 0, 4, 0}},
                                       le32(10) + le32(20)));
  ASSERT_EQ(run_tool(game.path()).status, 0);
  EXPECT_EQ(game.read("t_item.tbl"),
            table_bytes({{"A", 1, 328, 4, 1}, {"Z", 2, 332, 4, 0}, {"B", 3, 332, 4, 1}, {"Y", 4, 336, 4, 0}},
                        le32(10) + le32(20)));
}

TEST(TableCycle, RowsOfZeroBytesAreReadWithoutDividingByTheirLength) {
  const std::string schema = R"([{"table_header": "Z", "schema_length": 0,
    "schema": {"schema": "<", "sch_len": 0, "keys": [], "values": ""}}])";
  // Three empty rows need no bytes and are written back as they were.
  {
    temp_folder game;
    game.write("veshdlc_schema.json", schema);
    const std::string table = table_bytes({{"Z", 1, 88, 0, 3}}, "");
    game.write("t_item.tbl", table);
    const run_result result = run_tool(game.path());
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(game.read("t_item.tbl"), table);
  }
  // Four billion of them in an 88-byte file: an error, not four billion rows in memory.
  {
    temp_folder game;
    game.write("veshdlc_schema.json", schema);
    const std::string table = table_bytes({{"Z", 1, 88, 0, 0xFFFFFFFF}}, "");
    game.write("t_item.tbl", table);
    const run_result result = run_tool(game.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("t_item.tbl"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("\"Z\""), std::string::npos) << result.output;
    EXPECT_EQ(game.read("t_item.tbl"), table);
  }
}

TEST(TableCycle, SectionNamesFillingTheWholeNameFieldAreWritten) {
  const std::string n63(63, 'm');
  const std::string n64(64, 'n');
  std::string u64;
  for (int i = 0; i < 32; ++i) u64 += "\xC3\xA9";  // 32 two-byte characters
  temp_folder game;
  game.write("veshdlc_schema.json", number_records({n63, n64, u64}));
  const std::string table =
      table_bytes({{n63, 1, 248, 4, 1}, {n64, 2, 252, 4, 1}, {u64, 3, 256, 4, 1}}, le32(1) + le32(2) + le32(3));
  game.write("t_item.tbl", table);
  const run_result result = run_tool(game.path());
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(game.read("t_item.tbl"), table);
}

TEST(TableCycle, ArrayForAFieldWhoseCodeIsNoArrayAbortsBeforeTheTableIsWritten) {
  struct code_case {
    const char* values;
    const char* shown;
  };
  // A code string holds one code per character, whatever its length in bytes.
  const code_case cases[] = {{R"("nx")", "x"}, {R"(["n", "xy"])", "xy"}, {"\"n\xC3\xA9\"", "\xC3\xA9"}};
  for (const code_case& c : cases) {
    SCOPED_TRACE(c.values);
    temp_folder game;
    game.write("veshdlc_schema.json", std::string(R"([
      {"table_header": "S", "schema_length": 16, "schema": {"schema": "<4I", "sch_len": 16,
       "keys": ["id", "name", "list"], "values": "nta", "primary_key": "id"}},
      {"table_header": "X", "schema_length": 4, "schema": {"schema": "<I", "sch_len": 4,
       "keys": ["id", "extra"], "values": )") + c.values + "}}]");
    game.write("t_costume.tbl", scrambled_example());
    const std::string item = int_table("X", 1, {{1}});
    game.write("t_item.tbl", item);
    // Codes other than n, t, a and b are not checked when a mod file is validated.
    game.write("m.veshdlc.json", R"({"X": [{"id": 2, "extra": [1]}]})");
    const run_result result = run_tool(game.path(), "");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output,
              std::string("Error, data type \"") + c.shown + "\" is not an array as expected, press Enter to quit!");
    EXPECT_EQ(game.read("t_costume.tbl"), rebuilt_example());
    EXPECT_EQ(game.read("t_item.tbl"), item);
    EXPECT_EQ(game.read("t_item.tbl.original"), item);
    EXPECT_EQ(temporary_files(game), std::vector<std::string>{});
  }
}

TEST(TableCycle, ValueItsCodeCannotHoldStopsTheRunNamingTheRow) {
  constexpr std::string_view kSchema = R"([
    {"table_header": "S", "schema_length": 16, "schema": {"schema": "<4I", "sch_len": 16,
     "keys": ["id", "name", "list"], "values": "nta", "primary_key": "id"}},
    {"table_header": "Gear", "schema_length": 20, "schema": {"schema": "<IIIHIH", "sch_len": 20,
     "keys": ["id", "name", "tags", "shorts"], "values": "ntab", "primary_key": "id"}}])";
  // One Gear row: id 1, empty name at offset 108, no tags, no shorts.
  const std::string item = table_bytes(
      {{"Gear", 3, 88, 20, 1}}, le32(1) + le32(108) + le32(0) + le16(0) + le32(0) + le16(0) + std::string(1, '\0'));
  struct range_case {
    const char* row;
    const char* where;  // the row and its key as the message gives them
    const char* field;
  };
  const range_case cases[] = {
      {R"({"id": 4294967296, "name": "", "tags": [], "shorts": []})", "row 1 (key 4294967296)", "\"id\""},
      {R"({"id": -1, "name": "", "tags": [], "shorts": []})", "row 1 (key -1)", "\"id\""},
      {R"({"id": 2.5, "name": "", "tags": [], "shorts": []})", "row 1 (key 2.5)", "\"id\""},
      {R"({"id": 2, "name": "", "tags": [1, 4294967296], "shorts": []})", "row 1 (key 2)", "\"tags\""},
      {R"({"id": 2, "name": "", "tags": [-1], "shorts": []})", "row 1 (key 2)", "\"tags\""},
      {R"({"id": 2, "name": "", "tags": [], "shorts": [65536]})", "row 1 (key 2)", "\"shorts\""},
      // Replacing the game's row keeps its place.
      {R"({"id": 1, "name": "", "tags": [], "shorts": [1, -5]})", "row 0 (key 1)", "\"shorts\""},
  };
  for (const range_case& c : cases) {
    SCOPED_TRACE(c.row);
    temp_folder game;
    game.write("veshdlc_schema.json", kSchema);
    game.write("t_costume.tbl", scrambled_example());
    game.write("t_item.tbl", item);
    game.write("t_recipe.tbl", scrambled_example());
    game.write("m.veshdlc.json", std::string(R"({"Gear": [)") + c.row + "]}");
    const run_result result = run_tool(game.path());
    EXPECT_EQ(result.status, 1);
    for (const std::string_view part : {std::string_view("t_item.tbl"), std::string_view("\"Gear\""),
                                        std::string_view(c.where), std::string_view(c.field)}) {
      EXPECT_NE(result.output.find(part), std::string::npos) << part << " in " << result.output;
    }
    EXPECT_TRUE(result.output.ends_with("\nPress Enter to abort.")) << result.output;
    // Written before the fault, not written, not reached.
    EXPECT_EQ(game.read("t_costume.tbl"), rebuilt_example());
    EXPECT_EQ(game.read("t_item.tbl"), item);
    EXPECT_EQ(game.read("t_recipe.tbl"), scrambled_example());
    EXPECT_FALSE(game.exists("t_recipe.tbl.original"));
    EXPECT_EQ(temporary_files(game), std::vector<std::string>{});
  }
}

TEST(TableCycle, MergeMatchesRowsByPrimaryKey) {
  struct merge_case {
    const char* what;
    const char* schema;  // members after "schema" and "sch_len"
    std::vector<std::vector<std::uint32_t>> game_rows;
    const char* mod;  // nullptr: no mod file
    std::vector<std::vector<std::uint32_t>> written;
  };
  const char* const kPair = R"("keys": ["a", "b", "v"], "values": "nnn", "primary_key": ["a", "b"])";
  const char* const kById = R"("keys": ["id", "v"], "values": "nn", "primary_key": "id")";
  const merge_case cases[] = {
      {"composite key: both values must match", kPair, {{3, 7, 0}, {3, 8, 0}, {4, 7, 0}},
       R"({"S": [{"a": 3, "b": 7, "v": 1}, {"a": 4, "b": 8, "v": 2}, {"a": 7, "b": 3, "v": 5}]})",
       {{3, 7, 1}, {3, 8, 0}, {4, 7, 0}, {4, 8, 2}, {7, 3, 5}}},
      {"primary key as a list of one name", R"("keys": ["id", "v"], "values": "nn", "primary_key": ["id"])",
       {{1, 10}, {2, 20}}, R"({"S": [{"id": 2, "v": 99}, {"id": 3, "v": 30}]})", {{1, 10}, {2, 99}, {3, 30}}},
      {"no primary key: every mod row is appended", R"("keys": ["id", "v"], "values": "nn")", {{1, 10}, {2, 20}},
       R"({"S": [{"id": 1, "v": 10}, {"id": 1, "v": 10}]})", {{1, 10}, {2, 20}, {1, 10}, {1, 10}}},
      {"true is the key 1", kById, {{1, 10}, {2, 20}}, R"({"S": [{"id": true, "v": 5}]})", {{1, 5}, {2, 20}}},
      {"repeated game keys without mod rows stay", kById, {{1, 10}, {1, 11}, {2, 20}}, nullptr,
       {{1, 10}, {1, 11}, {2, 20}}},
      {"repeated game keys with a list for another section stay", kById, {{1, 10}, {1, 11}, {2, 20}},
       R"({"Other": []})", {{1, 10}, {1, 11}, {2, 20}}},
      {"repeated game keys collapse with an empty list", kById, {{1, 10}, {1, 11}, {2, 20}}, R"({"S": []})",
       {{1, 11}, {2, 20}}},
      {"repeated game keys collapse with mod rows", kById, {{1, 10}, {1, 11}, {2, 20}},
       R"({"S": [{"id": 3, "v": 30}]})", {{1, 11}, {2, 20}, {3, 30}}},
      {"repeated composite keys collapse", kPair, {{3, 7, 0}, {3, 8, 0}, {3, 7, 1}}, R"({"S": []})",
       {{3, 7, 1}, {3, 8, 0}}},
  };
  for (const merge_case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string length = std::to_string(4 * c.game_rows.front().size());
    temp_folder game;
    game.write("veshdlc_schema.json", R"([{"table_header": "S", "schema_length": )" + length +
                                          R"(, "schema": {"schema": "<)" + std::to_string(c.game_rows.front().size()) +
                                          R"(i", "sch_len": )" + length + ", " + c.schema + "}}]");
    game.write("t_item.tbl", int_table("S", 9, c.game_rows));
    if (c.mod != nullptr) game.write("m.veshdlc.json", c.mod);
    const run_result result = run_tool(game.path());
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(game.read("t_item.tbl"), int_table("S", 9, c.written));
  }
}

TEST(TableCycle, ModKeyWithAFractionMatchesTheEqualGameKey) {
  // Keys kept as doubles: the mod's integer 100 replaces the game's 100.0 where it stands.
  auto f64 = [](double d) {
    const auto bits = std::bit_cast<std::uint64_t>(d);
    return le32(static_cast<std::uint32_t>(bits)) + le32(static_cast<std::uint32_t>(bits >> 32));
  };
  {
    temp_folder game;
    game.write("veshdlc_schema.json", R"([{"table_header": "S", "schema_length": 12, "schema":
      {"schema": "<dI", "sch_len": 12, "keys": ["id", "v"], "values": "nn", "primary_key": "id"}}])");
    game.write("t_item.tbl", table_bytes({{"S", 9, 88, 12, 2}}, f64(100.0) + le32(1) + f64(200.0) + le32(2)));
    game.write("m.veshdlc.json", R"({"S": [{"id": 100, "v": 9}]})");
    ASSERT_EQ(run_tool(game.path()).status, 0);
    EXPECT_EQ(game.read("t_item.tbl"), table_bytes({{"S", 9, 88, 12, 2}}, f64(100.0) + le32(9) + f64(200.0) + le32(2)));
  }
  // Keys kept as integers: 100.0 matches row 0 but cannot be written into an integer code.
  {
    temp_folder game;
    game.write("veshdlc_schema.json", R"([{"table_header": "S", "schema_length": 8, "schema":
      {"schema": "<2I", "sch_len": 8, "keys": ["id", "v"], "values": "nn", "primary_key": "id"}}])");
    const std::string item = int_table("S", 9, {{100, 1}, {200, 2}});
    game.write("t_item.tbl", item);
    game.write("m.veshdlc.json", R"({"S": [{"id": 100.0, "v": 9}]})");
    const run_result result = run_tool(game.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("row 0 (key 100.0)"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("\"id\""), std::string::npos) << result.output;
    EXPECT_EQ(game.read("t_item.tbl"), item);
  }
}

TEST(TableCycle, BackupKeepsTheOriginalsBitsAndTimesAndTheTableKeepsItsBits) {
  namespace fs = std::filesystem;
  for (const fs::perms bits : {fs::perms::owner_read | fs::perms::owner_write,
                               fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read}) {
    SCOPED_TRACE(static_cast<int>(bits));
    temp_folder game;
    game.write("veshdlc_schema.json", kSchemaS);
    game.write("t_item.tbl", scrambled_example());
    fs::permissions(game / "t_item.tbl", bits, fs::perm_options::replace);
    // A time long past, with a fraction of a second that a copy at whole seconds would lose.
    const auto seconds = std::chrono::time_point_cast<std::chrono::seconds>(fs::last_write_time(game / "t_item.tbl") -
                                                                             std::chrono::hours(24 * 1000));
    const fs::file_time_type stamp =
        seconds + std::chrono::duration_cast<fs::file_time_type::duration>(std::chrono::nanoseconds(123456700));
    fs::last_write_time(game / "t_item.tbl", stamp);
    const fs::perms original_bits = fs::status(game / "t_item.tbl").permissions();

    ASSERT_EQ(run_tool(game.path()).status, 0);
    EXPECT_EQ(game.read("t_item.tbl.original"), scrambled_example());
    EXPECT_EQ(fs::status(game / "t_item.tbl.original").permissions(), original_bits);
    EXPECT_EQ(fs::last_write_time(game / "t_item.tbl.original"), stamp);
    EXPECT_EQ(game.read("t_item.tbl"), rebuilt_example());
    EXPECT_EQ(fs::status(game / "t_item.tbl").permissions(), original_bits);
    EXPECT_EQ(temporary_files(game), std::vector<std::string>{});

    // A later run, after the table was edited, leaves the backup exactly as it was.
    game.write("t_item.tbl", "edited");
    ASSERT_EQ(run_tool(game.path()).status, 0);
    EXPECT_EQ(game.read("t_item.tbl.original"), scrambled_example());
    EXPECT_EQ(fs::last_write_time(game / "t_item.tbl.original"), stamp);
    EXPECT_EQ(game.read("t_item.tbl"), rebuilt_example());
    EXPECT_EQ(fs::status(game / "t_item.tbl").permissions(), original_bits);
  }
}

TEST(TableCycle, TableThatCannotBeReplacedIsFatalAndLeavesNoTemporaryFile) {
  temp_folder game;
  game.write("veshdlc_schema.json", kSchemaS);
  game.write("t_costume.tbl", scrambled_example());
  game.write("t_item.tbl.original", scrambled_example());
  std::filesystem::create_directory(game / "t_item.tbl");  // the new table cannot be renamed over it
  const run_result result = run_tool(game.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.output.find("t_item.tbl"), std::string::npos) << result.output;
  EXPECT_TRUE(result.output.ends_with("\nPress Enter to abort.")) << result.output;
  EXPECT_EQ(game.read("t_costume.tbl"), rebuilt_example());
  EXPECT_TRUE(std::filesystem::is_directory(game / "t_item.tbl"));
  EXPECT_EQ(game.read("t_item.tbl.original"), scrambled_example());
  EXPECT_EQ(temporary_files(game), std::vector<std::string>{});
}

TEST(TableCycle, RunRemovesStaleTemporariesSilentlyAtItsStart) {
  const std::vector<std::string> stale = {".t_item.tbl.veshdlc-tmp-3f0a9c", ".t_item.tbl.original.veshdlc-tmp-000000",
                                          ".t_dlc.tbl.veshdlc-tmp-abcdef"};
  const std::vector<std::string> lookalikes = {".t_item.tbl.veshdlc-tmp-3F0A9C", ".t_item.tbl.veshdlc-tmp-3f0a9",
                                               "t_item.tbl.veshdlc-tmp-3f0a9c", "notes.veshdlc-tmp-3f0a9c.txt",
                                               "sub/.t_item.tbl.veshdlc-tmp-3f0a9c"};
  struct run_case {
    const char* what;
    const char* mod_file;  // "" for none
    int status;
  };
  // Also a run that stops at once, on a mod file it cannot read, has tidied the folder first.
  const run_case cases[] = {{"complete run", "", 0}, {"stopped run", "{", 1}};
  for (const run_case& c : cases) {
    SCOPED_TRACE(c.what);
    temp_folder game;
    game.write("veshdlc_schema.json", kSchemaS);
    game.write("t_item.tbl", scrambled_example());
    if (*c.mod_file != '\0') game.write("m.veshdlc.json", c.mod_file);
    for (const std::string& name : stale) game.write(name, "half a table");
    for (const std::string& name : lookalikes) game.write(name, "not ours");

    const run_result result = run_tool(game.path());
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.output.find("veshdlc-tmp"), std::string::npos) << result.output;
    for (const std::string& name : stale) EXPECT_FALSE(game.exists(name)) << name;
    for (const std::string& name : lookalikes) EXPECT_EQ(game.read(name), "not ours") << name;
    if (c.status == 0) {
      EXPECT_EQ(result.output, "");
      EXPECT_EQ(game.read("t_item.tbl"), rebuilt_example());
    }
  }
}

// The tables present rebuilt one after the other, each backup read and each table written in its
// turn: what a whole run must amount to, though it writes one table while it rebuilds the next.
run_result rebuild_one_by_one(const std::filesystem::path& folder) {
  return run_steps(folder, [&folder](vesh_tables& tables) {
    tables.read_all_veshdlc_jsons();
    for (const std::string& name : game_table_names()) {
      if (std::filesystem::exists(folder / name) || std::filesystem::exists(folder / backup_name_of(name))) {
        tables.write_table(name);
      }
    }
  });
}

TEST(TableCycle, WholeRunGivesWhatRebuildingTableByTableGives) {
  // Sections S of (id, v); a mod file replaces row 2 everywhere. Each live table holds a row 3 that
  // its backup does not, so a backup read before the table it leads to was rebuilt shows.
  const std::string schema = R"([{"table_header": "S", "schema_length": 8,
    "schema": {"schema": "<2i", "sch_len": 8, "keys": ["id", "v"], "values": "nn", "primary_key": "id"}}])";
  const auto backup = [](std::uint32_t v) { return int_table("S", 9, {{1, v}, {2, v}}); };
  const auto live = [](std::uint32_t v) { return int_table("S", 9, {{1, v}, {2, v}, {3, v}}); };
  struct folder_case {
    const char* what;
    std::map<std::string, std::string> files;
    std::map<std::string, std::string> links;  // name -> the file it leads to
  };
  std::map<std::string, std::string> tables;
  for (std::uint32_t n = 0; n < 6; ++n) {
    const std::string name = game_table_names()[n];
    tables[name] = live(n);
    tables[backup_name_of(name)] = backup(n);
  }
  std::map<std::string, std::string> first_run = tables;
  for (std::uint32_t n = 0; n < 6; n += 2) first_run.erase(backup_name_of(game_table_names()[n]));
  std::map<std::string, std::string> broken = tables;
  broken["t_recipe.tbl.original"] = backup(3).substr(0, 100);
  std::map<std::string, std::string> not_a_table = tables;
  not_a_table["t_dlc.tbl.original"] = "PK\x03\x04 zip file";
  std::map<std::string, std::string> linked = tables;
  linked.erase("t_recipe.tbl");
  linked.erase("t_recipe.tbl.original");
  const folder_case cases[] = {
      {"every backup there", tables, {}},
      {"every other backup made by the run", first_run, {}},
      {"a broken backup stops the run", broken, {}},
      {"a backup that is no table", not_a_table, {}},
      {"a backup leading to the table rebuilt just before it",
       linked,
       {{"t_recipe.tbl.original", "t_item.tbl"}}},
      {"a backup leading to a table rebuilt two turns before",
       linked,
       {{"t_recipe.tbl.original", "t_dlc.tbl"}}},
  };
  for (const folder_case& c : cases) {
    SCOPED_TRACE(c.what);
    run_result results[2];
    std::map<std::string, std::string> after[2];
    for (int way = 0; way < 2; ++way) {
      temp_folder game;
      game.write("veshdlc_schema.json", schema);
      game.write("m.veshdlc.json", R"({"S": [{"id": 2, "v": 99}]})");
      for (const auto& [name, bytes] : c.files) game.write(name, bytes);
      for (const auto& [name, target] : c.links) std::filesystem::create_symlink(target, game / name);
      results[way] = way == 0 ? run_tool(game.path()) : rebuild_one_by_one(game.path());
      after[way] = files_in(game.path());
    }
    EXPECT_EQ(results[0].status, results[1].status);
    EXPECT_EQ(results[0].output, results[1].output);
    for (const auto& [name, bytes] : after[0]) {
      EXPECT_TRUE(after[1].count(name) == 1 && after[1].at(name) == bytes) << name << " differs";
    }
    EXPECT_EQ(after[0].size(), after[1].size());
  }
}

}  // namespace
}  // namespace veshdlc::testing
