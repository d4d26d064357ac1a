// veshdlc plan --html: the page writer on plans made up here, and the command on the example folder.
// What a browser makes of the page is tests/browser/plan_page_test.py's part.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/file_io.hpp"
#include "base/utf8.hpp"
#include "plan_page.hpp"
#include "support/test_support.hpp"
#include "veshdlc/cli_support.hpp"

namespace veshdlc::testing {
namespace {

namespace fs = std::filesystem;
using cli::plan_page;

// Counts matches that do not overlap, going on behind each one found. The part must not be empty:
// the search would then find the same position again and not end.
std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Builds a row with the members plan --json gives. Empty changes become null, not an empty object,
// which is how plan marks an added row.
field_value plan_row(field_value key, std::string action, std::string mod, value_list overrides,
                     std::vector<object_member> changes) {
  return json_object({{"key", std::move(key)},
                      {"action", std::move(action)},
                      {"mod", std::move(mod)},
                      {"overrides", std::move(overrides)},
                      {"changes", changes.empty() ? field_value() : json_object(std::move(changes))}});
}

// One text needs three treatments: between tags, inside a quoted attribute, and as a string in a
// script, where HTML references are not decoded and JSON escapes have to do the work.
TEST(VeshdlcPlanPage, TextsAreEscapedForWhereTheyStand) {
  struct escape_case {
    std::string text;
    std::string as_text;
    std::string as_attribute;
    std::string as_script;
  };
  // A carriage return becomes a reference because an HTML parser turns a raw one into a newline. A
  // zero byte and each byte of broken UTF-8 become U+FFFD: \xFF gives one, \xC3 before "(" one
  // with the "(" kept, and the cut-off \xE2\x80 two. The text with the zero byte is built with its
  // length, 4, as it would otherwise end at the zero.
  const std::vector<escape_case> cases = {
      {"<script>&\"'", "&lt;script&gt;&amp;&quot;&#39;", "&lt;script&gt;&amp;&quot;&#39;",
       "\"\\u003cscript\\u003e\\u0026\\\"'\""},
      {"</script><!--", "&lt;/script&gt;&lt;!--", "&lt;/script&gt;&lt;!--",
       "\"\\u003c/script\\u003e\\u003c!--\""},
      {"a\tb\nc\rd", "a\tb\nc&#13;d", "a&#9;b&#10;c&#13;d", "\"a\\tb\\nc\\rd\""},
      {std::string("x\0y\x01", 4), "x\xEF\xBF\xBDy&#1;", "x\xEF\xBF\xBDy&#1;", "\"x\xEF\xBF\xBDy\\u0001\""},
      {"\xFF\xC3(\xE2\x80", "\xEF\xBF\xBD\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD",
       "\xEF\xBF\xBD\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD",
       "\"\xEF\xBF\xBD\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"Crème \xE2\x80\xA8\\", "Crème \xE2\x80\xA8\\", "Crème \xE2\x80\xA8\\", "\"Crème \\u2028\\\\\""},
  };
  for (const escape_case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(cli::page_text(c.text), c.as_text);
    EXPECT_EQ(cli::page_attribute(c.text), c.as_attribute);
    EXPECT_EQ(cli::page_script_string(c.text), c.as_script);
  }
}

TEST(VeshdlcPlanPage, KeysAreCompactJson) {
  EXPECT_EQ(cli::compact_json(field_value()), "null");
  EXPECT_EQ(cli::compact_json(composite_key{{2, 100}}), "[2,100]");
  EXPECT_EQ(cli::compact_json(composite_key{{"é \"x\"", 1.5}}), "[\"\\u00e9 \\\"x\\\"\",1.5]");
  EXPECT_EQ(cli::compact_json(value_list{value_list{}, json_object({{"a", value_list{1, 2}}})}),
            "[[],{\"a\":[1,2]}]");
}

// A plan whose texts are all markup: none of it appears as markup in the page.
TEST(VeshdlcPlanPage, EveryRowIsOneElementAndNoTextBecomesMarkup) {
  // Unescaped, the leading quote and bracket would end the data-mod attribute and its tag, and the
  // rest would be read as an image element.
  const std::string mod = "\"><img src=x onerror=alert(1)>.veshdlc.json";
  plan_page page;
  page.table("t_<bdo>.tbl", true, "", true);
  // The counts fit the rows that follow: the added one takes 2 to 3, and the replaced one leaves
  // the number as it is.
  page.section("<i>S</i>", 2, 3);
  page.row(
      plan_row("</script><script>alert(2)</script>", "replaced", mod, {"<u>a</u>.veshdlc.json"},
               {{"<em>f</em>", value_list{"<s>old</s>", "<script>new</script>"}}, {"n", value_list{1, 2}}}));
  page.row(plan_row(composite_key{{2, "<x>"}}, "added", "b.veshdlc.json", {}, {}));
  page.table("t_shop.tbl", false, "sections without a schema: <q>", false);
  page.end_table();
  const std::string html = page.finish();

  EXPECT_TRUE(is_valid_utf8(html));
  for (const char* markup :
       {"<img", "<bdo", "<i>", "<u>", "<em>", "<s>", "<x>", "<q>", "alert(2)</script>"}) {
    // A plain <script> cannot be on this list because the page has a script of its own. The count
    // below covers it, and alert(2)</script> stands for the key's text.
    EXPECT_EQ(html.find(markup), std::string::npos) << markup;
  }
  EXPECT_EQ(count(html, "<script"), 1u);
  EXPECT_EQ(count(html, "data-action=\""), 2u);
  // The two changed fields of the replaced row. The added row has null for its changes and shows
  // none.
  EXPECT_EQ(count(html, "class=\"changed\""), 2u);
  EXPECT_NE(html.find("data-mod=\"&quot;&gt;&lt;img src=x onerror=alert(1)&gt;.veshdlc.json\""),
            std::string::npos);
  // The key is escaped twice, first as compact JSON, [2,"<x>"], then for the attribute, where
  // quotes and brackets become references.
  EXPECT_NE(html.find("data-key=\"[2,&quot;&lt;x&gt;&quot;]\""), std::string::npos);
  EXPECT_NE(html.find("<del>&lt;s&gt;old&lt;/s&gt;</del>"), std::string::npos);
  EXPECT_NE(html.find("over &lt;u&gt;a&lt;/u&gt;.veshdlc.json"), std::string::npos);
  EXPECT_NE(
      html.find("<strong>Game update:</strong> the game replaced <span class=\"name\">t_&lt;bdo&gt;.tbl"),
      std::string::npos);
  // The conflict is the replaced row, the one that overrides another mod file; the added row
  // overrides none.
  EXPECT_NE(html.find("<li><b>1</b> of 2 tables rebuilt</li><li><b>1</b> row added</li><li><b>1</b> replaced"
                      "</li><li><b>1</b> conflict</li>"),
            std::string::npos);
  // The page must load nothing from elsewhere. The mod name's src=x is still there as harmless
  // text, which is why the search is for src with a quote. No notice was set, and two rows are too
  // few for script data.
  for (const char* absent : {"http", "://", "url(", "src=\"", "href", "id=\"out-of-date-patch\"",
                             "id=\"run-stops\"", "data-rows=\""}) {
    EXPECT_EQ(html.find(absent), std::string::npos) << absent;
  }
}

// merged_from: a changed field names its origin, a merged field the row does not change shows
// on its own line, not as a change; the patch and stop notices only when set.
TEST(VeshdlcPlanPage, ShowsMergedFieldsAndTheNoticesOnlyWhenThereAreAny) {
  plan_page page;
  page.table("t_item.tbl", true, "", false);
  page.section("ItemData", 4, 4);
  field_value row = plan_row(3, "replaced", "merged.veshdlc.json", {}, {{"price", value_list{120, 95}}});
  // plan_row has no argument for the origins, so they are added to the finished object.
  row.get<json_object>().members.push_back(
      {"merged_from", json_object({{"price", "a.veshdlc.json"}, {"name", "b.veshdlc.json"}})});
  page.row(row);
  page.end_table();
  const std::string plain = page.finish();
  // Two fields are merged but only the price is changed. The name has an origin and no change, so
  // it must not count here.
  EXPECT_EQ(count(plain, "class=\"changed\""), 1u);
  EXPECT_NE(plain.find("<ins>95</ins> <span class=\"origin\">from a.veshdlc.json</span></li>"),
            std::string::npos);
  EXPECT_NE(plain.find("<li class=\"merged\"><span class=\"field\">name</span> <span class=\"origin\">merged "
                       "from b.veshdlc.json</span></li>"),
            std::string::npos);
  EXPECT_EQ(plain.find("id=\"out-of-date-patch\""), std::string::npos);
  EXPECT_EQ(plain.find("Game update"), std::string::npos);

  // finish leaves the page usable: notices set after the first call appear in the second result,
  // with the same rows.
  page.set_out_of_date_patch({"merged.veshdlc.json", "<a.veshdlc.json> changed after the merge"});
  page.set_run_stops();
  const std::string noticed = page.finish();
  EXPECT_NE(noticed.find("id=\"out-of-date-patch\"><strong>Out-of-date patch:</strong> <span class=\"name\">"
                         "merged.veshdlc.json</span>: &lt;a.veshdlc.json&gt; changed after the merge"),
            std::string::npos);
  EXPECT_NE(noticed.find("id=\"run-stops\""), std::string::npos);
}

// Past its limit the page keeps the rows as script data, for every section, earlier ones too,
// and shows them when a section is opened.
TEST(VeshdlcPlanPage, ALargerPlanKeepsItsRowsAsScriptData) {
  // With a limit of 2 it is the third row, in section B, that goes past it. By then section A's
  // row has already been handed over, so it too must still be turned into data.
  plan_page page(2);
  page.table("t_item.tbl", true, "", false);
  page.section("A", 0, 1);
  page.row(plan_row(1, "added", "</script>.veshdlc.json", {}, {}));
  page.section("Empty", 1, 1);
  page.section("B", 0, 2);
  page.row(plan_row(1, "added", "a.veshdlc.json", {}, {}));
  page.row(plan_row(2, "replaced", "a.veshdlc.json", {"</script>.veshdlc.json"}, {{"x", value_list{1, 2}}}));
  page.end_table();
  const std::string html = page.finish();
  // Not one row is left as an element, section A's included.
  EXPECT_EQ(count(html, "data-action=\""), 0u);
  // One block for A and one for B; the section without rows gets none.
  EXPECT_EQ(count(html, "<script type=\"application/json\""), 2u);
  EXPECT_EQ(count(html, "<details class=\"section\" data-rows="), 2u);
  EXPECT_EQ(count(html, "<details class=\"section\" open>"), 1u);  // the section without rows
  EXPECT_EQ(count(html, "</script"), 3u);
  EXPECT_NE(html.find("{\"t\":\"t_item.tbl\",\"s\":\"A\",\"r\":[[\"1\",\"key 1\",\"added\",\"\\u003c/script"
                      "\\u003e.veshdlc.json\",\"\\u003c/script\\u003e.veshdlc.json\",[],[]]]}"),
            std::string::npos);
  // A row is an array, not an object, to keep a large page small: key, its label, action, mod,
  // then the overridden mods and the changed fields, each with its name, old and new value first.
  EXPECT_NE(html.find("[\"2\",\"key 2\",\"replaced\",\"a.veshdlc.json\",\"a.veshdlc.json\",[\"\\u003c/script"
                      "\\u003e.veshdlc.json\"],[[\"x\",\"1\",\"2\",\"\",1]]]"),
            std::string::npos);
}

TEST(VeshdlcPlanPage, TheCommandWritesThePageAndNothingElse) {
  temp_folder folder;
  const fs::path game = folder / "game";
  fs::copy(fs::path(VESHDLC_TEST_DATA_DIR) / ".." / ".." / "examples" / "game", game);
  const fs::path page = folder / "plan.html";
  const cli_result r = run_cli({"--folder", game.string(), "plan", "--html", page.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  const std::string html = read_file(page);
  // The example's own mod files give three rows; the test uses them unchanged.
  EXPECT_EQ(count(html, "data-action=\""), 3u);
  // No path of the machine may get into the page, or the comparison of bytes below would fail
  // between folders.
  EXPECT_EQ(html.find(folder.path().string()), std::string::npos);

  // From another folder, by another path: the same bytes.
  fs::copy(game, folder / "other");
  // The page from the first call is still there and is replaced without --force, because it lies
  // outside the game folder.
  const cli_result again =
      run_cli({"--folder", (folder / "other").string(), "plan", "--html", page.string()});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(read_file(page), html);

  // A file of the game folder only with --force; --json and --html do not go together.
  const std::string inside = (game / "plan.html").string();
  // The first write inside the game folder succeeds because nothing is there yet; the same command
  // then fails on the file it made.
  EXPECT_EQ(run_cli({"--folder", game.string(), "plan", "--html", inside}).status, 0);
  const cli_result refused = run_cli({"--folder", game.string(), "plan", "--html", inside});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("give --force to replace it"), std::string::npos) << refused.err;
  EXPECT_EQ(run_cli({"--folder", game.string(), "plan", "--html", inside, "--force"}).status, 0);
  // Options that exclude each other give status 2, apart from the 1 of a refused write, even with
  // --force absent.
  EXPECT_EQ(run_cli({"--folder", game.string(), "plan", "--html", inside, "--json"}).status, 2);
}

TEST(VeshdlcPlanPage, ARunThatWouldStopStillWritesThePageAndExitsOne) {
  temp_folder folder;
  const fs::path game = folder / "game";
  fs::copy(fs::path(VESHDLC_TEST_DATA_DIR) / ".." / ".." / "examples" / "game", game);
  // 5000000000 is above 4294967295, the largest price the field takes, so a run would stop at this
  // row.
  replace_file(game / "z.veshdlc.json",
               R"({"ItemData": [{"id": 9, "name": "x", "category": 1, "price": 5000000000,
    "effects": []}]})");
  // The same plan as JSON gives the expected messages, so the test does not repeat their wording.
  const cli_result json = run_cli({"--folder", game.string(), "plan", "--json"});
  const cli_result r =
      run_cli({"--folder", game.string(), "plan", "--html", (folder / "plan.html").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, json.err);
  // The page is written in spite of the status, and its notice tells the reader that a run would
  // not get through.
  EXPECT_NE(folder.read("plan.html").find("id=\"run-stops\""), std::string::npos);
}

}  // namespace
}  // namespace veshdlc::testing
