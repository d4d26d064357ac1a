// The scan of every table file below the game folder: which files it reads, in which order, and
// what it makes of files that are not tables or are cut short.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "support/test_support.hpp"

namespace veshdlc::testing {
namespace {

// Section S has a schema only for rows of 16 bytes.
constexpr std::string_view kSchema = R"([{"table_header": "S", "schema_length": 16,
  "schema": {"schema": "<4I", "sch_len": 16, "keys": ["id", "name", "list"], "values": "nta", "primary_key": "id"}}])";
constexpr std::string_view kModForS = R"({"S": [{"id": 1, "name": "n", "list": []}]})";
constexpr std::string_view kNotSupported =
    "Validation of S in m.veshdlc.json skipped, schema not found! (tbl file not supported)";

// A table holding an empty section S with the given crc and entry length.
std::string table_with_s(std::uint32_t crc, std::uint32_t entry_length) {
  return table_bytes({{"S", crc, 88, entry_length, 0}}, "");
}

struct placed_file {
  const char* path;
  std::uint32_t crc;
  std::uint32_t entry_length;
};

// t_item.tbl holds S with crc 10 and entry length 16. The crc that the run writes into it is the
// first one the scan met; whether a mod row for S validates tells which entry length it met last
// (only 16 has a schema).
TEST(TableScan, FirstCrcAndLastEntryLengthFollowTheScanOrder) {
  struct order_case {
    const char* what;
    std::vector<placed_file> files;
    std::uint32_t written_crc;
    std::uint32_t last_length;
  };
  const order_case cases[] = {
      {"a name before t_item.tbl", {{"a.tbl", 20, 4}}, 20, 16},
      {"a name after t_item.tbl", {{"z.tbl", 20, 4}}, 10, 4},
      {"upper case sorts before lower case", {{"Z.tbl", 20, 4}}, 20, 16},
      {"a folder's own files before its subfolders", {{"sub/a.tbl", 20, 4}}, 10, 4},
      {"every backup before every table", {{"sub/z.tbl.original", 20, 4}}, 20, 16},
      {"a table with a backup is read through its backup only", {{"z.tbl.original", 20, 16}, {"z.tbl", 30, 4}}, 20, 16},
      {"depth first, not breadth first", {{"a/b/x.tbl.original", 20, 16}, {"b/y.tbl.original", 30, 16}}, 20, 16},
      {"files of a subfolder before its own subfolders", {{"a/z.tbl", 20, 16}, {"a/b/x.tbl", 30, 4}}, 10, 4},
      {"a folder named like a table is entered, not read", {{"a.tbl/z.tbl", 20, 4}}, 10, 4},
      {"dot-named files and folders are ignored",
       {{".a.tbl", 20, 4}, {".hidden/z.tbl", 30, 4}, {".hidden/a.tbl.original", 40, 4}}, 10, 16},
      {"other endings are ignored", {{"a.tbl.bak", 20, 4}, {"a.original", 30, 4}, {"z.tbl.old", 40, 4}}, 10, 16},
  };
  for (const order_case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool with_mod : {false, true}) {
      temp_folder game;
      game.write("veshdlc_schema.json", kSchema);
      game.write("t_item.tbl", table_with_s(10, 16));
      for (const placed_file& f : c.files) game.write(f.path, table_with_s(f.crc, f.entry_length));
      if (with_mod) game.write("m.veshdlc.json", kModForS);
      const run_result result = run_tool(game.path());
      if (!with_mod) {
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(game.read("t_item.tbl"), table_with_s(c.written_crc, 16));
      } else if (c.last_length == 16) {
        EXPECT_EQ(result.status, 0) << result.output;
      } else {
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.output, kNotSupported);
      }
    }
  }
}

TEST(TableScan, FilesThatAreNotTablesAreSkippedAndCutDirectoriesWarnedAbout) {
  temp_folder game;
  game.write("veshdlc_schema.json", kSchema);
  game.write("t_item.tbl", table_with_s(10, 16));
  // Silently skipped: empty, shorter than the magic, other magic.
  game.write("a1.tbl", "");
  game.write("a2.tbl", "#TB");
  game.write("a3.tbl", "PK\x03\x04" + table_with_s(20, 4));
  // "#TBL" and then cut: in the count, right after the magic, inside the second directory entry
  // (whose complete first entry must not count either).
  const std::string two_entries = table_bytes({{"S", 30, 168, 4, 0}, {"T", 0, 168, 4, 0}}, "");
  game.write("b1.tbl", "#TBL\x01");
  game.write("b2.tbl", "#TBL");
  game.write("b3.tbl", two_entries.substr(0, two_entries.size() - 1));
  game.write("m.veshdlc.json", kModForS);

  const run_result result = run_tool(game.path());
  EXPECT_EQ(result.status, 0) << result.output;
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < result.output.size();) {
    const std::size_t end = result.output.find('\n', start);
    ASSERT_NE(end, std::string::npos) << result.output;
    lines.push_back(result.output.substr(start, end - start));
    start = end + 1;
  }
  ASSERT_EQ(lines.size(), 3u) << result.output;
  const char* const warned[] = {"b1.tbl", "b2.tbl", "b3.tbl"};
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j) {
      EXPECT_EQ(lines[i].find(warned[j]) != std::string::npos, i == j) << lines[i];
    }
  }
  for (const char* skipped : {"a1.tbl", "a2.tbl", "a3.tbl"}) {
    EXPECT_EQ(result.output.find(skipped), std::string::npos) << result.output;
  }
  // S's crc and entry length come from t_item.tbl alone; the mod row merged in.
  const std::string written = game.read("t_item.tbl");
  ASSERT_GE(written.size(), 88u);
  EXPECT_EQ(written.substr(64 + 8, 4), le32(10));
  EXPECT_EQ(written.substr(76 + 8, 4), le32(1));
}

TEST(TableScan, SectionNameThatIsNotUtf8StopsTheRunNamingTheFile) {
  temp_folder game;
  game.write("veshdlc_schema.json", kSchema);
  const std::string table = table_with_s(10, 16);
  game.write("t_item.tbl", table);
  game.write("deep/bad.tbl", table_bytes({{"caf\xC3", 1, 88, 4, 0}}, ""));
  const run_result result = run_tool(game.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.output.find("bad.tbl"), std::string::npos) << result.output;
  EXPECT_TRUE(result.output.ends_with("Press Enter to abort.")) << result.output;
  EXPECT_EQ(game.read("t_item.tbl"), table);
  EXPECT_FALSE(game.exists("t_item.tbl.original"));
}

TEST(TableScan, FolderLinksAreNotFollowed) {
  temp_folder game;
  temp_folder outside;
  game.write("veshdlc_schema.json", kSchema);
  game.write("t_item.tbl", table_with_s(10, 16));
  outside.write("x.tbl", table_bytes({{"Only", 1, 88, 4, 0}}, ""));
  std::error_code ec;
  std::filesystem::create_directory_symlink(outside.path(), game / "linked", ec);
  if (ec) GTEST_SKIP() << "cannot create a folder link here: " << ec.message();
  game.write("m.veshdlc.json", R"({"Only": [{"v": 1}]})");

  run_result result = run_tool(game.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, "Validation of Only in m.veshdlc.json failed, schema not found! (tbl file is missing)");

  // The same table in a real folder is seen: the section is known, only its schema is missing.
  game.write("real/x.tbl", outside.read("x.tbl"));
  result = run_tool(game.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, "Validation of Only in m.veshdlc.json skipped, schema not found! (tbl file not supported)");
}

}  // namespace
}  // namespace veshdlc::testing
