// Whole runs on small game folders: backups, reading, merging and rewriting tables.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support.hpp"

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
  const std::string table = table_bytes(
      {{"S", 1, 408, 16, 0}, {"B", 2, 408, 8, 0}, {"S", 3, 408, 16, 0}, {"D", 4, 408, 4, 0}, {"S", 5, 408, 16, 0}}, "");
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
  EXPECT_EQ(game.read("t_item.tbl"), table_bytes({{"S", 11, 88, 16, 1}}, row4(6, 104, 108, 0) + std::string(4, '\0')));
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

}  // namespace
}  // namespace veshdlc::testing
