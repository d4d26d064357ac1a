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

#include "base/file_io.hpp"
#include "base/paths.hpp"
#include "format/game_files.hpp"
#include "format/json_reader.hpp"
#include "format/json_writer.hpp"
#include "parts/game_folder.hpp"
#include "parts/mod_files.hpp"
#include "parts/table_reader.hpp"
#include "run/vesh_tables.hpp"
#include "support/test_support.hpp"
#include "veshdlc/cli_support.hpp"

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
            "more": "\\\n"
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
  const std::string rows = le32(1) + le32(first_name_offset) + le32(404) + le32(2) + le32(0x3FC00000) +  //
                           le32(2) + le32(396) + le32(0) + le32(0) + le32(0xBE800000) +                  //
                           le16(7) + "a\xff" + "\x01" + le16(8) + std::string(1, '\0') + "\\\n" +        //
                           le32(9) +                                                                     //
                           le32(5) + le32(static_cast<std::uint32_t>(-3));
  return table_bytes(
      {{"Goods", 11, 328, 20, 2}, {"Blob", 12, 368, 5, 2}, {"Other", 13, 378, 4, 1}, {"Odd", 14, 382, 8, 1}},
      rows + data);
}

// kCatalogue with Other described too, so that a run rebuilds the table.
std::string full_catalogue() {
  std::string catalogue = kCatalogue;
  catalogue.insert(catalogue.rfind(']'),
                   R"(, {"table_header": "Other", "schema_length": 4, "schema": {"schema": "<I",
   "sch_len": 4, "keys": ["n"], "values": "n"}})");
  return catalogue;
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
          "(layout codes c and s), which a mod file cannot give; written as strings of one character per "
          "byte\n" +
          file +
          ": note: section \"Odd\" cannot be changed by mods: its field skip has a type code other than "
          "n, t, a and b, whose value a run cannot write; written as null\n");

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
    std::string message;     // how standard error begins, after the folder and a '/'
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
       "t_dlc.tbl: error: the file ends inside its section directory\n",
       "the file ends inside its section directory"},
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
  // Neither Other nor Blob is asked for: no note on them.
  EXPECT_EQ(two.err.find("Other"), std::string::npos) << two.err;
  EXPECT_EQ(two.err.find("Blob"), std::string::npos) << two.err;

  const cli_result undescribed =
      run_cli({"--folder", folder_arg(folder), "dump", "t_item.tbl", "--section", "Other"});
  ASSERT_EQ(undescribed.status, 0) << undescribed.err;
  EXPECT_EQ(undescribed.out, "{}\n");
  EXPECT_NE(undescribed.err.find("section \"Other\" (entry length 4) is left out"), std::string::npos)
      << undescribed.err;
}

