// veshdlc's command line as a whole (usage, help, stops) and its tables command.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/paths.hpp"
#include "support/test_support.hpp"
#include "veshdlc/cli_support.hpp"

namespace veshdlc::testing {
namespace {

// Runs whole commands through run_cli and compares exit status, standard output and standard error
// with exact text. Bad usage must give status 2 and point to --help, while a missing folder,
// unusable catalogue, table or section gives status 1 with the file named at the front. Most tests
// build a temporary folder with make_folder, whose one table has a section Goods that this
// catalogue describes and a section Other that it does not. Some then rename, copy or overwrite
// its files before running, so those steps must come after make_folder.
const std::string kCatalogue = R"([
  {"table_header": "Goods", "schema_length": 8, "schema": {"schema": "<It", "sch_len": 8,
   "keys": ["id", "name"], "values": "nt", "primary_key": "id", "unique_values": ["name"]}}
])";

// A folder with one table of two sections, one of them described by kCatalogue.
void make_folder(const temp_folder& folder) {
  // The eight bytes of schema_length equal the entry length given to Goods below: four for the id
  // and four for the offset of the name.
  folder.write("veshdlc_schema.json", kCatalogue);
  // Header 8 + 2 entries of 80, then one row of Goods (id 7, name at the data area) and "x\0".
  const std::uint32_t rows = 8 + 2 * 80;
  // Offsets count from the start of the file: rows is 8 + 160 = 168, so the single 8-byte row ends
  // at 176, where the name's text begins. The terminating zero is appended as its own string
  // because a literal "x\0" would be cut at the zero when concatenated.
  std::string body = le32(7) + le32(rows + 8) + "x" + std::string(1, '\0');
  // Other has no rows and starts at 176, right after the row of Goods, so its start coincides with
  // the data area without claiming bytes of it.
  folder.write("t_item.tbl",
               table_bytes({{"Goods", 0x1234abcd, rows, 8, 1}, {"Other", 5, rows + 8, 0, 0}}, body));
}

TEST(VeshdlcCommandLine, UsageErrorsHelpAndVersion) {
  // Help and version text belong on standard output with status 0; a usage error must leave that
  // stream empty, so that output piped elsewhere never holds an error message.
  struct usage_case {
    std::vector<std::string> arguments;
    int status;
    bool says_something_on_stdout;
  };
  const std::vector<usage_case> cases = {
      {{}, 2, false},                           // no command
      {{"frobnicate"}, 2, false},               // no such command
      {{"tables", "--bogus"}, 2, false},        // no such option
      {{"tables", "--folder", "."}, 2, false},  // global options stand before the command
      {{"tables", "extra"}, 2, false},          // an argument the command does not take
      {{"--help"}, 0, true},
      {{"tables", "--help"}, 0, true},
      {{"--version"}, 0, true},
  };
  for (const usage_case& c : cases) {
    const cli_result r = run_cli(c.arguments);
    // The arguments joined by spaces, to tell in a failure message which case went wrong; it is
    // empty for the case without arguments.
    std::string shown;
    for (const std::string& a : c.arguments) shown += a + " ";
    EXPECT_EQ(r.status, c.status) << shown << r.err;
    EXPECT_EQ(!r.out.empty(), c.says_something_on_stdout) << shown;
    if (c.status == 2) {
      EXPECT_NE(r.err.find("--help"), std::string::npos) << shown << r.err;
    }
  }
}

