// veshdlc status and refresh-backups: each table's state in folders a real run made up to date and
// then changed, and renames of backups that never lose a file.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "format/table_format.hpp"
#include "support/test_support.hpp"
#include "veshdlc/cli_support.hpp"

namespace veshdlc::testing {
namespace {

namespace fs = std::filesystem;

// Tests status and refresh-backups on a small game folder: a real run merges one mod file into
// each of two tables, a test then alters the folder, and the command's output, exit status and
// effect on the files are compared with what is expected. SetUp's run has to come first, because
// the .original backups and merged tables that the fixture tests delete, overwrite or rename are
// its products. Tables are built byte by byte, so a single argument, such as another crc, is
// enough to make one look like a game update. Snapshots from files_in, taken before a command and
// compared after it, show that status writes nothing and that refresh-backups does no more than
// the expected rename.
const std::string kGoods = R"({"table_header": "Goods", "schema_length": 8, "schema": {"schema": "<II",
  "sch_len": 8, "keys": ["id", "name"], "values": "nt", "primary_key": "id"}})";
const std::string kStock = R"({"table_header": "Stock", "schema_length": 8, "schema": {"schema": "<II",
  "sch_len": 8, "keys": ["id", "name"], "values": "nt", "primary_key": "id"}})";

// Shared by the table SetUp writes and by the cases that change something other than the crc, so
// that the crc cannot be what tells those tables from their backup.
constexpr std::uint32_t kGoodsCrc = 0x1234abcd;
// An 8-byte header and one 80-byte directory entry give 88. Tables with two entries use 168 (8 + 2
// * 80) in its place.
constexpr std::uint32_t kRows = 8 + 80;  // where the rows of a one-section table begin

// A table of one section of (id, name) rows, 8 bytes each, with one row.
std::string one_row_table(const std::string& section, std::uint32_t crc, std::uint32_t id,
                          const std::string& name) {
  // The row is the id and the offset of its name. With one 8-byte row at 88 the text begins at 96,
  // right behind the row, and a zero byte ends it.
  return table_bytes({{section, crc, kRows, 8, 1}}, le32(id) + le32(kRows + 8) + name + std::string(1, '\0'));
}

// t_item.tbl (Goods) and t_shop.tbl (Stock), each with a mod file, made up to date by a run.
class VeshdlcStatus : public ::testing::Test {
 protected:
  // Leaves the folder with both tables merged and their untouched versions in t_item.tbl.original
  // and t_shop.tbl.original. A failed assertion here keeps the test body from running, so no test
  // judges a folder that was never brought up to date.
  void SetUp() override {
    game.write("veshdlc_schema.json", "[" + kGoods + ", " + kStock + "]");
    game.write("t_item.tbl", one_row_table("Goods", kGoodsCrc, 7, "x"));
    game.write("t_shop.tbl", one_row_table("Stock", 5, 1, "s"));
    game.write("a.veshdlc.json", R"({"Goods": [{"id": 8, "name": "y"}]})");
    game.write("b.veshdlc.json", R"({"Stock": [{"id": 2, "name": "t"}]})");
    const run_result run = run_tool(game.path());
    ASSERT_EQ(run.status, 0) << run.output;
  }

  // The --folder option goes in front of the command name, so callers pass just the command and
  // its own arguments.
  cli_result cli(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), {"--folder", game.path().string()});
    return run_cli(arguments);
  }

  // The line status gives for table, without its end.
  static std::string line_of(const std::string& out, const std::string& table) {
    // The colon and space belong to the search so that t_item.tbl does not match where
    // t_item.tbl.original is named. A table without a line gives a text that no expectation
    // equals, so the comparison fails with a readable message.
    const std::size_t at = out.find(table + ": ");
    if (at == std::string::npos) return "(no line)";
    return out.substr(at, out.find('\n', at) - at);
  }

  // Declared in the fixture, so each test gets a new folder and a new run and may change the
  // folder freely.
  temp_folder game;
};

