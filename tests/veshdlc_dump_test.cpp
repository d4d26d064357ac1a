// veshdlc dump: a table's rows as a mod file, which the installer takes back without a change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "cli_support.hpp"
#include "file_io.hpp"
#include "game_files.hpp"
#include "game_folder.hpp"
#include "json_reader.hpp"
#include "json_writer.hpp"
#include "mod_files.hpp"
#include "paths.hpp"
#include "table_reader.hpp"
#include "test_support.hpp"
#include "vesh_tables.hpp"

namespace veshdlc::testing {
namespace {

namespace fs = std::filesystem;

// Goods: numbers, a string, an array and a float. Blob: raw bytes (c and s codes). Odd: a field
// whose type code takes no value. Other: no schema.
const std::string kCatalogue = R"([
  {"table_header": "Goods", "schema_length": 20, "schema": {"schema": "<IIIIf", "sch_len": 20,
   "keys": ["id", "name", "tags", "rate"], "values": "ntan", "primary_key": "id", "unique_values": ["name"]}},
  {"table_header": "Blob", "schema_length": 5, "schema": {"schema": "<Hc2s", "sch_len": 5,
   "keys": ["id", "raw", "more"], "values": "nnn", "primary_key": "id"}},
  {"table_header": "Odd", "schema_length": 8, "schema": {"schema": "<Ii", "sch_len": 8,
   "keys": ["id", "skip", "v"], "values": "nzn", "primary_key": "id"}}
])";

// The rows of the table below, as dump writes them.
const std::string kDumped = R"({
    "Goods": [
        {
            "id": 1,
            "name": "apple",
            "tags": [
                3,
                4
            ],
            "rate": 1.5
        },
        {
            "id": 2,
            "name": "pe\"ar",
            "tags": [],
            "rate": -0.25
        }
    ],
    "Blob": [
        {
            "id": 7,
            "raw": "a",
            "more": "\u00ff\u0001"
        },
        {
            "id": 8,
            "raw": "\u0000",
            "more": "\u0001\u0002"
        }
    ],
    "Odd": [
        {
            "id": 5,
            "skip": null,
            "v": -3
        }
    ]
}
)";

// Header 8 and four entries of 80 bytes; then the rows of Goods (2 x 20), Blob (2 x 5 bytes: the
// id, one byte of c, two of s), Other (1 x 4), Odd (1 x 8), then the data area: two strings and
// an array aligned to 4.
std::string goods_table(std::uint32_t first_name_offset = 390) {
  const std::string data = std::string("apple\0pe\"ar\0", 12) + std::string(2, '\0') + le32(3) + le32(4);
  const std::string rows = le32(1) + le32(first_name_offset) + le32(404) + le32(2) + le32(0x3FC00000) +     //
                           le32(2) + le32(396) + le32(0) + le32(0) + le32(0xBE800000) +                     //
                           le16(7) + "a\xff" + "\x01" + le16(8) + std::string(1, '\0') + "\x01" + "\x02" +  //
                           le32(9) +                                                                        //
                           le32(5) + le32(static_cast<std::uint32_t>(-3));
  return table_bytes(
      {{"Goods", 11, 328, 20, 2}, {"Blob", 12, 368, 5, 2}, {"Other", 13, 378, 4, 1}, {"Odd", 14, 382, 8, 1}},
      rows + data);
}

void make_folder(const temp_folder& folder) {
  folder.write("veshdlc_schema.json", kCatalogue);
  folder.write("t_item.tbl", goods_table());
}

std::string folder_arg(const temp_folder& folder) {
  return folder.path().string();
}

