// veshdlc infer: what it drafts is for the installer's catalogue reader, what counts as described is
// the catalogue's to say, and it writes nothing but its output.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/platform.hpp"
#include "format/field_value.hpp"
#include "format/json_reader.hpp"
#include "format/schema_catalogue.hpp"
#include "support/test_support.hpp"
#include "veshdlc/cli_support.hpp"

namespace veshdlc::testing {
namespace {

// A table of two sections: Goods (an id and a name for each of three rows) and Tags (a count-and-
// offset array of 32-bit elements per row).
std::string goods_table() {
  const std::uint32_t rows = 8 + 2 * 80;    // Goods: 3 rows of 8 bytes
  const std::uint32_t tags = rows + 3 * 8;  // Tags: 2 rows of 8 bytes
  const std::uint32_t data = tags + 2 * 8;  // strings, then the arrays
  std::string body;
  const std::vector<std::string> names = {"apple", "pear", "plum"};
  std::string strings;
  std::vector<std::uint32_t> at;
  for (const std::string& n : names) {
    at.push_back(data + static_cast<std::uint32_t>(strings.size()));
    strings += n + std::string(1, '\0');
  }
  for (std::uint32_t i = 0; i < 3; ++i) body += le32(10 + i) + le32(at[i]);
  while ((data + strings.size()) % 4 != 0) strings += '\0';
  const std::uint32_t arrays = data + static_cast<std::uint32_t>(strings.size());
  body += le32(arrays) + le32(2) + le32(arrays + 8) + le32(1);
  body += strings + le32(7) + le32(8) + le32(9);
  return table_bytes({{"Goods", 1, rows, 8, 3}, {"Tags", 2, tags, 8, 2}}, body);
}

// The JSON of standard output or a file, as the installer reads a catalogue.
field_value parsed(const std::string& text) {
  json_parse_result r = parse_schema_json(text);
  EXPECT_TRUE(r.value.has_value()) << text;
  return r.value ? std::move(*r.value) : field_value();
}

// Every file of the folder with its bytes, to see that nothing was written.
std::vector<std::pair<std::string, std::string>> folder_files(const temp_folder& folder) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder.path())) {
    if (e.is_regular_file()) {
      files.emplace_back(e.path().lexically_relative(folder.path()).string(),
                         folder.read(e.path().lexically_relative(folder.path()).string()));
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(VeshdlcInfer, DraftsLoadAsTheCatalogueAndFindTheFields) {
  temp_folder folder;
  folder.write("t_item.tbl", goods_table());
  const auto before = folder_files(folder);
  const cli_result r = run_cli({"--folder", folder.path().string(), "infer"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(folder_files(folder), before);
  // Standard output is one JSON array; the missing catalogue and the summary are notes.
  EXPECT_NE(r.err.find("no schema catalogue here"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("2 sections drafted from 1 table"), std::string::npos) << r.err;
  const field_value drafts = parsed(r.out);
  ASSERT_NE(drafts.get_if<value_list>(), nullptr);
  ASSERT_EQ(drafts.get<value_list>().size(), 2u);

  schema_catalogue catalogue;
  ASSERT_FALSE(catalogue.load(drafts).has_value());
  const section_schema* goods = catalogue.find("Goods", 8);
  ASSERT_NE(goods, nullptr);
  EXPECT_TRUE(goods->problem.empty()) << goods->problem;
  EXPECT_EQ(goods->layout_text, "<II");
  EXPECT_EQ(goods->keys, (field_names{"u32_0", "text_4"}));
  EXPECT_EQ(goods->primary_key, (field_names{"u32_0"}));
  const section_schema* tags = catalogue.find("Tags", 8);
  ASSERT_NE(tags, nullptr);
  EXPECT_EQ(tags->keys, (field_names{"array_0"}));
  ASSERT_EQ(tags->codes.size(), 1u);
  EXPECT_EQ(tags->codes[0], field_code::array32);

  const json_object& first = drafts.get<value_list>()[0].get<json_object>();
  const field_value* inference = first.find("inference");
  ASSERT_NE(inference, nullptr);
  EXPECT_EQ(*inference->get<json_object>().find("confidence"), field_value("high"));
}

TEST(VeshdlcInfer, SectionsWithoutRowsAreNumbersOfLowConfidence) {
  // With no row to fail, every reading would fit: none is taken.
  temp_folder folder;
  folder.write("t_item.tbl", table_bytes({{"Empty", 1, 168, 7, 0}, {"Nothing", 2, 168, 0, 3}}, ""));
  const cli_result r = run_cli({"--folder", folder.path().string(), "infer"});
  ASSERT_EQ(r.status, 0) << r.err;
  const field_value drafts = parsed(r.out);
  schema_catalogue catalogue;
  ASSERT_FALSE(catalogue.load(drafts).has_value());
  EXPECT_EQ(catalogue.find("Empty", 7)->layout_text, "<IHB");
  EXPECT_EQ(catalogue.find("Empty", 7)->codes, (std::vector<field_code>(3, field_code::number)));
  EXPECT_EQ(catalogue.find("Nothing", 0)->layout_text, "<");
  const json_object& empty = drafts.get<value_list>()[0].get<json_object>();
  EXPECT_EQ(*empty.find("inference")->get<json_object>().find("confidence"), field_value("low"));
}

TEST(VeshdlcInfer, TheCatalogueSaysWhatIsDescribed) {
  temp_folder folder;
  folder.write("t_item.tbl", goods_table());
  // Goods has a schema; the empty one of Tags stands for none, as in a run.
  folder.write("veshdlc_schema.json", R"([
    {"table_header": "Goods", "schema_length": 8,
     "schema": {"schema": "<II", "sch_len": 8, "keys": ["id", "name"], "values": "nt"}},
    {"table_header": "Tags", "schema_length": 8, "schema": {}}])");
  struct infer_case {
    std::vector<std::string> arguments;
    std::vector<std::string> sections;
  };
  const std::string dir = folder.path().string();
  const std::vector<infer_case> cases = {
      // --all drafts every pair, described or not.
      {{"--folder", dir, "infer"}, {"Tags"}},
      {{"--folder", dir, "infer", "--all"}, {"Goods", "Tags"}},
      {{"--folder", dir, "--catalogue", (folder / "empty.json").string(), "infer"}, {"Goods", "Tags"}},
  };
  folder.write("empty.json", "[]");
  for (const infer_case& c : cases) {
    const cli_result r = run_cli(c.arguments);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> sections;
    const field_value records = parsed(r.out);
    for (const field_value& record : records.get<value_list>()) {
      sections.push_back(record.get<json_object>().find("table_header")->get<std::string>());
    }
    EXPECT_EQ(sections, c.sections) << c.arguments.back();
  }
}

TEST(VeshdlcInfer, ANamedTableThatCannotBeReadStopsWithNothingWritten) {
  temp_folder folder;
  folder.write("t_item.tbl", goods_table());
  folder.write("t_shop.tbl", "not a table");
  folder.write("t_cut.tbl", goods_table().substr(0, 50));
  const std::string dir = folder.path().string();
  struct stop_case {
    std::string table;
    std::string said;
  };
  for (const stop_case& c : std::vector<stop_case>{{"t_none.tbl", "t_none.tbl: error: no such table"},
                                                   {"t_shop.tbl", "t_shop.tbl: error: not a table file"},
                                                   {"t_cut.tbl", "t_cut.tbl: error: "}}) {
    const cli_result r =
        run_cli({"--folder", dir, "infer", "t_item.tbl", c.table, "-o", (folder / "out.json").string()});
    EXPECT_EQ(r.status, 1) << c.table;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
    EXPECT_FALSE(folder.exists("out.json")) << c.table;
  }
  // Found by the scan rather than named, a table that is not one is left out and the rest drafted.
  const cli_result scanned = run_cli({"--folder", dir, "infer"});
  EXPECT_EQ(scanned.status, 0) << scanned.err;
  EXPECT_EQ(parsed(scanned.out).get<value_list>().size(), 2u);
}

TEST(VeshdlcInfer, OutputGoesToTheFileAndReplacesAGameFileOnlyWithForce) {
  temp_folder folder;
  folder.write("t_item.tbl", goods_table());
  const std::string dir = folder.path().string();
  const std::string out = (folder / "veshdlc_schema.json").string();
  const cli_result first = run_cli({"--folder", dir, "infer", "-o", out});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_TRUE(first.out.empty());
  const std::string drafted = folder.read("veshdlc_schema.json");
  EXPECT_EQ(parsed(drafted).get<value_list>().size(), 2u);

  // The drafts, now the catalogue, describe every section: another run would replace them with
  // nothing, and does not without --force.
  const cli_result again = run_cli({"--folder", dir, "infer", "-o", out});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(folder.read("veshdlc_schema.json"), drafted);
  const cli_result forced = run_cli({"--folder", dir, "infer", "--all", "-o", out, "--force"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(parsed(folder.read("veshdlc_schema.json")).get<value_list>().size(), 2u);
}

// The records of a catalogue file.
value_list records_of(const std::string& text) {
  const field_value document = parsed(text);
  const value_list* records = document.get_if<value_list>();
  return records != nullptr ? *records : value_list();
}

TEST(VeshdlcInfer, OverTheCatalogueInUseTheDraftsOfTheMovedOneStay) {
  // The example's catalogue moved away, drafts take its place; drafting again over them, the drafts
  // skip every section they describe, and the file keeps them all, to the byte.
  temp_folder folder;
  std::filesystem::copy(std::filesystem::path(VESHDLC_TEST_DATA_DIR) / ".." / ".." / "examples" / "game",
                        folder.path());
  const std::string original = folder.read("veshdlc_schema.json");
  std::filesystem::rename(folder / "veshdlc_schema.json", folder / "moved.json");
  const std::string dir = folder.path().string();
  const std::string out = (folder / "veshdlc_schema.json").string();
  const cli_result first = run_cli({"--folder", dir, "infer", "-o", out});
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string drafted = folder.read("veshdlc_schema.json");
  ASSERT_EQ(records_of(drafted).size(), 4u);

  for (const std::vector<std::string>& more : {std::vector<std::string>{}, {"--all"}}) {
    std::vector<std::string> arguments = {"--folder", dir, "infer", "-o", out, "--force"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    const cli_result again = run_cli(arguments);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(folder.read("veshdlc_schema.json"), drafted) << again.err;
    EXPECT_NE(
        again.err.find("veshdlc_schema.json: note: is the catalogue in use: its 4 records kept, 0 drafts "
                       "added after them"),
        std::string::npos)
        << again.err;
  }
  // The author's own catalogue, whose names no draft has, is kept as well.
  folder.write("veshdlc_schema.json", original);
  const cli_result all = run_cli({"--folder", dir, "infer", "--all", "-o", out, "--force"});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(folder.read("veshdlc_schema.json"), original);
  EXPECT_NE(all.err.find("; 4 drafts of sections it describes left out"), std::string::npos) << all.err;
}

// A catalogue with a record for a section no table has, the author's schema of Goods and an empty
// one for Tags: infer drafts only Tags.
constexpr char kAuthorsCatalogue[] = R"([
    {"table_header": "Other", "schema_length": 4,
     "schema": {"schema": "<I", "sch_len": 4, "keys": ["id"], "values": "n"}},
    {"table_header": "Goods", "schema_length": 8,
     "schema": {"schema": "<II", "sch_len": 8, "keys": ["id", "name"], "values": "nt"}},
    {"table_header": "Tags", "schema_length": 8, "schema": {}}
]
)";

// The text with each LF as CR LF.
std::string with_crlf(const std::string& text) {
  std::string out;
  for (const char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

// ASCII text as UTF-16 with a little-endian byte-order mark.
std::string as_utf16(const std::string& text) {
  std::string out = "\xFF\xFE";
  for (const char c : text) out += std::string(1, c) + std::string(1, '\0');
  return out;
}

TEST(VeshdlcInfer, OverTheCatalogueInUseItsRecordsStayAndTheDraftsFollow) {
  std::string one_line = kAuthorsCatalogue;
  one_line.erase(std::remove(one_line.begin(), one_line.end(), '\n'), one_line.end());
  struct catalogue_case {
    std::string name;
    std::string text;
    bool own_bytes;  // the file keeps its bytes up to its last record
  };
  const std::vector<catalogue_case> cases = {
      {"as written", kAuthorsCatalogue, true},
      {"CR LF", with_crlf(kAuthorsCatalogue), true},
      {"one line, a byte-order mark", "\xEF\xBB\xBF" + one_line, true},
      {"UTF-16", as_utf16(kAuthorsCatalogue), false},
  };
  for (const catalogue_case& c : cases) {
    temp_folder folder;
    folder.write("t_item.tbl", goods_table());
    folder.write("veshdlc_schema.json", c.text);
    const cli_result r = run_cli({"--folder", folder.path().string(), "infer", "-o",
                                  (folder / "veshdlc_schema.json").string(), "--force"});
    ASSERT_EQ(r.status, 0) << c.name << r.err;
    EXPECT_NE(r.err.find("its 3 records kept, 1 draft added after them"), std::string::npos) << r.err;
    const std::string written = folder.read("veshdlc_schema.json");
    if (c.own_bytes) {
      const std::string kept = c.text.substr(0, c.text.rfind('}') + 1);
      EXPECT_EQ(written.substr(0, kept.size()), kept) << c.name;
      const bool crlf = c.text.find("\r\n") != std::string::npos;
      for (std::size_t at = written.find('\n'); at != std::string::npos; at = written.find('\n', at + 1)) {
        ASSERT_EQ(at > 0 && written[at - 1] == '\r', crlf) << c.name << " at " << at;
      }
    }
    const value_list records = records_of(written);
    ASSERT_EQ(records.size(), 4u) << c.name;
    const value_list before = records_of(c.text);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), records.begin())) << c.name;
    EXPECT_EQ(records[3].get<json_object>().find("table_header")->get<std::string>(), "Tags");

    // Loaded, the later record of Tags, the draft, is its schema; the author's Goods stays.
    schema_catalogue catalogue;
    ASSERT_FALSE(catalogue.load(parsed(written)).has_value());
    EXPECT_EQ(catalogue.find("Goods", 8)->keys, (field_names{"id", "name"}));
    EXPECT_EQ(catalogue.find("Tags", 8)->keys, (field_names{"array_0"}));
    EXPECT_TRUE(catalogue.find("Other", 4)->present);
  }
}

TEST(VeshdlcInfer, TheCatalogueInUseIsKnownByAnyPathToIt) {
  temp_folder folder;
  folder.write("t_item.tbl", goods_table());
  folder.write("veshdlc_schema.json", kAuthorsCatalogue);
  folder.write("sub/x", "");
  temp_folder elsewhere;
  elsewhere.write("catalogue.json", kAuthorsCatalogue);
  std::error_code ec;
  std::filesystem::create_directory_symlink(folder.path(), elsewhere / "linked", ec);
  const bool linked = !ec;
  const std::string dir = folder.path().string();
  struct path_case {
    std::string name;
    std::vector<std::string> arguments;
    std::string file;  // what was written, in folder or elsewhere
    std::size_t records;
  };
  // A name that differs in letter case only is the catalogue where the host ignores case, and
  // otherwise a new file that holds the draft alone.
  const std::size_t other_case = kCaseInsensitiveNames ? 4 : 1;
  std::vector<path_case> cases = {
      {"through ..",
       {"--folder", dir, "infer", "-o", (folder / "sub/../veshdlc_schema.json").string(), "--force"},
       "veshdlc_schema.json",
       4},
      {"in other letter case",
       {"--folder", dir, "infer", "-o", (folder / "VESHDLC_SCHEMA.json").string(), "--force"},
       kCaseInsensitiveNames ? "veshdlc_schema.json" : "VESHDLC_SCHEMA.json",
       other_case},
      // A catalogue outside the game folder takes no --force.
      {"--catalogue",
       {"--folder", dir, "--catalogue", (elsewhere / "catalogue.json").string(), "infer", "-o",
        (elsewhere / "catalogue.json").string()},
       "catalogue.json",
       4},
  };
  if (linked) {
    cases.push_back(
        {"through a folder link",
         {"--folder", dir, "infer", "-o", (elsewhere / "linked/veshdlc_schema.json").string(), "--force"},
         "veshdlc_schema.json",
         4});
  }
  for (const path_case& c : cases) {
    folder.write("veshdlc_schema.json", kAuthorsCatalogue);
    elsewhere.write("catalogue.json", kAuthorsCatalogue);
    const cli_result r = run_cli(c.arguments);
    ASSERT_EQ(r.status, 0) << c.name << r.err;
    const temp_folder& holder = c.file == "catalogue.json" ? elsewhere : folder;
    EXPECT_EQ(records_of(holder.read(c.file)).size(), c.records) << c.name;
  }
  if (!linked) GTEST_SKIP() << "cannot create a folder link here: " << ec.message();
}

}  // namespace
}  // namespace veshdlc::testing