TEST(VeshdlcCommandLine, AMistypedNameIsAnsweredWithTheNearestOneWhenOneIsNear) {
  // The folder holds t_item.tbl only as its backup, and t_voice.tbl; a catalogue without records
  // lets dump read the sections.
  temp_folder folder;
  make_folder(folder);
  // Replaces the catalogue make_folder has just written, so this has to follow it.
  folder.write("veshdlc_schema.json", "[]");
  // The rename comes first and the copy is taken from the renamed file. Afterwards no t_item.tbl
  // exists, which is what makes dump --live fail even on its exact name, while plain dump reads
  // the backup.
  std::filesystem::rename(folder / "t_item.tbl", folder / "t_item.tbl.original");
  std::filesystem::copy_file(folder / "t_item.tbl.original", folder / "t_voice.tbl");
  struct hint_case {
    std::vector<std::string> arguments;  // after --folder FOLDER
    int status;
    std::string line;  // the first line of standard error; FOLDER/ and FOLDER stand for the folder
  };
  // The table names refresh-backups accepts, as its message prints them. The list does not depend
  // on the folder: it names t_skill.tbl, which is not there, and T_SKIL.TBL is still matched to
  // it.
  const std::string tables =
      "{t_costume.tbl,t_dlc.tbl,t_item.tbl,t_recipe.tbl,t_shop.tbl,t_skill.tbl,"
      "t_viewer.tbl,t_voice.tbl}";
  // A hint says which argument it is for when the message alone would leave that open, as with two
  // unexpected arguments; with one unexpected argument only the suggestion is given. Names with
  // nothing near, such as frobnicate or Nope, must get no hint at all.
  const std::vector<hint_case> cases = {
      {{"chek"}, 2, "A subcommand is required; did you mean \"check\" for \"chek\"?"},
      {{"Status", "--json"}, 2, "A subcommand is required; did you mean \"status\" for \"Status\"?"},
      {{"refresh-backup"},
       2,
       "A subcommand is required; did you mean \"refresh-backups\" for \"refresh-backup\"?"},
      {{"frobnicate"}, 2, "A subcommand is required"},
      {{"tables", "--jsno"}, 2, "The following argument was not expected: --jsno; did you mean \"--json\"?"},
      {{"infer", "--outptu=x.json"},
       2,
       "The following argument was not expected: --outptu=x.json; did you mean \"--output\"?"},
      {{"--catalgue", "x", "tables"},
       2,
       "The following arguments were not expected: x --catalgue; did you mean \"--catalogue\" for "
       "\"--catalgue\"?"},
      {{"status", "--jsno", "--frce"},
       2,
       "The following arguments were not expected: --frce --jsno; did you mean \"--json\" for \"--jsno\"?"},
      {{"tables", "--bogus"}, 2, "The following argument was not expected: --bogus"},
      {{"tables", "-j"}, 2, "The following argument was not expected: -j"},
      {{"refresh-backups", "t_item"}, 2, "TABLE: t_item not in " + tables + "; did you mean \"t_item.tbl\"?"},
      {{"refresh-backups", "T_SKIL.TBL"},
       2,
       "TABLE: T_SKIL.TBL not in " + tables + "; did you mean \"t_skill.tbl\"?"},
      {{"refresh-backups", "items"}, 2, "TABLE: items not in " + tables},
      // A table in the folder, or one whose backup is there unless --live reads the table itself.
      {{"dump", "t_item"}, 1, "FOLDER/t_item: error: no such table in FOLDER; did you mean \"t_item.tbl\"?"},
      {{"dump", "t_itme.tbl"},
       1,
       "FOLDER/t_itme.tbl: error: no such table in FOLDER; did you mean \"t_item.tbl\"?"},
      {{"dump", "--live", "t_item"}, 1, "FOLDER/t_item: error: no such table in FOLDER"},
      {{"dump", "--live", "t_item.tbl"}, 1, "FOLDER/t_item.tbl: error: no such table in FOLDER"},
      {{"dump", "--live", "t_voice"},
       1,
       "FOLDER/t_voice: error: no such table in FOLDER; did you mean \"t_voice.tbl\"?"},
      {{"dump", "t_shop.tbl"}, 1, "FOLDER/t_shop.tbl: error: no such table in FOLDER"},
      {{"dump", "t_item.tbl", "--section", "goods"},
       1,
       "FOLDER/t_item.tbl.original: error: the table has no section \"goods\"; did you mean \"Goods\"?"},
      {{"dump", "t_item.tbl", "--section", "Othr"},
       1,
       "FOLDER/t_item.tbl.original: error: the table has no section \"Othr\"; did you mean \"Other\"?"},
      {{"dump", "t_item.tbl", "--section", "Nope"},
       1,
       "FOLDER/t_item.tbl.original: error: the table has no section \"Nope\""},
  };
  // The same string is passed as --folder and put into the expected lines, so both spell the path
  // identically.
  const std::string shown = utf8_from_path(folder.path());
  for (const hint_case& c : cases) {
    std::vector<std::string> arguments = {"--folder", shown};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    std::string expected = c.line;
    // Each replace handles one occurrence, so the leading FOLDER/ goes first and the next step
    // finds the one later in the line. "FOLDER/t_item: error: no such table in FOLDER" needs both;
    // a usage message has neither and stays as it is.
    if (expected.rfind("FOLDER/", 0) == 0) expected.replace(0, 7, shown + "/");
    if (const std::size_t at = expected.find("FOLDER"); at != std::string::npos)
      expected.replace(at, 6, shown);
    const cli_result r = run_cli(arguments);
    EXPECT_EQ(r.status, c.status) << c.line << "\n" << r.err;
    // Comparing the whole first line, not searching in it, also catches a hint given where none is
    // expected.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), expected);
    if (c.status == 2) {
      // After a usage error exactly this one line may follow. If there were no line break at all,
      // npos + 1 would wrap to 0 and the whole text would be compared, which fails as it should.
      EXPECT_EQ(r.err.substr(r.err.find('\n') + 1), "Run with --help for more information.\n") << c.line;
    }
    EXPECT_TRUE(r.out.empty()) << c.line;
  }
}

