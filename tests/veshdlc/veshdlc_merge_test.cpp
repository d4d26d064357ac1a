// veshdlc merge: the merged patch it writes, what a run makes of it, and what check and plan say of
// a patch once the mod files change.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/file_io.hpp"
#include "format/json_reader.hpp"
#include "format/json_writer.hpp"
#include "support/test_support.hpp"
#include "veshdlc/cli_support.hpp"
#include "veshdlc/json_support.hpp"

namespace veshdlc::testing {
namespace {

namespace fs = std::filesystem;

// In byte order "~" (0x7E) comes after the ASCII letters, so this name sorts behind the example's
// own mod files. A mod file whose name starts with a higher byte needs a different patch name,
// which the ñandú test below covers.
constexpr std::string_view kPatch = "~merged_patch.veshdlc.json";

// tart_rebalance of the example, which here also renames item 3 and sets its price, where
// bakery_plus changes its price and effects.
constexpr std::string_view kTartRebalance = R"({
    "ItemData": [
        {"id": 3, "name": "Crème Brûlée Royale", "category": 2, "price": 80, "effects": [201, 202]},
        {"id": 100, "name": "Starfruit Tart", "category": 2, "price": 180, "effects": [205, 206]}
    ],
    "ShopGoods": [
        {"shop_id": 2, "item_id": 100, "price": 160, "required_flags": []}
    ]
}
)";

// The example folder with kTartRebalance.
void example_folder(const temp_folder& folder) {
  // Called without options, fs::copy takes the files directly in the directory and accepts a
  // target folder that already exists, but fails on a file already there. Anything a test changes
  // must therefore be written after this call.
  fs::copy(fs::path(VESHDLC_TEST_DATA_DIR) / ".." / ".." / "examples" / "game", folder.path());
  folder.write("tart_rebalance.veshdlc.json", kTartRebalance);
}

// The vector is taken by value, so putting the folder option in front of the command changes a
// copy and a caller can pass a plain braced list.
cli_result veshdlc(const temp_folder& folder, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"--folder", folder.path().string()});
  return run_cli(arguments);
}

// The row of ItemData with the id in a dump of the table as a run left it.
std::string item_after_run(const temp_folder& folder, int id) {
  // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and so does not
  // compile in a function that returns a string.
  const cli_result dump = veshdlc(folder, {"dump", "t_item.tbl", "--live", "--section", "ItemData"});
  EXPECT_EQ(dump.status, 0) << dump.err;
  const field_value rows = parsed(dump.out);
  for (const field_value& row : at(rows, "ItemData").get<value_list>()) {
    if (at(row, "id") == field_value(id)) return json_text(row);
  }
  // No row has the id. The empty text differs from the JSON of any row, so the caller's comparison
  // fails and shows it.
  return "";
}