TEST(VeshdlcDump, ASectionListedTwiceHasTheLaterRowsAtTheFirstPlace) {
  temp_folder folder;
  folder.write("veshdlc_schema.json", kCatalogue);
  // Header 8 + 3 entries of 80 = 248: Odd's first row, then its second listing's row; Goods is empty.
  folder.write("t_item.tbl",
               table_bytes({{"Odd", 1, 248, 8, 1}, {"Goods", 2, 264, 20, 0}, {"Odd", 3, 256, 8, 1}},
                           le32(5) + le32(1) + le32(6) + le32(2)));
  const cli_result r = run_cli({"--folder", folder_arg(folder), "dump", "t_item.tbl"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n    \"Odd\": [\n        {\n            \"id\": 6,\n            \"skip\": null,\n"
            "            \"v\": 2\n        }\n    ],\n    \"Goods\": []\n}\n");
}

TEST(VeshdlcDump, UsageErrors) {
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"dump"},
                                             {"dump", "t_item.tbl", "--section"},
                                             {"dump", "t_item.tbl", "t_shop.tbl"},
                                             {"dump", "-o"}}) {
    const cli_result r = run_cli(arguments);
    EXPECT_EQ(r.status, 2) << arguments.size() << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST(VeshdlcDump, ASectionNamedAsOneModsCannotChangeStopsARunAsAModFile) {
  struct unchangeable_case {
    std::string section;
    std::string note;                 // after "cannot be changed by mods: "
    std::string catalogue_from = "";  // a change to the catalogue: this text ...
    std::string catalogue_to = "";    // ... becomes this
  };
  const std::vector<unchangeable_case> cases = {
      {"Blob", "its fields raw, more hold raw bytes"},
      {"Odd", "its field skip has a type code other than n, t, a and b"},
      {"Goods", "its schema cannot take mod rows: \"unique_values\" is not an array of strings",
       R"("unique_values": ["name"])", R"("unique_values": "name")"},
  };
  for (const unchangeable_case& c : cases) {
    temp_folder folder;
    make_folder(folder);
    std::string catalogue = full_catalogue();
    if (!c.catalogue_from.empty()) {
      catalogue.replace(catalogue.find(c.catalogue_from), c.catalogue_from.size(), c.catalogue_to);
    }
    folder.write("veshdlc_schema.json", catalogue);
    const run_result unmodded = run_tool(folder.path());
    ASSERT_EQ(unmodded.status, 0) << unmodded.output;

    const cli_result r = run_cli({"--folder", folder_arg(folder), "dump", "t_item.tbl", "--section",
                                  c.section, "-o", (folder / "back.veshdlc.json").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("note: section \"" + c.section + "\" cannot be changed by mods: " + c.note),
              std::string::npos)
        << r.err;
    // The run that would install it stops, and leaves the table as it was.
    const std::string table = folder.read("t_item.tbl");
    EXPECT_EQ(run_tool(folder.path()).status, 1) << c.section;
    EXPECT_EQ(folder.read("t_item.tbl"), table) << c.section;
  }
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

// ---- the contract: a dumped section, as a mod file, changes nothing --------------------------

void copy_folder(const fs::path& from, const fs::path& to) {
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  // The repository's copies may be read-only.
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(to)) {
    fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
  }
}

// Every field of every row of a rebuilt table, as "section/row/field" to the value's JSON text.
std::map<std::string, std::string> table_fields(const fs::path& file, const schema_catalogue& catalogue) {
  std::map<std::string, std::string> fields;
  const std::string bytes = read_file(file);
  const table_read read = read_table_bytes("table", bytes, catalogue, mod_row_map());
  EXPECT_FALSE(read.stop) << utf8_from_path(file);
  const table_data table = decode_table(read.table);
  for (const table_section& section : table.sections) {
    for (std::size_t r = 0; r < section.own_rows.size(); ++r) {
      const row& each = section.own_rows[r];
      for (std::size_t f = 0; f < each.values.size(); ++f) {
        fields[section.name + "/" + std::to_string(r) + "/" + (*each.names)[f]] = json_text(each.values[f]);
      }
    }
  }
  return fields;
}

// A value of the same kind that a mod row can give instead, or nothing for a kind this test does not
// change (arrays, NaN).
std::optional<field_value> changed(const field_value& v) {
  if (const auto* i = v.get_if<std::int64_t>()) return field_value(*i ^ 1);  // fits any integer code
  if (const auto* u = v.get_if<std::uint64_t>()) return field_value(*u ^ 1);
  if (const bool* b = v.get_if<bool>()) return field_value(!*b);
  if (const double* d = v.get_if<double>()) {
    if (std::isnan(*d)) return std::nullopt;
    return field_value(*d == 0 ? 1.0 : -*d);  // exact in every float code
  }
  if (const auto* text = v.get_if<std::string>()) return field_value(*text + "x");
  return std::nullopt;
}

// The key of a dumped row, or nothing when it has a NaN.
std::optional<field_value> key_of(const json_object& row_object, const section_schema& schema) {
  value_list parts;
  for (const std::string& name : schema.primary_key) {
    const field_value* v = row_object.find(name);
    if (v == nullptr) return std::nullopt;
    if (const double* d = v->get_if<double>(); d != nullptr && std::isnan(*d)) return std::nullopt;
    parts.push_back(*v);
  }
  if (!schema.composite_primary_key && parts.size() == 1) return parts.front();
  return field_value(composite_key{std::move(parts)});
}

bool has_byte_strings(const raw_table& table, const raw_section& section) {
  std::vector<row> rows;
  decode_section(table, section, rows);
  return std::any_of(rows.begin(), rows.end(), [](const row& r) {
    return std::any_of(r.values.begin(), r.values.end(), [](const field_value& v) { return v.is_bytes(); });
  });
}

// The names of the files that differ between two folders' contents, or are in one only.
std::string differing(const std::map<std::string, std::string>& a,
                      const std::map<std::string, std::string>& b) {
  std::set<std::string> names;
  for (const auto& [name, bytes] : a) names.insert(name);
  for (const auto& [name, bytes] : b) names.insert(name);
  std::string list;
  for (const std::string& name : names) {
    const auto x = a.find(name);
    const auto y = b.find(name);
    if (x == a.end() || y == b.end() || x->second != y->second) list += name + " ";
  }
  return list;
}

// The game tables other than `table` (and their backups) that have a section named `section`.
std::vector<std::string> sharing(const table_file_scan& scan, const std::string& section,
                                 const std::string& table) {
  std::vector<std::string> names;
  for (const std::string& other : game_table_names()) {
    if (other == table) continue;
    const std::string backup = backup_name_of(other);
    for (const scanned_table& scanned : scan.tables) {
      const std::string name = utf8_from_path(scanned.path);
      if (name != other && name != backup) continue;
      for (const directory_entry& entry : scanned.entries) {
        if (entry.name == section) {
          names.push_back(other);
          names.push_back(backup);
        }
      }
    }
  }
  return names;
}

// A dumped row with one value changed: a field that is neither part of the key nor unique, of a
// kind changed() changes.
struct one_change {
  std::size_t index = 0;  // the row's place in its section
  std::string field;
  field_value value;  // its new value
  json_object row;    // the row with it
};

std::optional<one_change> pick_change(const value_list& rows, const section_schema& schema) {
  auto among = [](const field_names& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  for (std::size_t r = 0; r < rows.size(); ++r) {
    json_object row_object = rows[r].get<json_object>();
    for (object_member& field : row_object.members) {
      if (among(schema.primary_key, field.name) || among(schema.unique_values, field.name)) continue;
      if (std::optional<field_value> other = changed(field.value)) {
        field.value = *other;
        return one_change{r, field.name, std::move(*other), std::move(row_object)};
      }
    }
  }
  return std::nullopt;
}

// The places whose values differ, for failure messages.
std::string differences(const std::map<std::string, std::string>& expected,
                        const std::map<std::string, std::string>& got) {
  std::string text;
  for (const auto& [place, value] : got) {
    const auto e = expected.find(place);
    if (e == expected.end()) {
      text += place + ": not expected, " + value + "\n";
    } else if (e->second != value) {
      text += place + ": " + e->second + " became " + value + "\n";
    }
  }
  return text;
}

struct contract_counts {
  std::size_t tables = 0;
  std::size_t sections = 0;  // dumped sections installed back
  std::size_t changes = 0;   // one value changed through a mod row
};

// Checks the contract for every game table of the folder `start`.
void check_contract(const fs::path& start, const std::string& label, contract_counts& counts) {
  SCOPED_TRACE(label);
  temp_folder base(folder_place::memory);
  copy_folder(start, base.path());
  for (const std::string& mod : list_mod_files(base.path())) fs::remove(base / mod);
  const catalogue_file catalogue = load_catalogue_file(base / kSchemaFileName);
  const table_file_scan scan = scan_table_files(base.path());

  temp_folder plain(folder_place::memory);
  copy_folder(base.path(), plain.path());
  const run_result unmodded = run_tool(plain.path());
  const std::map<std::string, std::string> unmodded_files = files_in(plain.path());

  constexpr std::string_view kModName = "dump.veshdlc.json";
  // Runs the installer on a copy of base with `mod` as its one mod file.
  auto run_with = [&base, kModName](const field_value& mod, const temp_folder& copy) {
    copy_folder(base.path(), copy.path());
    copy.write(kModName, json_text(mod));
    return run_tool(copy.path());
  };

  for (const std::string& table : game_table_names()) {
    const std::string backup = backup_name_of(table);
    const std::string file = base.exists(backup) ? backup : table;
    if (!base.exists(file)) continue;
    SCOPED_TRACE(table);
    ++counts.tables;
    const cli_result dump = run_cli({"--folder", base.path().string(), "dump", table});

    // Exit status 1 exactly when reading the table stops a run, with the run's problem.
    const run_result reading = run_steps(base.path(), [&file](vesh_tables& tables) {
      std::string bytes;
      tables.read_table(file, bytes);
    });
    if (dump.err.find("not a table file") != std::string::npos) {
      // A run passes it by, and nothing is rebuilt from it.
      EXPECT_EQ(dump.status, 1);
      continue;
    }
    ASSERT_EQ(dump.status, reading.status) << dump.err << reading.output;
    if (dump.status != 0) {
      EXPECT_EQ(dump.out, "");
      std::string detail = dump.err.substr(0, dump.err.find('\n'));
      detail = detail.substr(detail.rfind(": ") + 2);
      EXPECT_NE(reading.output.find(detail), std::string::npos) << dump.err << reading.output;
      continue;
    }

    json_parse_result parsed = parse_mod_json(dump.out);
    ASSERT_TRUE(parsed.value) << dump.out;
    ASSERT_EQ(json_text(*parsed.value) + "\n", dump.out);
    const std::string bytes = read_file(base / file);
    const table_read read = read_table_bytes(file, bytes, catalogue.catalogue, mod_row_map());
    for (const object_member& section : parsed.value->get<json_object>().members) {
      SCOPED_TRACE(section.name);
      const auto raw = std::find_if(read.table.sections.begin(), read.table.sections.end(),
                                    [&section](const raw_section& s) { return s.name == section.name; });
      ASSERT_NE(raw, read.table.sections.end());
      const section_schema& schema = *raw->schema;
      const value_list& rows = section.value.get<value_list>();
      EXPECT_EQ(rows.size(), raw->count);  // every row of the section, none twice
      if (rows.empty()) continue;
      // Raw bytes, fields of a type code that takes no value, and keys a merge cannot use keep mod
      // rows out; the dump names such sections.
      const bool unchangeable = has_byte_strings(read.table, *raw) ||
                                std::count(schema.codes.begin(), schema.codes.end(), field_code::other) > 0 ||
                                !schema.key_problem.empty();
      EXPECT_EQ(
          dump.err.find("section \"" + section.name + "\" cannot be changed by mods") != std::string::npos,
          unchangeable)
          << dump.err;
      if (unchangeable || !schema.has_primary_key) continue;
      std::unordered_set<field_value, field_value_hash> keys;
      bool distinct = true;
      for (const field_value& r : rows) {
        const std::optional<field_value> key = key_of(r.get<json_object>(), schema);
        distinct = distinct && key && keys.insert(*key).second;
      }
      if (!distinct) continue;

      // The whole section back as a mod file: accepted, and the tables come out as without it.
      ++counts.sections;
      temp_folder whole(folder_place::memory);
      const run_result same = run_with(json_object({{section.name, rows}}), whole);
      EXPECT_EQ(same.status, unmodded.status) << same.output;
      EXPECT_EQ(same.output.find("Validation"), std::string::npos) << same.output;
      // Other tables with a section of that name get the rows too: they are left out.
      std::map<std::string, std::string> files = files_in(whole.path(), kModName);
      std::map<std::string, std::string> expected_files = unmodded_files;
      for (const std::string& other : sharing(scan, section.name, table)) {
        files.erase(other);
        expected_files.erase(other);
      }
      EXPECT_EQ(differing(files, expected_files), "");
      // A table with a section the catalogue does not describe is not rebuilt at all.
      if (unmodded.status != 0 || !read.missing_schemas.empty()) continue;

      // One value of one row changed: that value alone differs from the rebuild without mods.
      const std::optional<one_change> change = pick_change(rows, schema);
      if (!change) continue;
      ++counts.changes;
      temp_folder one(folder_place::memory);
      const run_result run = run_with(json_object({{section.name, value_list{change->row}}}), one);
      ASSERT_EQ(run.status, 0) << run.output;
      std::map<std::string, std::string> expected = table_fields(plain / table, catalogue.catalogue);
      const std::string where = section.name + "/" + std::to_string(change->index) + "/" + change->field;
      ASSERT_EQ(expected.count(where), 1U) << where;
      expected[where] = json_text(change->value);
      const std::map<std::string, std::string> got = table_fields(one / table, catalogue.catalogue);
      EXPECT_TRUE(got == expected) << where << "\n" << differences(expected, got);
    }
  }
}

TEST(VeshdlcDumpContract, EveryGoldenTableComesBackUnchangedAsAModFile) {
  contract_counts counts;
  const std::vector<fs::path> folders = golden_folders();
  ASSERT_FALSE(folders.empty());
  for (const fs::path& golden : folders) check_contract(golden / "start", golden.filename().string(), counts);

  // The fixture, with Other described so that a run rebuilds the table.
  temp_folder fixture;
  make_folder(fixture);
  fixture.write("veshdlc_schema.json", full_catalogue());
  check_contract(fixture.path(), "fixture", counts);
  // The folders hold enough for the contract to say something.
  EXPECT_GT(counts.tables, 40U);
  EXPECT_GT(counts.sections, 40U);
  EXPECT_GT(counts.changes, 20U);
}

}  // namespace
}  // namespace veshdlc::testing