TEST(VeshdlcDump, WritesEveryDescribedSectionAsAModFile) {
  temp_folder folder;
  make_folder(folder);
  const cli_result r = run_cli({"--folder", folder_arg(folder), "dump", "t_item.tbl"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kDumped);
  const std::string file = utf8_from_path(folder / "t_item.tbl");
  EXPECT_EQ(
      r.err,
      file + ": note: section \"Other\" (entry length 4) is left out: the catalogue has no schema for it\n" +
          file +
          ": note: section \"Blob\" cannot be changed by mods: its fields raw, more hold raw bytes "
          "(layout codes c and s), which a mod file cannot give; they are written as strings of "
          "one character per byte\n");

  // The text is what the project's writer gives for the document it holds.
  const json_parse_result parsed = parse_mod_json(r.out);
  ASSERT_TRUE(parsed.value) << r.out;
  EXPECT_EQ(json_text(*parsed.value) + "\n", r.out);
}

TEST(VeshdlcDump, StopsWhereARunWouldStopReadingTheTable) {
  struct stop_case {
    const char* what;
    std::string file;   // written into the folder made by make_folder
    std::string bytes;  // its bytes
    std::vector<std::string> arguments;
    std::string message;     // the whole of standard error, after the folder and a '/'
    std::string run_detail;  // what a run reading the file shows too; empty when it does not read it
  };
  const std::string item_size = std::to_string(goods_table().size());
  std::string unusable_catalogue = kCatalogue;
  unusable_catalogue.replace(unusable_catalogue.find("<Ii"), 3, "<I");
  const std::vector<stop_case> cases = {
      {"no such table", "", "", {"dump", "t_shop.tbl"}, "t_shop.tbl: error: no such table in ", ""},
      {"not a table",
       "t_voice.tbl",
       "#TBX" + std::string(20, '\0'),
       {"dump", "t_voice.tbl"},
       "t_voice.tbl: error: not a table file (it does not begin with \"#TBL\")\n",
       ""},
      {"a directory cut short",
       "t_dlc.tbl",
       "#TBL" + le32(3) + std::string(100, '\0'),
       {"dump", "t_dlc.tbl"},
       "t_dlc.tbl: error: Cannot read " + std::string("FOLDER/") +
           "t_dlc.tbl: the file ends inside its section directory.\n",
       "the file ends inside its section directory."},
      {"a string outside the file",
       "t_item.tbl",
       goods_table(9999),
       {"dump", "t_item.tbl"},
       "t_item.tbl: error: section \"Goods\", row 0, field \"name\": the string offset 9999 lies outside the "
       "file (" +
           item_size + " bytes)\n",
       "the string offset 9999 lies outside the file (" + item_size + " bytes)"},
      {"a backup with rows past its end",
       "t_item.tbl.original",
       goods_table().substr(0, 350),
       {"dump", "t_item.tbl"},
       "t_item.tbl.original: error: section \"Goods\", row 1: the row at offset 348 (20 bytes) runs past the "
       "end of the file (350 bytes)\n",
       "the row at offset 348 (20 bytes) runs past the end of the file (350 bytes)"},
      {"a schema that cannot read its rows",
       "veshdlc_schema.json",
       unusable_catalogue,
       {"dump", "t_item.tbl"},
       "t_item.tbl: error: section \"Odd\": its schema is not usable: its layout '<I' takes 4 bytes but "
       "\"sch_len\" is 8\n",
       "its layout '<I' takes 4 bytes but \"sch_len\" is 8"},
      {"a section the table does not have",
       "",
       "",
       {"dump", "t_item.tbl", "--section", "Goods", "--section", "Nope"},
       "t_item.tbl: error: the table has no section \"Nope\"\n",
       ""},
  };
  for (const stop_case& c : cases) {
    temp_folder folder;
    make_folder(folder);
    if (!c.file.empty()) folder.write(c.file, c.bytes);
    std::vector<std::string> arguments = {"--folder", folder_arg(folder)};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const cli_result r = run_cli(arguments);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    std::string message = c.message;
    for (std::size_t at = message.find("FOLDER/"); at != std::string::npos; at = message.find("FOLDER/")) {
      message.replace(at, 7, utf8_from_path(folder.path()) + "/");
    }
    EXPECT_EQ(r.err.substr(0, utf8_from_path(folder.path()).size() + 1 + message.size()),
              utf8_from_path(folder.path()) + "/" + message)
        << c.what;
    if (!c.run_detail.empty()) {
      const std::string read = c.file.find(".tbl") != std::string::npos ? c.file : std::string("t_item.tbl");
      const run_result run = run_steps(folder.path(), [&read](vesh_tables& tables) {
        std::string bytes;
        tables.read_table(read, bytes);
      });
      EXPECT_EQ(run.status, 1) << c.what;
      EXPECT_NE(run.output.find(c.run_detail), std::string::npos) << c.what << "\n" << run.output;
      EXPECT_NE(r.err.find(c.run_detail), std::string::npos) << c.what << "\n" << r.err;
    }
  }
}

TEST(VeshdlcDump, SectionsChosenKeepTheirDirectoryOrder) {
  temp_folder folder;
  make_folder(folder);
  const cli_result two = run_cli(
      {"--folder", folder_arg(folder), "dump", "t_item.tbl", "--section", "Odd", "--section", "Goods"});
  ASSERT_EQ(two.status, 0) << two.err;
  const std::string goods = kDumped.substr(0, kDumped.find("    \"Blob\""));
  const std::string odd = kDumped.substr(kDumped.find("    \"Odd\""));
  EXPECT_EQ(two.out, goods + odd);
  EXPECT_EQ(two.err, "");  // neither Other nor Blob is asked for

  const cli_result undescribed =
      run_cli({"--folder", folder_arg(folder), "dump", "t_item.tbl", "--section", "Other"});
  ASSERT_EQ(undescribed.status, 0) << undescribed.err;
  EXPECT_EQ(undescribed.out, "{}\n");
  EXPECT_NE(undescribed.err.find("section \"Other\" (entry length 4) is left out"), std::string::npos)
      << undescribed.err;
}

TEST(VeshdlcDump, ReadsTheBackupUnlessAskedForTheLiveTable) {
  temp_folder folder;
  make_folder(folder);
  std::filesystem::rename(folder / "t_item.tbl", folder / "t_item.tbl.original");
  const std::string live_dump =
      "{\n    \"Odd\": [\n        {\n            \"id\": 6,\n            \"skip\": null,\n"
      "            \"v\": 4\n        }\n    ]\n}\n";
  struct live_case {
    bool live_table;  // whether t_item.tbl is there beside its backup
    std::vector<std::string> options;
    int status;
    std::string out;
  };
  const std::vector<live_case> cases = {
      {false, {}, 0, kDumped},           // only the backup: a run rebuilds the table from it
      {false, {"--live"}, 1, ""},        // no table to read
      {true, {}, 0, kDumped},            // the game's own rows, not those a run installed
      {true, {"--live"}, 0, live_dump},  // the table as it is
  };
  for (const live_case& c : cases) {
    if (c.live_table) folder.write("t_item.tbl", table_bytes({{"Odd", 1, 88, 8, 1}}, le32(6) + le32(4)));
    std::vector<std::string> arguments = {"--folder", folder_arg(folder), "dump", "t_item.tbl"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const cli_result r = run_cli(arguments);
    EXPECT_EQ(r.status, c.status) << c.live_table << r.err;
    EXPECT_EQ(r.out, c.out) << c.live_table;
    if (c.status == 1) {
      EXPECT_EQ(r.err, utf8_from_path(folder / "t_item.tbl") + ": error: no such table in " +
                           utf8_from_path(folder.path()) + "\n");
    }
  }
}

TEST(VeshdlcDump, WritesTheFileGivenAndGuardsTheGameFolder) {
  temp_folder folder;
  make_folder(folder);
  temp_folder elsewhere;
  const std::string dumped = kDumped.substr(0, kDumped.size() - 1);  // a file has no line end after '}'
  auto dump_to = [&folder](const fs::path& target, bool force) {
    std::vector<std::string> arguments = {
        "--folder", folder_arg(folder), "dump", "t_item.tbl", "--section", "Goods", "-o", target.string()};
    if (force) arguments.push_back("--force");
    return run_cli(arguments);
  };
  const std::string goods = dumped.substr(0, dumped.find(",\n    \"Blob\"")) + "\n}";

  const cli_result outside = dump_to(elsewhere / "items.json", false);
  ASSERT_EQ(outside.status, 0) << outside.err;
  EXPECT_EQ(outside.out, "");
  EXPECT_EQ(outside.err, "");
  EXPECT_EQ(elsewhere.read("items.json"), goods);
  EXPECT_EQ(dump_to(elsewhere / "items.json", false).status, 0);  // not a file of the game folder

  // A file of the game folder is replaced only with --force.
  folder.write("notes.json", "mine");
  const cli_result refused = dump_to(folder / "notes.json", false);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("notes.json: error: is a file of the game folder; give --force to replace it"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(folder.read("notes.json"), "mine");
  EXPECT_EQ(dump_to(folder / "notes.json", true).status, 0);
  EXPECT_EQ(folder.read("notes.json"), goods);

  // A mod file of the game folder: the next run would install it.
  const cli_result mod = dump_to(folder / "items.veshdlc.json", false);
  ASSERT_EQ(mod.status, 0) << mod.err;
  EXPECT_EQ(folder.read("items.veshdlc.json"), goods);
  EXPECT_EQ(mod.err,
            utf8_from_path(folder / "items.veshdlc.json") +
                ": warning: this is a mod file of the game folder: the next run of veshdlc_make_tbls "
                "installs every row in it\n");
  // Not where a run looks for mod files: no warning.
  const cli_result below = dump_to(folder / "sub" / "items.veshdlc.json", false);
  EXPECT_EQ(below.status, 1);  // no such folder: nothing written, nothing to warn about
  EXPECT_EQ(below.err.find("warning"), std::string::npos) << below.err;
  std::filesystem::create_directory(folder / "sub");
  const cli_result in_sub = dump_to(folder / "sub" / "items.veshdlc.json", false);
  EXPECT_EQ(in_sub.status, 0) << in_sub.err;
  EXPECT_EQ(in_sub.err, "");
}

TEST(VeshdlcDump, WithoutACatalogueNoSectionIsDescribed) {
  temp_folder folder;
  make_folder(folder);
  std::filesystem::remove(folder / "veshdlc_schema.json");
  const cli_result r = run_cli({"--folder", folder_arg(folder), "dump", "t_item.tbl"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{}\n");
  EXPECT_NE(r.err.find("veshdlc_schema.json: note: no schema catalogue here"), std::string::npos) << r.err;
  for (const char* section : {"Goods", "Blob", "Other", "Odd"}) {
    EXPECT_NE(r.err.find(std::string("note: section \"") + section + "\""), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace veshdlc::testing