// For item 3 the game has price 120 and effects [201, 202]. Only tart_rebalance changes the name
// and only bakery_plus the effects, so both changes survive; both change the price, to 80 and 95,
// and the later file's 80 is kept. The effects tart_rebalance repeats from the game do not count
// as a change, or 203 would be lost.
TEST(VeshdlcMerge, KeepsEachModFilesChangesAndARunInstallsThem) {
  temp_folder folder;
  example_folder(folder);
  const cli_result r = veshdlc(folder, {"merge"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The whole output is pinned. The three rows are items 3 and 100 and the ShopGoods row; the one
  // conflict is the price, as no other field is changed to two different values.
  EXPECT_EQ(r.out,
            "t_item.tbl ItemData 3 price: bakery_plus.veshdlc.json 95, tart_rebalance.veshdlc.json 80: "
            "tart_rebalance.veshdlc.json kept\n"
            "wrote ~merged_patch.veshdlc.json: 3 rows, 1 conflict, 0 left out\n");
  EXPECT_EQ(r.err, "");
  // The patch holds each merged row complete; the key the game lacks is the last mod file's row.
  const field_value patch = parsed(folder.read(kPatch));
  EXPECT_EQ(json_text(patch), json_text(parsed(R"({
      "ItemData": [
        {"id": 3, "name": "Cr\u00e8me Br\u00fbl\u00e9e Royale", "category": 2, "price": 80, "effects": [201, 202, 203]},
        {"id": 100, "name": "Starfruit Tart", "category": 2, "price": 180, "effects": [205, 206]}],
      "ShopGoods": [{"shop_id": 2, "item_id": 100, "price": 160, "required_flags": []}]})")));

  // The patch passes check, which warns only of the rows it repeats.
  const cli_result check = veshdlc(folder, {"check"});
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_EQ(check.out.find("out of date"), std::string::npos) << check.out;
  // Repeating rows is what a patch is for, so this stays a warning and the status above remains 0.
  EXPECT_NE(check.out.find("~merged_patch.veshdlc.json: warning: section ItemData: key 3 is also given by"),
            std::string::npos)
      << check.out;

  // A second merge with nothing changed changes no file.
  const std::map<std::string, std::string> before = files_in(folder.path());
  // The time is kept besides the contents: writing the same bytes again would leave files_in equal
  // but move the time.
  const fs::file_time_type written = fs::last_write_time(folder / kPatch);
  const cli_result again = veshdlc(folder, {"merge"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("~merged_patch.veshdlc.json is up to date: 3 rows, 1 conflict, 0 left out\n"),
            std::string::npos)
      << again.out;
  EXPECT_EQ(files_in(folder.path()), before);
  EXPECT_EQ(fs::last_write_time(folder / kPatch), written);

  // A run installs the merged row; deleting the patch and running again undoes it.
  ASSERT_EQ(run_tool(folder.path()).status, 0);
  // Effects with 203 together with the price 80 stand in neither mod file, so this row can have
  // come only from the patch.
  EXPECT_EQ(item_after_run(folder, 3), json_text(parsed(R"(
      {"id": 3, "name": "Cr\u00e8me Br\u00fbl\u00e9e Royale", "category": 2, "price": 80, "effects": [201, 202, 203]})")));
  fs::remove(folder / kPatch);
  ASSERT_EQ(run_tool(folder.path()).status, 0);
  // Without the patch the last mod file's complete row wins, so bakery_plus's 203 is gone again.
  // It also shows that the second run does not build on the table the first one left.
  EXPECT_EQ(item_after_run(folder, 3), json_text(parsed(R"(
      {"id": 3, "name": "Cr\u00e8me Br\u00fbl\u00e9e Royale", "category": 2, "price": 80, "effects": [201, 202]})")));
}

// The added mod file starts with byte 0xC3, above "~", so a patch under the usual name would sort
// before it. The patch takes that file's stem instead: after the stem "~" (0x7E) stands against
// "." (0x2E), which puts the patch behind the file.
TEST(VeshdlcMerge, NamesThePatchAfterTheLastModFileAndNeverReadsAPatch) {
  temp_folder folder;
  example_folder(folder);
  // An older patch, whose rows the merge must not take in.
  folder.write(kPatch, R"({"ItemData": [{"id": 3, "name": "x", "category": 9, "price": 1, "effects": []}]})");
  // The literal is split because a hex escape takes in every hex digit that follows: written in
  // one piece, the "a" of "and" would become part of \xB1.
  folder.write(
      "\xC3\xB1"
      "and\xC3\xBA.veshdlc.json",
      R"({"ItemData": [{"id": 3, "name": "Crème Brûlée", "category": 3, "price": 120, "effects": [201, 202]}]})");
  const cli_result r = veshdlc(folder, {"merge", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string name =
      "\xC3\xB1"
      "and\xC3\xBA~merged_patch.veshdlc.json";
  // The merge removes the patch of the old name, so that the folder does not end up with two
  // patches.
  EXPECT_FALSE(folder.exists(kPatch));
  ASSERT_TRUE(folder.exists(name));
  const field_value report = parsed(r.out);
  // The older patch's price 1 is not among the values. The new mod file is not either, since its
  // price 120 is the game's own and so no change.
  EXPECT_EQ(json_text(report), json_text(parsed(R"({
      "patch": ")" + name + R"(",
      "rows": 3,
      "conflicts": [{"table": "t_item.tbl", "section": "ItemData", "key": 3, "field": "price",
                     "values": [{"mod": "bakery_plus.veshdlc.json", "value": 95},
                                {"mod": "tart_rebalance.veshdlc.json", "value": 80}],
                     "kept": "tart_rebalance.veshdlc.json"}],
      "left_out": []})")));
  const field_value written = parsed(folder.read(name));
  const field_value& item3 = at(written, "ItemData").get<value_list>().at(0);
  // Category 3 comes from the new mod file alone, the game having 2. A 9 here would mean that the
  // older patch had been read.
  EXPECT_EQ(at(item3, "category"), field_value(3));
  EXPECT_EQ(at(item3, "price"), field_value(80));
  EXPECT_EQ(veshdlc(folder, {"check"}).status, 0);
}

// Fields are merged one by one, so a value that a run would drop with its whole row can come back
// through the merge. Such a row is left out and reported, and the patch is still written.
TEST(VeshdlcMerge, LeavesOutARowWhoseMergeARunWouldRefuse) {
  temp_folder folder;
  example_folder(folder);
  // bakery_plus's price for item 3 does not fit, but tart_rebalance's row replaces it in a run.
  std::string bakery = folder.read("bakery_plus.veshdlc.json");
  // 11 is the length of "price": 95 with its quotes, colon and space. The new number is far above
  // 4294967295, the largest the field takes.
  bakery.replace(bakery.find("\"price\": 95"), 11, "\"price\": 300000000000");
  folder.write("bakery_plus.veshdlc.json", bakery);
  // This row's price is the game's 120, so bakery_plus alone changes the price. There is no
  // conflict, and the merged row would carry the 300000000000.
  folder.write(
      "tart_rebalance.veshdlc.json",
      R"({"ItemData": [{"id": 3, "name": "Royale", "category": 2, "price": 120, "effects": [201, 202]}]})");
  const cli_result r = veshdlc(folder, {"merge"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "t_item.tbl ItemData 3: left out: price from bakery_plus.veshdlc.json: 300000000000 is out of "
            "range; \"price\" takes whole numbers from 0 to 4294967295\n"
            "wrote ~merged_patch.veshdlc.json: 0 rows, 0 conflicts, 1 left out\n");
  // With no row left the patch is an empty object, still a file that check accepts.
  EXPECT_EQ(json_text(parsed(folder.read(kPatch))), "{}");
  EXPECT_EQ(veshdlc(folder, {"check"}).status, 0);
  // Merging again over the patch just written reports the left-out row once more, here with a kind
  // that a program can test instead of the sentence.
  const field_value report = parsed(veshdlc(folder, {"merge", "--json"}).out);
  const field_value& left = at(report, "left_out").get<value_list>().at(0);
  EXPECT_EQ(at(left, "key"), field_value(3));
  EXPECT_EQ(at(left, "kind"), field_value("refused_value"));
}

TEST(VeshdlcMerge, AModFileThatWouldStopARunStopsItAndChangesNoFile) {
  temp_folder folder;
  example_folder(folder);
  // A good patch is made first, so that the comparison at the end also shows that the failed merge
  // neither removes nor rewrites it.
  ASSERT_EQ(veshdlc(folder, {"merge"}).status, 0);
  folder.write("tart_rebalance.veshdlc.json", "{\"ItemData\": [\n");
  const std::map<std::string, std::string> before = files_in(folder.path());
  const cli_result r = veshdlc(folder, {"merge"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // rfind with position 0 tests for a prefix: the result is 0 only if the text starts with it.
  EXPECT_EQ(r.err.rfind("tart_rebalance.veshdlc.json:2: error: ", 0), 0u) << r.err;
  // Everything in the way, as check lists it.
  EXPECT_EQ(r.err, veshdlc(folder, {"check"}).out);
  EXPECT_EQ(files_in(folder.path()), before);
}

TEST(VeshdlcMerge, CheckAndPlanWarnOfAPatchOutOfDate) {
  struct change {
    const char* what;
    std::function<void(const temp_folder&)> make;
  };
  // The same line is looked for in check's standard output and in plan's standard error.
  const std::string warning =
      "~merged_patch.veshdlc.json: warning: out of date; run \"veshdlc merge\" again\n";
  // Four ways for a patch to go stale: a source with other contents, one more source, one fewer,
  // and a patch that is no longer what the merge wrote.
  const std::vector<change> changes = {
      {"a mod file changed",
       [](const temp_folder& f) {
         std::string text = f.read("bakery_plus.veshdlc.json");
         // Both lists are 15 characters long, so the file keeps its size and only its contents
         // tell the change.
         text.replace(text.find("[201, 202, 203]"), 15, "[201, 202, 204]");
         f.write("bakery_plus.veshdlc.json", text);
       }},
      {"a mod file added",
       [](const temp_folder& f) {
         // The new file sorts between the two existing mod files, which stay as they were. The
         // patch is stale only because the set of sources grew.
         f.write(
             "extra.veshdlc.json",
             R"({"ItemData": [{"id": 3, "name": "Crème Brûlée", "category": 4, "price": 120, "effects": [201, 202]}]})");
       }},
      {"a mod file removed", [](const temp_folder& f) { fs::remove(f / "tart_rebalance.veshdlc.json"); }},
      {"the patch edited", [](const temp_folder& f) { f.write(std::string(kPatch), "{}"); }},
  };
  // Each change gets a fresh folder with a fresh merge, so one case cannot hide behind the
  // staleness of the one before.
  for (const change& c : changes) {
    SCOPED_TRACE(c.what);
    temp_folder folder;
    example_folder(folder);
    ASSERT_EQ(veshdlc(folder, {"merge"}).status, 0);
    c.make(folder);
    const cli_result check = veshdlc(folder, {"check"});
    EXPECT_EQ(check.status, 0);
    EXPECT_NE(check.out.find(warning), std::string::npos) << check.out;
    const cli_result plan = veshdlc(folder, {"plan"});
    EXPECT_EQ(plan.status, 0);
    EXPECT_NE(plan.err.find(warning), std::string::npos) << plan.err;
    EXPECT_EQ(plan.out.find(" from "), std::string::npos) << plan.out;  // no origins for a stale patch
    // The page says so at its top.
    const fs::path page = folder.path().parent_path() / (folder.path().filename().string() + ".html");
    // The page goes beside the temporary folder, under its name with .html added, so it adds no
    // file to the game folder being planned.
    ASSERT_EQ(veshdlc(folder, {"plan", "--html", page.string()}).status, 0);
    const std::string html = read_file(page);
    // The page lies outside the temporary folder, so it is removed here.
    fs::remove(page);
    EXPECT_NE(html.find("~merged_patch.veshdlc.json</span>: out of date"), std::string::npos);
    // Merging again, as the warning says, clears it for both commands, whichever of the changes
    // was made.
    ASSERT_EQ(veshdlc(folder, {"merge"}).status, 0);
    EXPECT_EQ(veshdlc(folder, {"check"}).out.find("out of date"), std::string::npos);
    EXPECT_EQ(veshdlc(folder, {"plan"}).err, "");
  }
}

TEST(VeshdlcMerge, PlanTellsWhereEachFieldOfAPatchRowComesFrom) {
  temp_folder folder;
  example_folder(folder);
  ASSERT_EQ(veshdlc(folder, {"merge"}).status, 0);
  const cli_result text = veshdlc(folder, {"plan"});
  ASSERT_EQ(text.status, 0) << text.err;
  // One search over joined lines also fixes their order: first the origin of each merged field,
  // then the changes against the game's row.
  EXPECT_NE(text.out.find("    key 3: replaced by ~merged_patch.veshdlc.json, over bakery_plus.veshdlc.json, "
                          "tart_rebalance.veshdlc.json\n"
                          "      name from tart_rebalance.veshdlc.json\n"
                          "      price from tart_rebalance.veshdlc.json\n"
                          "      effects from bakery_plus.veshdlc.json\n"
                          "      name: Crème Brûlée -> Crème Brûlée Royale\n"),
            std::string::npos)
      << text.out;
  const cli_result json = veshdlc(folder, {"plan", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  const field_value plan = parsed(json.out);
  const field_value& item = at(plan, "tables").get<value_list>().at(0);
  // ItemCategory is the table's first section, so index 1 is ItemData.
  const value_list& rows = at(at(item, "sections").get<value_list>().at(1), "rows").get<value_list>();
  ASSERT_EQ(rows.size(), 2u);
  // The category is missing from the origins because no mod file changes it from the game's value.
  EXPECT_EQ(json_text(at(rows[0], "merged_from")), json_text(parsed(R"(
      {"name": "tart_rebalance.veshdlc.json", "price": "tart_rebalance.veshdlc.json",
       "effects": "bakery_plus.veshdlc.json"})")));
}

}  // namespace
}  // namespace veshdlc::testing