TEST(VeshdlcCommandLine, AMissingFolderOrABrokenCatalogueStopsWithTheFileNamed) {
  temp_folder folder;
  // This path is never created, so the command has to stop on the folder itself, with status 1
  // since the command line was well formed.
  const cli_result missing = run_cli({"--folder", (folder / "nowhere").string(), "tables"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("nowhere: error: "), std::string::npos) << missing.err;
  EXPECT_TRUE(missing.out.empty());

  // The value is missing on the second line of the text, hence the 2 after the file name in the
  // expected message.
  folder.write("veshdlc_schema.json", "[\n  {\"table_header\": ,\n]");
  const cli_result broken = run_cli({"--folder", folder.path().string(), "tables"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.err.find("veshdlc_schema.json:2: error: "), std::string::npos) << broken.err;

  // This is valid JSON whose table_header is a number instead of a string. The expected message
  // names the file without a line, unlike the syntax error above.
  folder.write("veshdlc_schema.json", "[{\"table_header\": 5}]");
  const cli_result unusable = run_cli({"--folder", folder.path().string(), "tables"});
  EXPECT_EQ(unusable.status, 1);
  EXPECT_NE(unusable.err.find("veshdlc_schema.json: error: "), std::string::npos) << unusable.err;
}

TEST(VeshdlcTables, ListsEverySectionWithWhatTheCatalogueSays) {
  temp_folder folder;
  make_folder(folder);
  const cli_result text = run_cli({"--folder", folder.path().string(), "tables"});
  ASSERT_EQ(text.status, 0) << text.err;
  // Compared as a whole, so spacing and order count too: "1 row" against "0 rows", the crc padded
  // to eight hex digits, and no field or key lines for a section without a schema.
  EXPECT_EQ(text.out,
            "t_item.tbl\n"
            "  Goods: 1 row, entry length 8, crc 0x1234abcd\n"
            "    fields: id (number n), name (text t)\n"
            "    primary key: id\n"
            "    unique: name\n"
            "  Other: 0 rows, entry length 0, crc 0x00000005, no schema\n");
  // With the catalogue present there is nothing to note; the next test expects a note here when it
  // is missing.
  EXPECT_TRUE(text.err.empty()) << text.err;

  const cli_result json = run_cli({"--folder", folder.path().string(), "tables", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find("\"section\": \"Goods\",\n"), std::string::npos) << json.out;
  // 0x1234abcd in decimal: JSON has no hexadecimal numbers, so the crc is written differently from
  // the text listing.
  EXPECT_NE(json.out.find("\"crc\": 305441741,"), std::string::npos) << json.out;
  // Only Other can give this, as Goods has its record in the catalogue.
  EXPECT_NE(json.out.find("\"described\": false"), std::string::npos) << json.out;
  EXPECT_EQ(json.out.front(), '{');
  EXPECT_EQ(json.out.back(), '\n');
}

TEST(VeshdlcTables, ABackupIsListedInsteadOfItsTableAndAMissingCatalogueIsEmpty) {
  temp_folder folder;
  make_folder(folder);
  // Table and backup now both exist with the same content, so the name in the output is what shows
  // which one was listed.
  std::filesystem::copy_file(folder / "t_item.tbl", folder / "t_item.tbl.original");
  std::filesystem::remove(folder / "veshdlc_schema.json");
  const cli_result r = run_cli({"--folder", folder.path().string(), "tables"});
  // A missing catalogue is no failure, unlike a broken one, which stops the command with status 1:
  // the sections are still listed, each without a schema.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "t_item.tbl.original\n"
            "  Goods: 1 row, entry length 8, crc 0x1234abcd, no schema\n"
            "  Other: 0 rows, entry length 0, crc 0x00000005, no schema\n");
  // The note goes to standard error, leaving the listing on standard output unmixed.
  EXPECT_NE(r.err.find("veshdlc_schema.json: note: "), std::string::npos) << r.err;
}

}  // namespace
}  // namespace veshdlc::testing