TEST_F(VeshdlcStatus, EachStateAsTheFolderChangesAfterARun) {
  struct state_case {
    const char* what;
    // Gets the case's own copy of the folder, never the fixture's.
    std::function<void(const temp_folder&)> change;
    std::string item;  // t_item.tbl's line
    std::string shop;  // t_shop.tbl's line
    // The exit status for the whole folder: 0 while each table is up-to-date or missing, 1 as soon
    // as one is in another state.
    int status;
  };
  // The changes touch t_item.tbl's side in all cases but the added mod file, which has a Stock
  // row. The other table's line is checked as well, so a change that leaks into the verdict on an
  // unrelated table is noticed.
  const std::vector<state_case> cases = {
      {"nothing", [](const temp_folder&) {}, "t_item.tbl: up-to-date", "t_shop.tbl: up-to-date", 0},
      {"a mod row changed",
       [](const temp_folder& g) { g.write("a.veshdlc.json", R"({"Goods": [{"id": 9, "name": "z"}]})"); },
       "t_item.tbl: mods-changed (a run would write it anew)", "t_shop.tbl: up-to-date", 1},
      {"a mod file removed", [](const temp_folder& g) { fs::remove(g / "a.veshdlc.json"); },
       "t_item.tbl: mods-changed (a run would write it anew)", "t_shop.tbl: up-to-date", 1},
      {"a mod file added",
       [](const temp_folder& g) { g.write("c.veshdlc.json", R"({"Stock": [{"id": 3, "name": "u"}]})"); },
       "t_item.tbl: up-to-date", "t_shop.tbl: mods-changed (a run would write it anew)", 1},
      {"the table deleted", [](const temp_folder& g) { fs::remove(g / "t_item.tbl"); },
       "t_item.tbl: mods-changed (only the backup is there)", "t_shop.tbl: up-to-date", 1},
      {"the backup deleted", [](const temp_folder& g) { fs::remove(g / "t_item.tbl.original"); },
       "t_item.tbl: no-backup (a run would take this table as the original)", "t_shop.tbl: up-to-date", 1},
      {"both deleted, and no mod row for them",
       [](const temp_folder& g) {
         // Table, backup and mod file go together, so nothing is left that wants Goods written.
         // The state is then missing, which does not raise the exit status, unlike the case above
         // where the backup alone remains.
         fs::remove(g / "t_item.tbl");
         fs::remove(g / "t_item.tbl.original");
         fs::remove(g / "a.veshdlc.json");
       },
       "t_item.tbl: missing", "t_shop.tbl: up-to-date", 0},
      {"the game's update: another crc",
       [](const temp_folder& g) { g.write("t_item.tbl", one_row_table("Goods", 0x99, 7, "x")); },
       "t_item.tbl: replaced-by-game (section Goods has crc 0x00000099, which no file the scan reads has for "
       "it "
       "(0x1234abcd))",
       "t_shop.tbl: up-to-date", 1},
      {"the game's update: another crc, and changed mods too",
       [](const temp_folder& g) {
         // Both reasons apply at once, and the replacement must win: reported as mods-changed, the
         // table would look like one that a run can simply write anew, and the game's update would
         // be lost.
         g.write("t_item.tbl", one_row_table("Goods", 0x99, 7, "x"));
         g.write("a.veshdlc.json", R"({"Goods": [{"id": 9, "name": "z"}]})");
       },
       "t_item.tbl: replaced-by-game (section Goods has crc 0x00000099, which no file the scan reads has for "
       "it "
       "(0x1234abcd))",
       "t_shop.tbl: up-to-date", 1},
      {"the game's update: a section more",
       [](const temp_folder& g) {
         // Goods keeps its crc, so the additional section is the one thing that can give the
         // replacement away. Both sections are empty and start at 168, the end of a directory with
         // two entries.
         g.write("t_item.tbl", table_bytes({{"Goods", kGoodsCrc, 168, 0, 0}, {"Extra", 1, 168, 0, 0}}, ""));
       },
       "t_item.tbl: replaced-by-game (its sections (Goods, Extra) are not its backup's (Goods))",
       "t_shop.tbl: up-to-date", 1},
      {"the game's update: a longer entry",
       [](const temp_folder& g) {
         // Name and crc equal the backup's, and just the entry length differs, 12 against 8. With
         // no rows the table needs no data behind its directory.
         g.write("t_item.tbl", table_bytes({{"Goods", kGoodsCrc, kRows, 12, 0}}, ""));
       },
       "t_item.tbl: replaced-by-game (section Goods has entry length 12, its backup's has 8)",
       "t_shop.tbl: up-to-date", 1},
      {"the game's update: a section another table has",
       [](const temp_folder& g) {
         // Stock with crc 5 is just what t_shop.tbl holds, so a check of crcs over all files would
         // find nothing odd. The table has to be compared with the sections of its own backup.
         g.write("t_item.tbl", table_bytes({{"Stock", 5, kRows, 8, 0}}, ""));
       },
       "t_item.tbl: replaced-by-game (its sections (Stock) are not its backup's (Goods))",
       "t_shop.tbl: up-to-date", 1},
      {"no schema for its section any more",
       [](const temp_folder& g) {
         // The Goods mod file has to go with the schema: a run refuses a mod row for a section
         // without one, and the case would then show a stopped run instead of a table that is not
         // processed.
         g.write("veshdlc_schema.json", "[" + kStock + "]");
         fs::remove(g / "a.veshdlc.json");
       },
       "t_item.tbl: not-processed (no schema for Goods)", "t_shop.tbl: up-to-date", 1},
      {"a backup that is not a table",
       [](const temp_folder& g) {
         g.write("t_item.tbl.original", "junk");
         fs::remove(g / "a.veshdlc.json");
       },
       "t_item.tbl: not-processed (t_item.tbl.original is not a table file)", "t_shop.tbl: up-to-date", 1},
      {"a table that is not a table, from a sound backup",
       [](const temp_folder& g) { g.write("t_item.tbl", "junk"); },
       "t_item.tbl: mods-changed (a run would write it anew)", "t_shop.tbl: up-to-date", 1},
  };
  // Each case works on a fresh copy of the folder SetUp prepared, so the run is made once for the
  // whole table of cases and no change carries over into the next case.
  for (const state_case& c : cases) {
    SCOPED_TRACE(c.what);
    temp_folder copy;
    fs::copy(game.path(), copy.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    c.change(copy);
    // Taken after the change and before status, so the comparison at the end sees just what status
    // itself did to the folder.
    const std::map<std::string, std::string> before = files_in(copy.path());
    const cli_result r = run_cli({"--folder", copy.path().string(), "status"});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(line_of(r.out, "t_item.tbl"), c.item);
    EXPECT_EQ(line_of(r.out, "t_shop.tbl"), c.shop);
    // No case creates t_voice.tbl, yet it has a line each time: status goes by a fixed list of
    // tables, not by the files it finds.
    EXPECT_EQ(line_of(r.out, "t_voice.tbl"), "t_voice.tbl: missing");
    EXPECT_EQ(files_in(copy.path()), before) << "status wrote into the folder";
  }
}

// A table's crc may differ from its own backup's without the game having touched it. Here the run
// writes Goods with 0x42 although t_item.tbl.original has 0x1234abcd, so status has to accept the
// crc that a run would pick, not just the backup's.
TEST_F(VeshdlcStatus, ACrcThatARunTakesFromAnotherFileIsNotAReplacement) {
  // A backup met before t_item.tbl.original carries Goods with another crc: a run writes that one.
  game.write("a_first.tbl.original", one_row_table("Goods", 0x42, 1, "z"));
  ASSERT_EQ(run_tool(game.path()).status, 0);
  // Confirms the premise: the run did write the other file's crc into t_item.tbl. Without that,
  // the up-to-date verdict below would prove nothing.
  ASSERT_NE(game.read("t_item.tbl").find(le32(0x42)), std::string::npos);
  const cli_result r = cli({"status"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(line_of(r.out, "t_item.tbl"), "t_item.tbl: up-to-date");
}

// A run merges a section listed twice in a backup into one at its first place (the later one's
// rows and entry length): the table it writes is its own, not the game's, and refresh-backups
// must not take it as a new original.
TEST_F(VeshdlcStatus, ABackupThatListsASectionTwiceIsUpToDateAfterRuns) {
  const std::string view = R"({"table_header": "View", "schema_length": 4, "schema": {"schema": "<I",
    "sch_len": 4, "keys": ["id"], "values": "n", "primary_key": "id"}})";
  game.write("veshdlc_schema.json", "[" + kGoods + ", " + kStock + ", " + view + "]");
  // Three directory entries put the first row at 8 + 3 * 80 = 248. The first View has its row
  // there, and the second has its two rows at 252, where the empty Goods starts too.
  constexpr std::uint32_t kBody = 8 + 3 * 80;
  // View: one row of 4 bytes, and again further on, with another crc, and two rows.
  game.write("t_viewer.tbl", table_bytes({{"View", 0x51, kBody, 4, 1},
                                          {"Goods", kGoodsCrc, kBody + 4, 8, 0},
                                          {"View", 0x52, kBody + 4, 4, 2}},
                                         le32(1) + le32(2) + le32(3)));
  // Gives View a row to merge, so the table a run writes differs from its backup in rows as well
  // as in directory.
  game.write("c.veshdlc.json", R"({"View": [{"id": 9}]})");
  // The second run meets a table that the first has already merged, next to its backup, so the
  // verdict is tested on a folder that has settled.
  for (int run = 0; run < 2; ++run) ASSERT_EQ(run_tool(game.path()).status, 0);
  // Three entries have become two, which shows that the merge took place. The written directory
  // now differs from the backup's, and this is the difference that must not count as a
  // replacement.
  ASSERT_EQ(read_directory(game.read("t_viewer.tbl")).entries.size(), 2u);

  const cli_result r = cli({"status"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(line_of(r.out, "t_viewer.tbl"), "t_viewer.tbl: up-to-date");
  // Compared after refresh-backups. A rename here would make the merged table the new original,
  // and the next run would merge the mods into a table that already holds them.
  const std::map<std::string, std::string> before = files_in(game.path());
  const cli_result refresh = cli({"refresh-backups"});
  EXPECT_EQ(refresh.status, 0) << refresh.err;
  EXPECT_EQ(refresh.out,
            "No table was replaced by the game since its backup was taken; nothing was renamed.\n");
  EXPECT_EQ(files_in(game.path()), before);

  // The game's own table again, as its backup lists it, is a table a run left alone or the game's:
  // not a replacement either. Sections other than the run's are.
  game.write("t_viewer.tbl", game.read("t_viewer.tbl.original"));
  EXPECT_EQ(line_of(cli({"status"}).out, "t_viewer.tbl"),
            "t_viewer.tbl: mods-changed (a run would write it anew)");
  // The names are those of a run's table, but in the other order, and that is enough for a
  // replacement. The expected message lists the backup's sections as a run merges them, View once
  // and first.
  game.write("t_viewer.tbl", table_bytes({{"Goods", kGoodsCrc, 168, 8, 0}, {"View", 0x51, 168, 4, 0}}, ""));
  EXPECT_EQ(line_of(cli({"status"}).out, "t_viewer.tbl"),
            "t_viewer.tbl: replaced-by-game (its sections (Goods, View) are not its backup's (View, Goods))");
}

// Compares the complete output in both formats, so the order of the tables, the indentation and
// the split between stdout and stderr are all fixed here. t_costume.tbl is added after the run and
// so has no backup.
TEST_F(VeshdlcStatus, WholeTextAndJson) {
  game.write("t_item.tbl", one_row_table("Goods", 0x99, 7, "x"));
  game.write("t_costume.tbl", one_row_table("Stock", 5, 1, "s"));
  const cli_result text = cli({"status"});
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(
      text.out,
      "t_costume.tbl: no-backup (a run would take this table as the original)\n"
      "t_dlc.tbl: missing\n"
      "t_item.tbl: replaced-by-game (section Goods has crc 0x00000099, which no file the scan reads has for "
      "it (0x1234abcd))\n"
      "t_recipe.tbl: missing\n"
      "t_shop.tbl: up-to-date\n"
      "t_skill.tbl: missing\n"
      "t_viewer.tbl: missing\n"
      "t_voice.tbl: missing\n");
  // The advice goes to stderr, which keeps stdout at one line for each table.
  EXPECT_EQ(
      text.err,
      "veshdlc: note: a run would throw away what replaced a table; `veshdlc refresh-backups` makes the "
      "replacement the new original\n");

  // With --json the advice is dropped altogether and stderr stays empty, while the exit status is
  // the same as for the text.
  const cli_result json = cli({"status", "--json"});
  EXPECT_EQ(json.status, 1);
  EXPECT_TRUE(json.err.empty()) << json.err;
  // Builds an entry that has no members beyond table, state and reason. The replaced table carries
  // more and is therefore written out in the expected text.
  const auto plain = [](const std::string& table, const std::string& state, const std::string& reason) {
    return "        {\n            \"table\": \"" + table + "\",\n            \"state\": \"" + state +
           "\",\n            \"reason\": \"" + reason + "\"\n        }";
  };
  const std::string missing = "neither the table nor its backup is there";
  // The crcs appear as hexadecimal in the reason and as plain JSON numbers in their own members:
  // 0x99 is 153 and 0x1234abcd is 305441741. Here expected is an array even with a single value.
  EXPECT_EQ(json.out,
            "{\n    \"tables\": [\n" +
                plain("t_costume.tbl", "no-backup", "a run would take this table as the original") + ",\n" +
                plain("t_dlc.tbl", "missing", missing) + ",\n" +
                "        {\n"
                "            \"table\": \"t_item.tbl\",\n"
                "            \"state\": \"replaced-by-game\",\n"
                "            \"reason\": \"section Goods has crc 0x00000099, which no file the scan reads "
                "has for it (0x1234abcd)\",\n"
                "            \"difference\": \"crc\",\n"
                "            \"section\": \"Goods\",\n"
                "            \"found\": 153,\n"
                "            \"expected\": [\n"
                "                305441741\n"
                "            ]\n"
                "        },\n" +
                plain("t_recipe.tbl", "missing", missing) + ",\n" +
                plain("t_shop.tbl", "up-to-date", "the table holds what a run would write") + ",\n" +
                plain("t_skill.tbl", "missing", missing) + ",\n" + plain("t_viewer.tbl", "missing", missing) +
                ",\n" + plain("t_voice.tbl", "missing", missing) + "\n    ]\n}\n");
}

// Covers the members the full comparison above does not reach: a difference in the list of
// sections, and the names of sections without a schema.
TEST_F(VeshdlcStatus, JsonNamesWhatDiffersAndWhatHasNoSchema) {
  game.write("t_item.tbl", table_bytes({{"Goods", kGoodsCrc, 168, 0, 0}, {"Extra", 1, 168, 0, 0}}, ""));
  game.write("veshdlc_schema.json", "[" + kGoods + "]");
  // The Stock mod row has to leave with the Stock schema, or the run would stop at it and
  // t_shop.tbl would not be reported as not-processed.
  fs::remove(game / "b.veshdlc.json");
  const cli_result r = cli({"status", "--json"});
  EXPECT_EQ(r.status, 1);
  // For a difference in sections, found and expected hold lists of names, and section is null
  // because no single section is to blame.
  EXPECT_NE(r.out.find("\"difference\": \"sections\",\n"
                       "            \"section\": null,\n"
                       "            \"found\": [\n"
                       "                \"Goods\",\n"
                       "                \"Extra\"\n"
                       "            ],\n"
                       "            \"expected\": [\n"
                       "                \"Goods\"\n"
                       "            ]\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"state\": \"not-processed\",\n"
                       "            \"reason\": \"no schema for Stock\",\n"
                       "            \"missing_schemas\": [\n"
                       "                \"Stock\"\n"
                       "            ]\n"),
            std::string::npos)
      << r.out;
}

TEST_F(VeshdlcStatus, AStopOfTheRunIsReportedAndLeavesTheTablesItWouldNotPassUnjudged) {
  // The value after id is absent, on the second line of the file, and the error has to name that
  // line.
  game.write("a.veshdlc.json", "{\"Goods\": [\n  {\"id\": }\n]}");
  const cli_result r = cli({"status"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("a.veshdlc.json:2: error: ")) << r.err;
  EXPECT_EQ(line_of(r.out, "t_item.tbl"), "t_item.tbl: mods-changed (not judged: a run stops before it)");
  // t_shop.tbl's own mod file is sound, but mod files are read before the first table is handled,
  // so one unreadable file leaves all tables unjudged.
  EXPECT_EQ(line_of(r.out, "t_shop.tbl"), "t_shop.tbl: mods-changed (not judged: a run stops before it)");

  // A stop at a table: the tables before it are judged, it and the later ones are not.
  fs::remove(game / "a.veshdlc.json");
  // With both mod files gone the run gets as far as the tables, and the damaged backup below
  // becomes the first thing to stop it.
  fs::remove(game / "b.veshdlc.json");
  game.write("t_costume.tbl", one_row_table("Goods", kGoodsCrc, 7, "x"));
  // Cut at 90 bytes: the 88 bytes of header and directory are whole, but 2 of the row's 8 bytes
  // remain. The directory can still be read, so this is an error in a table and not the milder
  // case of a file that is no table. The name t_costume.tbl sorts before t_item.tbl, which puts
  // the stop ahead of it.
  game.write("t_costume.tbl.original", one_row_table("Goods", kGoodsCrc, 7, "x").substr(0, kRows + 2));
  const cli_result at_table = cli({"status"});
  EXPECT_EQ(at_table.status, 1);
  EXPECT_TRUE(at_table.err.starts_with("t_costume.tbl.original")) << at_table.err;
  EXPECT_NE(at_table.err.find(": error: "), std::string::npos) << at_table.err;
  EXPECT_EQ(line_of(at_table.out, "t_costume.tbl"),
            "t_costume.tbl: mods-changed (not judged: a run stops at this table)");
  EXPECT_EQ(line_of(at_table.out, "t_item.tbl"),
            "t_item.tbl: mods-changed (not judged: a run stops before it)");
}

// Fixes the meaning of the exit statuses: 2 for a command line that cannot be accepted, which
// includes a table name the tool does not know, and 1 for a folder or file that cannot be used. No
// run is needed, so the fixture is not used.
TEST(VeshdlcStatusArguments, BadArgumentsAndFoldersGiveAMessageAndAnExitStatus) {
  temp_folder folder;
  struct bad_case {
    std::vector<std::string> arguments;
    int status;
    std::string said;  // on stderr
  };
  const std::vector<bad_case> cases = {
      {{"status", "extra"}, 2, "--help"},
      {{"status", "--bogus"}, 2, "--help"},
      {{"--folder", (folder / "nowhere").string(), "status"}, 1, "nowhere: error: no such folder"},
      {{"--folder", (folder / "nowhere").string(), "refresh-backups"}, 1, "nowhere: error: no such folder"},
      {{"--folder", folder.path().string(), "refresh-backups", "t_nothing.tbl"}, 2, "t_nothing.tbl"},
      {{"--folder", folder.path().string(), "refresh-backups", "--json"}, 2, "--help"},
  };
  for (const bad_case& c : cases) {
    const cli_result r = run_cli(c.arguments);
    EXPECT_EQ(r.status, c.status) << c.arguments.back() << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    // Errors go to stderr alone, so a script reading stdout never takes a message for a result.
    EXPECT_TRUE(r.out.empty()) << r.out;
  }

  // An empty folder: every table missing, which is up to date; a broken catalogue stops status.
  const cli_result empty = run_cli({"--folder", folder.path().string(), "status"});
  EXPECT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(empty.out.find("t_item.tbl: missing\n") != std::string::npos, true) << empty.out;
  folder.write("veshdlc_schema.json", "[");
  const cli_result broken = run_cli({"--folder", folder.path().string(), "status"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.err.find("veshdlc_schema.json:1: error: "), std::string::npos) << broken.err;
}

// The same prepared folder and helpers, under a suite name of its own.
class VeshdlcRefreshBackups : public VeshdlcStatus {};

// Today's suffix, as refresh-backups gives it.
std::string today() {
  // The suffix uses the local date, not UTC. tm_year counts from 1900 and tm_mon from 0, hence the
  // two additions, and zero padding gives the fixed form of four, two and two digits.
  const std::time_t now = std::time(nullptr);
  const std::tm* local = std::localtime(&now);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", local->tm_year + 1900, local->tm_mon + 1,
                local->tm_mday);
  return text;
}

// files with the file `from` named `to` instead.
std::map<std::string, std::string> renamed(std::map<std::string, std::string> files, const std::string& from,
                                           const std::string& to) {
  // Taking the node out changes the key and keeps the contents as they are. The name in from must
  // be present, since an empty node has no key to set. If to were already there, insert would keep
  // the old entry and drop the node, and the result would be one file short.
  auto node = files.extract(from);
  node.key() = to;
  files.insert(std::move(node));
  return files;
}

TEST_F(VeshdlcRefreshBackups, RenamesTheReplacedBackupAndTheNextRunTakesTheTable) {
  const std::string updated = one_row_table("Goods", 0x99, 70, "new");
  // The crc 0x99 makes the table a replacement, and the row with id 70 and name new makes its
  // contents recognisable after the next run.
  game.write("t_item.tbl", updated);
  const std::map<std::string, std::string> before = files_in(game.path());
  const std::string kept = "t_item.tbl.original-" + today();

  const cli_result r = cli({"refresh-backups"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Comparing the whole folder shows that the backup kept its bytes under the new name and that
  // t_item.tbl itself was not touched.
  EXPECT_EQ(files_in(game.path()), renamed(before, "t_item.tbl.original", kept));
  const std::string folder = game.path().generic_string();
  EXPECT_EQ(r.out,
            "Renamed t_item.tbl.original to " + kept +
                " (section Goods has crc 0x00000099, which no file the scan reads has for it (0x1234abcd)): "
                "the next run takes t_item.tbl as the original.\n"
                "  To undo, before the next run: rename " +
                folder + "/" + kept + " back to " + folder + "/t_item.tbl.original\n");
  // Between the rename and the next run there is no backup, and this state is what makes that run
  // take the updated table as the original.
  EXPECT_EQ(line_of(cli({"status"}).out, "t_item.tbl"),
            "t_item.tbl: no-backup (a run would take this table as the original)");

  // Undone as it says, the folder is as it was.
  fs::rename(game / kept, game / "t_item.tbl.original");
  EXPECT_EQ(files_in(game.path()), before);
  // Renames the backup away again after the trial of the undo, because the run below has to start
  // from the refreshed folder.
  fs::rename(game / "t_item.tbl.original", game / kept);

  // The next run backs the updated table up and merges the mods into it; status is then content.
  ASSERT_EQ(run_tool(game.path()).status, 0);
  // The new backup must be the game's update byte for byte, taken before the mods went in. The two
  // checks after it look for the update's own row name and for y, the name in the mod row.
  EXPECT_EQ(game.read("t_item.tbl.original"), updated);
  EXPECT_NE(game.read("t_item.tbl").find("new"), std::string::npos);
  EXPECT_NE(game.read("t_item.tbl").find(std::string("y") + '\0'), std::string::npos);
  const cli_result after = cli({"status"});
  EXPECT_EQ(after.status, 0) << after.out << after.err;
  // The old backup outlives the run under its dated name with its bytes unchanged.
  EXPECT_EQ(game.read(kept), before.at("t_item.tbl.original"));

  // Nothing replaced any more: nothing to do.
  const std::map<std::string, std::string> settled = files_in(game.path());
  const cli_result again = cli({"refresh-backups"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out,
            "No table was replaced by the game since its backup was taken; nothing was renamed.\n");
  EXPECT_EQ(files_in(game.path()), settled);
}

// The first choice is the plain date, and counting starts at -2. With the plain name and -2 both
// taken, the backup has to become -3, and the two older files must keep their contents.
TEST_F(VeshdlcRefreshBackups, NeverTakesATakenName) {
  game.write("t_item.tbl", one_row_table("Goods", 0x99, 7, "x"));
  const std::string kept = "t_item.tbl.original-" + today();
  game.write(kept, "an older one");
  game.write(kept + "-2", "and another");
  const std::map<std::string, std::string> before = files_in(game.path());
  const cli_result r = cli({"refresh-backups", "t_item.tbl"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(files_in(game.path()), renamed(before, "t_item.tbl.original", kept + "-3"));
  EXPECT_TRUE(r.out.starts_with("Renamed t_item.tbl.original to " + kept + "-3 ")) << r.out;
}

// Naming tables is all or nothing: one that is not replaced by the game blocks the rename of the
// others, although t_item.tbl is a true replacement in both refusals.
TEST_F(VeshdlcRefreshBackups, TakesOnlyTheNamedTablesAndRefusesAllWhenOneIsNotReplaced) {
  game.write("t_item.tbl", one_row_table("Goods", 0x99, 7, "x"));
  game.write("t_shop.tbl", one_row_table("Stock", 0x98, 1, "s"));
  const std::map<std::string, std::string> before = files_in(game.path());
  struct refusal {
    std::vector<std::string> tables;
    std::string said;
  };
  // The unsuitable table comes last in one case and first in the other. A tool that renamed as it
  // went along would pass the second case but fail the first, having already renamed t_item.tbl's
  // backup.
  const std::vector<refusal> refusals = {
      {{"t_item.tbl", "t_voice.tbl"},
       "t_voice.tbl: error: not replaced by the game: its state is missing (neither the table nor its backup "
       "is "
       "there), not replaced-by-game\n"},
      {{"t_dlc.tbl", "t_item.tbl"}, "t_dlc.tbl: error: not replaced by the game: its state is missing"},
  };
  for (const refusal& c : refusals) {
    std::vector<std::string> arguments = {"refresh-backups"};
    arguments.insert(arguments.end(), c.tables.begin(), c.tables.end());
    const cli_result r = cli(arguments);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with(c.said)) << r.err;
    EXPECT_TRUE(r.err.ends_with("veshdlc: nothing was renamed\n")) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_EQ(files_in(game.path()), before);
  }

  game.write("t_costume.tbl", one_row_table("Stock", 5, 1, "s"));
  const cli_result no_backup = cli({"refresh-backups", "t_costume.tbl"});
  EXPECT_EQ(no_backup.status, 1);
  EXPECT_TRUE(
      no_backup.err.starts_with("t_costume.tbl: error: not replaced by the game: its state is no-backup"))
      << no_backup.err;
  // Puts the folder back to what before describes, since the final comparison covers all files in
  // it.
  fs::remove(game / "t_costume.tbl");

  // Up to date: a run from its backup could have written it.
  game.write("t_shop.tbl", before.at("t_shop.tbl.original"));  // not the run's bytes, but a run's directory
  // The game's original table is back in place, with the sections and crc of its backup. Nothing
  // tells it from a table made by a run, so there is no update to adopt and the backup stays.
  const cli_result possible = cli({"refresh-backups", "t_shop.tbl"});
  EXPECT_EQ(possible.status, 1);
  EXPECT_TRUE(
      possible.err.starts_with("t_shop.tbl: error: not replaced by the game: a run from its backup could "
                               "have written it; its backup is kept\n"))
      << possible.err;
  // Brings back the table with crc 0x98, so that t_shop.tbl is a replacement again for the last
  // step.
  game.write("t_shop.tbl", before.at("t_shop.tbl"));

  // The same table named twice counts once: one rename, no error for the second mention and no
  // second file.
  const cli_result one = cli({"refresh-backups", "t_shop.tbl", "t_shop.tbl"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(files_in(game.path()), renamed(before, "t_shop.tbl.original", "t_shop.tbl.original-" + today()));
  // t_item.tbl was replaced as well but not named, so its backup stays and its state is unchanged.
  EXPECT_EQ(line_of(cli({"status"}).out, "t_item.tbl"),
            "t_item.tbl: replaced-by-game (section Goods has crc 0x00000099, which no file the scan reads "
            "has for it "
            "(0x1234abcd))");
}

}  // namespace
}  // namespace veshdlc::testing
