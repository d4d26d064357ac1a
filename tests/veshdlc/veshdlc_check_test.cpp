// veshdlc check: every problem a run would meet, against what runs do.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/file_io.hpp"
#include "format/json_reader.hpp"
#include "parts/game_folder.hpp"
#include "run/vesh_tables.hpp"
#include "support/test_support.hpp"
#include "veshdlc/cli_support.hpp"

namespace veshdlc::testing {
namespace {

namespace fs = std::filesystem;

fs::path example_folder() {
  return fs::path(VESHDLC_TEST_DATA_DIR) / ".." / ".." / "examples" / "game";
}

// The example folder without its mod files, ready for others.
void copy_example(const temp_folder& folder) {
  fs::copy(example_folder(), folder.path());
  for (const char* name : {"bakery_plus.veshdlc.json", "tart_rebalance.veshdlc.json"})
    fs::remove(folder / name);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// On every golden folder: exit status 1 exactly when the run stopped, the first error names the
// file the run's stop names, and nothing is written.
TEST(VeshdlcCheck, StopsExactlyWhereTheRunStoppedOnEveryGoldenFolder) {
  const std::vector<fs::path> folders = golden_folders();
  for (const fs::path& golden : folders) {
    SCOPED_TRACE(golden.filename().string());
    const fs::path start = golden / "start";
    const std::map<std::string, std::string> before = files_in(start);
    const cli_result r = run_cli({"--folder", start.string(), "check"});
    const int status = std::stoi(read_file(golden / "status"));
    EXPECT_EQ(r.status, status) << r.out << r.err;
    EXPECT_EQ(files_in(start), before);
    if (status == 0) {
      EXPECT_EQ(r.out.find(": error: "), std::string::npos) << r.out;
      continue;
    }
    // Where the run stopped: the catalogue and the scan stop the command itself.
    const catalogue_file catalogue = load_catalogue_file(start / "veshdlc_schema.json");
    if (catalogue.stop) continue;
    const table_file_scan scan = scan_table_files(start);
    if (scan.stop) continue;
    // The run's stop, as a run without writes meets it.
    struct first_error : run_observer {
      std::optional<problem> stop;
      void problem_met(const problem& p) override {
        if (p.level == severity::error && !stop) stop = p;
      }
    } met;
    vesh_tables run(start, catalogue.catalogue, scan, met, {run_policy::stop_at_first, false, nullptr});
    run.run();
    ASSERT_TRUE(met.stop);
    std::string first_error;
    for (const std::string& line : lines_of(r.out)) {
      if (line.find(": error: ") != std::string::npos) {
        first_error = line;
        break;
      }
    }
    const std::string& file = met.stop->file;
    const bool names_it =
        first_error.starts_with(file + ":") ||
        (!met.stop->section.empty() && first_error.find("(in " + file) != std::string::npos) ||
        first_error.find(" cannot store ") != std::string::npos;
    EXPECT_TRUE(names_it) << "the run stopped at " << file << "; check says first:\n"
                          << first_error << "\n"
                          << r.out;
  }
}

// Every file of the JSON parsing suite as a mod file: check stops exactly when the installer does.
TEST(VeshdlcCheck, AgreesWithTheRunOnEveryFileOfTheJsonSuite) {
  const fs::path suite = fs::path(VESHDLC_TEST_DATA_DIR) / "json-suite";
  std::ifstream expected(suite / "expected.tsv");
  temp_folder folder;
  copy_example(folder);
  int files = 0;
  for (std::string line; std::getline(expected, line);) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const std::string name = line.substr(0, tab);
    SCOPED_TRACE(name);
    folder.write("mod.veshdlc.json", read_file(suite / "test_parsing" / name));
    const cli_result r = run_cli({"--folder", folder.path().string(), "check", "--json"});
    temp_folder run_folder;
    fs::copy(folder.path(), run_folder.path(), fs::copy_options::recursive);
    const run_result run = run_tool(run_folder.path());
    EXPECT_EQ(r.status, run.status) << r.out << run.output;
    if (r.status == 1) {
      EXPECT_NE(r.out.find("\"file\": \"mod.veshdlc.json\""), std::string::npos) << r.out;
    }
    EXPECT_TRUE(parse_mod_json(r.out).value) << "--json gives one JSON document: " << r.out;
    ++files;
  }
  EXPECT_EQ(files, 318);
}

TEST(VeshdlcCheck, NamesEveryMistakeOfAFileWithItsLine) {
  temp_folder folder;
  copy_example(folder);
  folder.write("mistakes.veshdlc.json", R"({
    "ItemData": [
        {"id": 7, "name": "A", "category": 2, "prcie": 95, "effects": [1]},
        {"id": 8, "name": 5, "category": 2, "price": 95, "effects": [1]},
        {"id": 9, "name": "B", "category": 2, "price": 95}
    ],
    "ItemDta": [{"id": 1}],
    "ShopGoods": [
        {"shop_id": 1, "item_id": 2, "price": "cheap", "required_flags": [1, "x"]}
    ]
})");
  const std::map<std::string, std::string> before = files_in(folder.path());
  const cli_result r = run_cli({"--folder", folder.path().string(), "check"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(files_in(folder.path()), before);
  // In line order; a row with a misspelt field lacks the field it meant too.
  const std::vector<std::string> expected = {
      "mistakes.veshdlc.json:3: error: section ItemData, row 1, field prcie: the section has no field of "
      "this name; did you mean \"price\"?",
      "mistakes.veshdlc.json:3: error: section ItemData, row 1, field price: the row lacks this field of the "
      "section",
      "mistakes.veshdlc.json:4: error: section ItemData, row 2, field name: a number where the field takes a "
      "string",
      "mistakes.veshdlc.json:5: error: section ItemData, row 3, field effects: the row lacks this field of "
      "the section",
      "mistakes.veshdlc.json:7: error: section ItemDta: no table file has a section of this name; did you "
      "mean \"ItemData\"?",
      "mistakes.veshdlc.json:9: error: section ShopGoods, row 1, field price: a string where the field takes "
      "a number",
      "mistakes.veshdlc.json:9: error: section ShopGoods, row 1, field required_flags: an array holding a "
      "string where the field takes an array of integers",
  };
  EXPECT_EQ(lines_of(r.out), expected);
}

// Every kind of mistake, in two files, listed in one run: a file's names and kinds as its
// validation finds them, the values of its sound rows as their table would refuse them, a syntax
// error that ends the reading of another file; in loading order, then line order.
TEST(VeshdlcCheck, ListsEveryMistakeOfEveryFileInOneRun) {
  temp_folder folder;
  copy_example(folder);
  folder.write("a_broken.veshdlc.json", "{\n    \"ItemData\": [\n        {\"id\": 1,, \"name\": \"x\"}\n    ]\n}\n");
  folder.write("b_recipes.veshdlc.json", R"({
    "ItemData": [
        {"id": 101, "name": "Plum Cake", "category": 2, "prcie": 80, "effects": [201]},
        {"id": 102, "name": "Honey Bun", "category": 2, "price": 40},
        {"id": 103, "name": "Fig Roll", "category": 2, "price": 75.0, "effects": [202]},
        {"id": 104, "name": "Rye Loaf", "category": 70000, "price": 30, "effects": [203]},
        {"id": 105, "name": "Oat Biscuit", "category": -1, "price": 20, "effects": [204]}
    ],
    "ItemDta": [
        {"id": 106, "name": "Pear Tart", "category": 2, "price": 60, "effects": [205]}
    ]
})");
  const std::map<std::string, std::string> before = files_in(folder.path());
  const cli_result r = run_cli({"--folder", folder.path().string(), "check"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(files_in(folder.path()), before);
  const std::string b = "b_recipes.veshdlc.json:";
  const std::vector<std::string> expected = {
      "a_broken.veshdlc.json:3: error: Expecting property name enclosed in double quotes (column 18); the "
      "rest of the file was not read",
      b + "3: error: section ItemData, row 1, field prcie: the section has no field of this name; did you "
          "mean \"price\"?",
      b + "3: error: section ItemData, row 1, field price: the row lacks this field of the section",
      b + "4: error: section ItemData, row 2, field effects: the row lacks this field of the section",
      b + "5: error: section ItemData, row 3, field price: 75.0 is not written as a whole number (in "
          "t_item.tbl); \"price\" takes whole numbers from 0 to 4294967295: write 75",
      b + "6: error: section ItemData, row 4, field category: 70000 is out of range (in t_item.tbl); "
          "\"category\" takes whole numbers from 0 to 65535",
      b + "7: error: section ItemData, row 5, field category: -1 is out of range (in t_item.tbl); "
          "\"category\" takes whole numbers from 0 to 65535",
      b + "9: error: section ItemDta: no table file has a section of this name; did you mean \"ItemData\"?",
  };
  EXPECT_EQ(lines_of(r.out), expected);
  // The installer stops at the first of them, and check's --json lists each once.
  EXPECT_EQ(run_tool(folder.path()).status, 1);
  const cli_result json = run_cli({"--folder", folder.path().string(), "check", "--json"});
  const json_parse_result parsed = parse_mod_json(json.out);
  ASSERT_TRUE(parsed.value) << json.out;
  EXPECT_EQ(parsed.value->get<value_list>().size(), expected.size());
}

// A value its field cannot hold is an error where the run writes it, and a warning where it does
// not: in a row a later mod file's row replaces, or in a table the run leaves alone.
TEST(VeshdlcCheck, AValueTooLargeIsAnErrorOnlyWhereTheRunWritesIt) {
  struct value_case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> mods;
    bool drop_shop_schema;
    int status;
    std::vector<std::string> lines;
  };
  const std::string row =
      R"({"ShopGoods": [{"shop_id": 1, "item_id": 2, "price": PRICE, "required_flags": [FLAG]}]})";
  auto mod = [&](const std::string& price, const std::string& flag) {
    std::string text = row;
    text.replace(text.find("PRICE"), 5, price);
    text.replace(text.find("FLAG"), 4, flag);
    return text;
  };
  const std::vector<value_case> cases = {
      {"written",
       {{"a.veshdlc.json", mod("1", "70000")}},
       false,
       1,
       {"a.veshdlc.json:1: error: section ShopGoods, row 1, field required_flags: element 0 (70000) does not "
        "fit an "
        "unsigned 16-bit integer (in t_shop.tbl); integers from 0 to 65535"}},
      {"replaced by a later row",
       {{"a.veshdlc.json", mod("1", "70000")}, {"b.veshdlc.json", mod("2", "3")}},
       false,
       0,
       {"a.veshdlc.json:1: warning: section ShopGoods, row 1, field required_flags: element 0 (70000) does "
        "not fit "
        "an unsigned 16-bit integer (in t_shop.tbl), in a row the run does not write; integers from 0 to "
        "65535",
        "b.veshdlc.json: warning: section ShopGoods: key (1, 2) is also given by a.veshdlc.json; the row of "
        "the "
        "file loaded last replaces the others"}},
      {"in a table the run leaves alone", {{"a.veshdlc.json", mod("1", "70000")}}, true, 0, {}},
  };
  for (const value_case& c : cases) {
    SCOPED_TRACE(c.what);
    temp_folder folder;
    copy_example(folder);
    for (const auto& [name, text] : c.mods) folder.write(name, text);
    if (c.drop_shop_schema) {
      // The schema of ShopInfo goes: t_shop.tbl is left alone, and the mod row with it.
      std::string catalogue = folder.read("veshdlc_schema.json");
      const std::size_t at = catalogue.find("\"ShopInfo\"");
      ASSERT_NE(at, std::string::npos);
      catalogue.replace(at, 10, "\"NoSuchSection\"");
      folder.write("veshdlc_schema.json", catalogue);
    }
    const cli_result r = run_cli({"--folder", folder.path().string(), "check"});
    temp_folder run_folder;
    fs::copy(folder.path(), run_folder.path(), fs::copy_options::recursive);
    EXPECT_EQ(run_tool(run_folder.path()).status, c.status);
    EXPECT_EQ(r.status, c.status) << r.out;
    if (c.drop_shop_schema) {
      EXPECT_NE(r.out.find("t_shop.tbl: warning: section \"ShopInfo\": the catalogue has no schema"),
                std::string::npos)
          << r.out;
      EXPECT_NE(
          r.out.find("a.veshdlc.json:1: warning: section ShopGoods, row 1, field required_flags: element 0"),
          std::string::npos)
          << r.out;
    } else {
      EXPECT_EQ(lines_of(r.out), c.lines);
    }
  }
}

// What the README says of a value the writer refuses: mod files pass validation, so the run stops
// only at the table that cannot store it, after the tables before it are rebuilt; check names it
// beforehand and writes nothing.
TEST(VeshdlcCheck, FindsBeforehandAValueThatStopsTheRunAfterEarlierTablesAreRebuilt) {
  temp_folder folder;
  copy_example(folder);
  folder.write("item.veshdlc.json",
               R"({"ItemData": [{"id": 100, "name": "Tart", "category": 2, "price": 150, "effects": [1]}]})");
  // t_shop.tbl comes after t_item.tbl in writing order; shop_id is an unsigned 16-bit field.
  folder.write("shop.veshdlc.json",
               "{\n  \"ShopGoods\": [\n    {\"shop_id\": 70000, \"item_id\": 100, \"price\": 10, "
               "\"required_flags\": []}\n  ]\n}\n");
  const std::map<std::string, std::string> before = files_in(folder.path());

  const cli_result r = run_cli({"--folder", folder.path().string(), "check"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(files_in(folder.path()), before);
  EXPECT_TRUE(r.out.starts_with("shop.veshdlc.json:3: error: section ShopGoods, row 1, field shop_id: "))
      << r.out;

  const run_result run = run_tool(folder.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("Cannot write t_shop.tbl: "), std::string::npos) << run.output;
  EXPECT_NE(folder.read("t_item.tbl"), before.at("t_item.tbl"));
  EXPECT_EQ(folder.read("t_item.tbl.original"), before.at("t_item.tbl"));
  EXPECT_EQ(folder.read("t_shop.tbl"), before.at("t_shop.tbl"));
}

// A key two files give, holding a line break: the text line shows it quoted and escaped, on the
// warning's one line; --json gives the message as before, the key in the run's own text form.
const std::string kReplacedItem =
    "t_item.tbl: warning: the game replaced this table after its backup was taken; a run would throw the "
    "update away; run \"veshdlc refresh-backups\" first";

// The game replaced t_item.tbl (another crc) after a run took its backup: check warns, whether or
// not the run stops, and its exit status stays the run's.
TEST(VeshdlcCheck, WarnsOfAGameUpdateARunWouldThrowAway) {
  temp_folder folder;
  fs::copy(example_folder(), folder.path());
  ASSERT_EQ(run_tool(folder.path()).status, 0);
  const cli_result settled = run_cli({"--folder", folder.path().string(), "check"});
  EXPECT_EQ(settled.status, 0);
  EXPECT_EQ(settled.out.find("warning: the game replaced"), std::string::npos) << settled.out;

  std::string updated = folder.read("t_item.tbl.original");
  updated.replace(8 + 64, 4, le32(0xfeedface));  // the first section's crc
  folder.write("t_item.tbl", updated);
  const std::map<std::string, std::string> before = files_in(folder.path());
  const cli_result text = run_cli({"--folder", folder.path().string(), "check"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(lines_of(text.out), lines_of(settled.out + kReplacedItem + "\n"));

  const cli_result json = run_cli({"--folder", folder.path().string(), "check", "--json"});
  EXPECT_EQ(json.status, 0) << json.err;
  const json_parse_result parsed = parse_mod_json(json.out);
  ASSERT_TRUE(parsed.value) << json.out;
  const value_list& found = parsed.value->get<value_list>();
  ASSERT_FALSE(found.empty());
  const json_object& last = found.back().get<json_object>();
  EXPECT_EQ(*last.find("file"), field_value("t_item.tbl"));
  EXPECT_EQ(*last.find("severity"), field_value("warning"));
  EXPECT_TRUE(last.find("line")->is_null());
  EXPECT_EQ(*last.find("message"), field_value(kReplacedItem.substr(kReplacedItem.find("the game"))));

  // A run that stops: its error as before, and the warning still said.
  folder.write("z.veshdlc.json", "{\"ItemData\": [\n  {\"id\": }\n]}");
  const cli_result stops = run_cli({"--folder", folder.path().string(), "check"});
  EXPECT_EQ(stops.status, 1);
  EXPECT_NE(stops.out.find("\nz.veshdlc.json:2: error: "), std::string::npos) << stops.out;
  EXPECT_TRUE(stops.out.ends_with(kReplacedItem + "\n")) << stops.out;
  fs::remove(folder / "z.veshdlc.json");
  EXPECT_EQ(files_in(folder.path()), before);
}

TEST(VeshdlcCheck, AKeyGivenTwiceIsQuotedInTheTextLineWhenItWouldBreakIt) {
  temp_folder folder;
  copy_example(folder);
  std::string catalogue = folder.read("veshdlc_schema.json");
  const std::size_t pos = catalogue.find(R"("primary_key": "id")");
  ASSERT_NE(pos, std::string::npos);
  catalogue.replace(pos, 19, R"("primary_key": "label")");
  folder.write("veshdlc_schema.json", catalogue);
  const std::string row = R"({"ItemCategory": [{"id": 9, "label": "two\nlines"}]})";
  folder.write("a.veshdlc.json", row);
  folder.write("b.veshdlc.json", row);
  const cli_result text = run_cli({"--folder", folder.path().string(), "check"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(lines_of(text.out),
            std::vector<std::string>{
                R"(b.veshdlc.json: warning: section ItemCategory: key "two\nlines" is also given by )"
                "a.veshdlc.json; the row of the file loaded last replaces the others"});
  const cli_result json = run_cli({"--folder", folder.path().string(), "check", "--json"});
  const json_parse_result list = parse_mod_json(json.out);
  ASSERT_TRUE(list.value) << json.out;
  const field_value* message = list.value->get<value_list>().at(0).get<json_object>().find("message");
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(*message, field_value("key two\nlines is also given by a.veshdlc.json"));
}

}  // namespace
}  // namespace veshdlc::testing
