// veshdlc plan: what a run would write, against what runs wrote.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/file_io.hpp"
#include "format/json_reader.hpp"
#include "format/json_writer.hpp"
#include "format/table_format.hpp"
#include "support/test_support.hpp"
#include "veshdlc/cli_support.hpp"
#include "veshdlc/json_support.hpp"

namespace veshdlc::testing {
namespace {

namespace fs = std::filesystem;

// Each golden folder holds a start state, the expected files and the exit status of a run. Plan is
// held to the same status and to the row counts found in the expected tables, and must leave the
// start folder as it was.
TEST(VeshdlcPlan, RowsAfterAreWhatTheRunWritesOnEveryGoldenFolder) {
  const std::vector<fs::path> folders = golden_folders();
  std::size_t sections_compared = 0;
  for (const fs::path& golden : folders) {
    SCOPED_TRACE(golden.filename().string());
    const fs::path start = golden / "start";
    const std::map<std::string, std::string> before = files_in(start);
    const cli_result r = run_cli({"--folder", start.string(), "plan", "--json"});
    // stoi stops at the first character that is not a digit, so a newline at the end of the status
    // file does no harm.
    EXPECT_EQ(r.status, std::stoi(read_file(golden / "status"))) << r.err;
    EXPECT_EQ(files_in(start), before);
    if (r.out.empty()) continue;  // stopped before the plan began: the catalogue or the scan
    const field_value plan = parsed(r.out);
    for (const field_value& table : at(plan, "tables").get<value_list>()) {
      // get_if gives null for another type, so this checks that the member is a bool whatever its
      // value.
      EXPECT_NE(at(table, "replaced_by_game").get_if<bool>(), nullptr);
      // A table that is not rebuilt has no planned rows to compare.
      if (!at(table, "rebuilt").get<bool>()) continue;
      const std::string name = at(table, "table").get<std::string>();
      const directory_read written = read_directory(read_file(golden / "expected" / name));
      // Walks the written sections once, beside the planned ones. With A, B, C written and A, C
      // planned, B is skipped; with C planned before A, the search for A runs off the end and the
      // assertion below fails. So the order is checked too.
      std::size_t next = 0;
      for (const field_value& section : at(table, "sections").get<value_list>()) {
        const std::string& section_name = at(section, "section").get<std::string>();
        while (next < written.entries.size() && written.entries[next].name != section_name) ++next;
        ASSERT_LT(next, written.entries.size()) << name << " has no section " << section_name;
        EXPECT_EQ(at(section, "rows_after"), field_value(written.entries[next].num_entries))
            << name << ", " << section_name;
        // Moves past the match, so a second section of the same name is compared with the next
        // entry and not with this one again.
        ++next;
        ++sections_compared;
      }
    }
  }
  // Without this the test would also pass if every plan were empty. It asks for more than one
  // compared section per folder on average.
  EXPECT_GT(sections_compared, folders.size());
}

// Three mod files giving key 100 of ItemData, and one of them changing a game row.
TEST(VeshdlcPlan, NamesTheWinnerWhatItOverridesAndWhatChanges) {
  temp_folder folder;
  fs::copy(fs::path(VESHDLC_TEST_DATA_DIR) / ".." / ".." / "examples" / "game", folder.path());
  // The example's mod files go, so that a, b and c alone decide the outcome.
  for (const char* name : {"bakery_plus.veshdlc.json", "tart_rebalance.veshdlc.json"})
    fs::remove(folder / name);
  const std::string row100 = R"({"id": 100, "name": "Tart", "category": 2, "price": PRICE, "effects": []})";
  // Gives a mod file with the one row for key 100, in which the 5 letters of PRICE are replaced by
  // the number. Files a and b thus differ only in their price.
  auto with_price = [&](const std::string& price) {
    std::string row = row100;
    row.replace(row.find("PRICE"), 5, price);
    return "{\"ItemData\": [" + row + "]}";
  };
  folder.write("a.veshdlc.json", with_price("1"));
  folder.write("b.veshdlc.json", with_price("2"));
  folder.write("c.veshdlc.json",
               R"({"ItemData": [{"id": 100, "name": "Tart", "category": 2, "price": 3, "effects": [7]},
                  {"id": 3, "name": "Cr\u00e8me Br\u00fbl\u00e9e", "category": 2, "price": 5, "effects": [201, 202]}]})");
  const std::map<std::string, std::string> before = files_in(folder.path());
  const cli_result r = run_cli({"--folder", folder.path().string(), "plan", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(files_in(folder.path()), before);
  const field_value plan = parsed(r.out);
  const field_value& item = at(plan, "tables").get<value_list>().at(0);
  EXPECT_EQ(at(item, "table"), field_value("t_item.tbl"));
  const field_value& data = at(item, "sections").get<value_list>().at(1);
  EXPECT_EQ(at(data, "section"), field_value("ItemData"));
  EXPECT_EQ(at(data, "rows_before"), field_value(4));
  // Key 100 is added once, though three files give it, and key 3 replaces a row, so 4 rows become
  // 5.
  EXPECT_EQ(at(data, "rows_after"), field_value(5));
  const value_list& rows = at(data, "rows").get<value_list>();
  ASSERT_EQ(rows.size(), 2u);
  // Rows in the table's order: the replaced game row 3 stands before the added row 100.
  EXPECT_EQ(at(rows[0], "key"), field_value(3));
  EXPECT_EQ(at(rows[0], "action"), field_value("replaced"));
  EXPECT_EQ(at(rows[0], "mod"), field_value("c.veshdlc.json"));
  // Unchanged fields are not listed. A changed one has its old value first, then the new one.
  EXPECT_EQ(json_text(at(rows[0], "changes")), json_text(parsed(R"({"price": [120, 5]})")));
  EXPECT_EQ(at(rows[1], "key"), field_value(100));
  EXPECT_EQ(at(rows[1], "action"), field_value("added"));
  EXPECT_EQ(at(rows[1], "mod"), field_value("c.veshdlc.json"));
  // The overridden files stand in their own order, the winner not among them.
  EXPECT_EQ(json_text(at(rows[1], "overrides")),
            json_text(parsed(R"(["a.veshdlc.json", "b.veshdlc.json"])")));
  // An added row has no game row to compare with, so its changes are null.
  EXPECT_TRUE(at(rows[1], "changes").is_null());

  const cli_result text = run_cli({"--folder", folder.path().string(), "plan"});
  EXPECT_NE(text.out.find("    key 100: added by c.veshdlc.json, over a.veshdlc.json, b.veshdlc.json\n"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("      price: 120 -> 5\n"), std::string::npos) << text.out;
}

// A text of data in a key, a field's name and a value: each shown on its own line, quoted and
// escaped when it holds a control character or a double quote, as it stands otherwise. The
// catalogue makes ItemCategory's string label its key and names ItemData's price field with the
// text; the mod row gives the text as a new label, as game row 3's name and under the price's name.
TEST(VeshdlcPlan, TextOutputQuotesKeysFieldNamesAndValuesThatWouldBreakTheirLines) {
  struct text_case {
    const char* what;
    std::string text;
    std::string shown;
  };
  // A backslash is doubled only in a text that is quoted for another reason: C:\mods stays as it
  // is, but with a newline it becomes "C:\\mods\n". The bytes C2 85 are U+0085, a control
  // character outside ASCII, and are escaped as one character. The spaces after \x01 and \x1b keep
  // the next letters out of the hex escapes.
  const std::vector<text_case> cases = {
      {"plain", "Tart", "Tart"},
      {"non-ASCII", "Cr\u00e8me au caf\u00e9 \u83d3\u5b50", "Cr\u00e8me au caf\u00e9 \u83d3\u5b50"},
      {"single quote", "Baker's", "Baker's"},
      {"backslash alone", R"(C:\mods)", R"(C:\mods)"},
      {"newline", "two\nlines", R"("two\nlines")"},
      {"carriage return", "two\r\nlines", R"("two\r\nlines")"},
      {"tab", "a\tb", R"("a\tb")"},
      {"double quote", R"(the "best")", R"("the \"best\"")"},
      {"backslash with a newline", "C:\\mods\n", R"("C:\\mods\n")"},
      {"control bytes", "soh\x01 esc\x1b del\x7f", R"("soh\u0001 esc\u001b del\u007f")"},
      {"C1 control character", "next\xc2\x85line", R"("next\u0085line")"},
  };
  for (const text_case& c : cases) {
    SCOPED_TRACE(c.what);
    temp_folder folder;
    fs::copy(fs::path(VESHDLC_TEST_DATA_DIR) / ".." / ".." / "examples" / "game", folder.path());
    for (const char* name : {"bakery_plus.veshdlc.json", "tart_rebalance.veshdlc.json"})
      fs::remove(folder / name);
    // The text as a JSON string, with its quotes, ready to be put into the catalogue and the mod
    // file as a value or a member name.
    const std::string text = json_text(field_value(c.text));
    std::string catalogue = folder.read("veshdlc_schema.json");
    // Only the first place of each pattern is changed. The replacement of "price" brings its own
    // quotes, so the pattern includes them.
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {R"("primary_key": "id")", R"("primary_key": "label")"}, {R"("price")", text}}) {
      const std::size_t pos = catalogue.find(from);
      ASSERT_NE(pos, std::string::npos) << from;
      catalogue.replace(pos, from.size(), to);
    }
    folder.write("veshdlc_schema.json", catalogue);
    // The text appears three times: as the new category's label, as item 3's name and as the name
    // of the price field. Effects and category repeat the game's values, so no other change shows
    // up.
    folder.write("m.veshdlc.json", "{\"ItemCategory\": [{\"id\": 9, \"label\": " + text +
                                       "}],\n \"ItemData\": [{\"id\": 3, \"name\": " + text +
                                       ", \"category\": 2, " + text + ": 5, \"effects\": [201, 202]}]}");
    const cli_result r = run_cli({"--folder", folder.path().string(), "plan"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The label is the key now, so the added category is listed under the text and not under 9.
    // t_shop.tbl is listed as rebuilt although no row of it changes.
    std::string expected =
        "t_item.tbl: rebuilt\n"
        "  ItemCategory: 3 rows -> 4 rows\n"
        "    key <shown>: added by m.veshdlc.json\n"
        "  ItemData: 4 rows -> 4 rows\n"
        "    key 3: replaced by m.veshdlc.json\n"
        "      name: Cr\u00e8me Br\u00fbl\u00e9e -> <shown>\n"
        "      <shown>: 120 -> 5\n"
        "t_shop.tbl: rebuilt\n"
        "  ShopInfo: 2 rows -> 2 rows\n"
        "  ShopGoods: 4 rows -> 4 rows\n";
    // 7 is the length of the mark. The search goes on behind the inserted text, so that text is
    // not itself searched for the mark.
    for (std::size_t pos = expected.find("<shown>"); pos != std::string::npos;
         pos = expected.find("<shown>", pos + c.shown.size()))
      expected.replace(pos, 7, c.shown);
    EXPECT_EQ(r.out, expected);
    // --json gives the texts as they are.
    const field_value plan = parsed(run_cli({"--folder", folder.path().string(), "plan", "--json"}).out);
    const field_value& item = at(plan, "tables").get<value_list>().at(0);
    const value_list& sections = at(item, "sections").get<value_list>();
    EXPECT_EQ(at(at(sections.at(0), "rows").get<value_list>().at(0), "key"), field_value(c.text));
    const field_value& changes = at(at(sections.at(1), "rows").get<value_list>().at(0), "changes");
    EXPECT_EQ(at(changes, "name").get<value_list>().at(1), field_value(c.text));
    // The member is looked up by the raw text, which shows that neither the name nor the values
    // carry the quoting of the text output.
    EXPECT_EQ(at(changes, c.text), field_value(value_list{field_value(120), field_value(5)}));
  }
}

// The game replaced t_item.tbl (another crc) after a run took its backup: plan warns on standard
// error and tells it in --json, while what it plans, from the backup, is the same as before.
TEST(VeshdlcPlan, WarnsOfAGameUpdateARunWouldThrowAway) {
  temp_folder folder;
  fs::copy(fs::path(VESHDLC_TEST_DATA_DIR) / ".." / ".." / "examples" / "game", folder.path());
  // The run makes the backup, t_item.tbl.original, from which later plans start.
  ASSERT_EQ(run_tool(folder.path()).status, 0);
  const cli_result text_before = run_cli({"--folder", folder.path().string(), "plan"});
  const cli_result json_before = run_cli({"--folder", folder.path().string(), "plan", "--json"});
  ASSERT_EQ(text_before.status, 0) << text_before.err;
  EXPECT_EQ(text_before.err, "");

  std::string updated = folder.read("t_item.tbl.original");
  // The new table is the backup with four bytes exchanged. Its rows are the same, so the crc alone
  // has to give the update away.
  updated.replace(8 + 64, 4, le32(0xfeedface));  // the first section's crc
  folder.write("t_item.tbl", updated);
  const cli_result text = run_cli({"--folder", folder.path().string(), "plan"});
  EXPECT_EQ(text.status, 0);
  // The plan itself must not change, since it is made from the backup; the warning goes to
  // standard error only.
  EXPECT_EQ(text.out, text_before.out);
  EXPECT_EQ(text.err,
            "t_item.tbl: warning: the game replaced this table after its backup was taken; a run would throw "
            "the update away; run \"veshdlc refresh-backups\" first\n");

  const cli_result json = run_cli({"--folder", folder.path().string(), "plan", "--json"});
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.err, text.err);
  // Each result is paired with the table expected to be marked: none in the plan made before the
  // update, t_item.tbl in the one after it. The other table must stay unmarked in both.
  for (const auto& [r, replaced] : {std::pair{&json_before, ""}, std::pair{&json, "t_item.tbl"}}) {
    const field_value plan = parsed(r->out);
    const value_list& tables = at(plan, "tables").get<value_list>();
    ASSERT_EQ(tables.size(), 2u);
    for (const field_value& table : tables) {
      const std::string name = at(table, "table").get<std::string>();
      EXPECT_EQ(at(table, "replaced_by_game"), field_value(name == replaced)) << name;
    }
  }
}

TEST(VeshdlcPlan, ARunThatWouldStopExitsOneWithTheProblemAndWritesNothing) {
  temp_folder folder;
  fs::copy(fs::path(VESHDLC_TEST_DATA_DIR) / ".." / ".." / "examples" / "game", folder.path());
  // The price is too large for the field, whose limit is 4294967295. The mod file itself is
  // well-formed JSON, so the problem lies in the value and not in the reading.
  folder.write("z.veshdlc.json", R"({"ItemData": [{"id": 9, "name": "x", "category": 1, "price": 5000000000,
    "effects": []}]})");
  const std::map<std::string, std::string> before = files_in(folder.path());
  const cli_result r = run_cli({"--folder", folder.path().string(), "plan"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(": error: "), std::string::npos) << r.err;
  // The comparison covers names and contents, so neither a backup nor a half-written table may be
  // left behind.
  EXPECT_EQ(files_in(folder.path()), before);
}

}  // namespace
}  // namespace veshdlc::testing
