// veshdlc schema: the schema passes a mod file exactly when a run of the installer with it
// completes, over a table of mod files in a small game folder; what JSON Schema cannot say is
// marked in the table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "format/layout.hpp"
#include "support/test_support.hpp"
#include "veshdlc/cli_support.hpp"

namespace veshdlc::testing {
namespace {

// Ints: every integer code; Mixed: strings, floats, '?' and both array kinds, with a 1-byte count
// for "narrow"; Loose: a field of an unknown type code ("x") and one without a code, which a run
// writes as their layout codes ('?' and 'h') take them; Broken: a schema that cannot be used;
// Misfit: fields that do not fill their layout; Twice: one field named twice, whose value fills
// both places; Bytes: a number field whose layout code takes byte strings only. other.tbl is no table a run
// rebuilds: Far is checked by kind only, and Unknown has no schema.
const std::string kCatalogue = R"([
  {"table_header": "Ints", "schema_length": 34, "schema": {"schema": "<IbBhHiIqQ", "sch_len": 34,
   "keys": ["id", "i8", "u8", "i16", "u16", "i32", "u32", "i64", "u64"], "values": "nnnnnnnnn",
   "primary_key": "id"}},
  {"table_header": "Mixed", "schema_length": 36, "schema": {"schema": "<IIefd?IIIB", "sch_len": 36,
   "keys": ["id", "name", "half", "single", "double", "flag", "wide", "narrow"], "values": "ntnnnnab",
   "primary_key": "id", "unique_values": ["name"]}},
  {"table_header": "Loose", "schema_length": 7, "schema": {"schema": "<I?h", "sch_len": 7,
   "keys": ["id", "any", "extra"], "values": ["n", "x"]}},
  {"table_header": "Broken", "schema_length": 4, "schema": {"schema": "<I", "sch_len": 4,
   "keys": "id", "values": "n"}},
  {"table_header": "Misfit", "schema_length": 12, "schema": {"schema": "<III", "sch_len": 12,
   "keys": ["id", "name"], "values": "nt"}},
  {"table_header": "Twice", "schema_length": 2, "schema": {"schema": "<Bb", "sch_len": 2,
   "keys": ["id", "id"], "values": "nn"}},
  {"table_header": "Bytes", "schema_length": 8, "schema": {"schema": "<I4s", "sch_len": 8,
   "keys": ["id", "raw"], "values": "nn"}},
  {"table_header": "Far", "schema_length": 3, "schema": {"schema": "<BBB", "sch_len": 3,
   "keys": ["id", "list"], "values": "na"}}
])";

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

void make_folder(const std::filesystem::path& folder) {
  auto write = [&folder](const char* name, const std::string& bytes) { write_file(folder / name, bytes); };
  write("veshdlc_schema.json", kCatalogue);
  // One game row in Ints (id 1, the rest 0); the other sections are empty.
  const std::uint32_t rows = 8 + 7 * 80;
  write("t_item.tbl", table_bytes({{"Ints", 1, rows, 34, 1},
                                   {"Mixed", 2, rows + 34, 36, 0},
                                   {"Loose", 3, rows + 34, 7, 0},
                                   {"Broken", 4, rows + 34, 4, 0},
                                   {"Misfit", 5, rows + 34, 12, 0},
                                   {"Twice", 8, rows + 34, 2, 0},
                                   {"Bytes", 9, rows + 34, 8, 0}},
                                  le32(1) + std::string(30, '\0')));
  write("other.tbl", table_bytes({{"Far", 6, 168, 3, 0}, {"Unknown", 7, 168, 4, 0}}, ""));
}

// An Ints row: id 2 and every other field 0, but `field`, which holds `value` as written.
std::string ints_row(const std::string& field = "", const std::string& value = "") {
  std::string text = "{\"id\": 2";
  for (const char* f : {"i8", "u8", "i16", "u16", "i32", "u32", "i64", "u64"}) {
    text += std::string(", \"") + f + "\": " + (f == field ? value : "0");
  }
  return text + "}";
}

std::string ints(const std::string& field, const std::string& value) {
  return "{\"Ints\": [" + ints_row(field, value) + "]}";
}

// A Mixed row with good values, but `field`, which holds `value` as written.
std::string mixed(const std::string& field = "", const std::string& value = "") {
  const std::vector<std::pair<std::string, std::string>> fields = {
      {"id", "1"},         {"name", "\"a\""}, {"half", "1.5"}, {"single", "2"},
      {"double", "1e300"}, {"flag", "0"},     {"wide", "[1]"}, {"narrow", "[2]"}};
  std::string text = "{\"Mixed\": [{";
  for (const auto& [name, good] : fields) {
    if (text.back() != '{') text += ", ";
    text += "\"" + name + "\": " + (name == field ? value : good);
  }
  return text + "}]}";
}

std::string loose(const std::string& any, const std::string& extra) {
  return "{\"Loose\": [{\"id\": 1, \"any\": " + any + ", \"extra\": " + extra + "}]}";
}

std::string elements(std::size_t count) {
  std::string text = "[";
  for (std::size_t k = 0; k < count; ++k) text += k == 0 ? "7" : ", 7";
  return text + "]";
}

// What JSON Schema cannot express, marked as known exceptions where a case meets it:
// - JSON syntax: a schema sees parsed values, and Python's reader takes what a run refuses (a lone
//   surrogate escape); the NaN and Infinity words, which are no JSON, a schema can only compare as
//   numbers;
// - 75.0 versus 75 (also 1e2, and 1.0 as an array element): a run keeps them doubles, which no
//   integer code takes, where JSON Schema sees the integer;
// - one file at a time: whatever happens between mod files (their order, rows of one file that a
//   later one replaces) is not the schema's;
// - where the folder decides at write time: a string's or an array's offset is packed in its layout
//   code, which a large table can overflow when that code is small; a section name in several
//   tables with different entry lengths is validated with one and written with each.
struct mod_case {
  std::string what;
  std::string text;
  bool runs;  // a run with the file completes
  // JSON Schema cannot tell: the schema's verdict is the other one.
  bool known_exception = false;
};

std::vector<mod_case> mod_cases() {
  std::vector<mod_case> cases = {
      {"no member", "{}", true},
      {"the game row replaced",
       "{\"Ints\": [{\"id\": 1, \"i8\": 1, \"u8\": 2, \"i16\": 3, \"u16\": 4, \"i32\": 5, "
       "\"u32\": 6, \"i64\": 7, \"u64\": 8}]}",
       true},
      {"smallest values",
       "{\"Ints\": [{\"id\": 0, \"i8\": -128, \"u8\": 0, \"i16\": -32768, \"u16\": 0, "
       "\"i32\": -2147483648, \"u32\": 0, \"i64\": -9223372036854775808, \"u64\": 0}]}",
       true},
      {"largest values",
       "{\"Ints\": [{\"id\": 4294967295, \"i8\": 127, \"u8\": 255, \"i16\": 32767, "
       "\"u16\": 65535, \"i32\": 2147483647, \"u32\": 4294967295, "
       "\"i64\": 9223372036854775807, \"u64\": 18446744073709551615}]}",
       true},
      {"fields in another order",
       "{\"Ints\": [{\"u64\": 0, \"i64\": 0, \"u32\": 0, \"i32\": 0, \"u16\": 0, "
       "\"i16\": 0, \"u8\": 0, \"i8\": 0, \"id\": 3}]}",
       true},
      {"a key twice in one file", "{\"Ints\": [" + ints_row() + ", " + ints_row("u8", "9") + "]}", true},
      {"booleans as numbers", ints("u8", "true"), true},
      {"false as a number", ints("i8", "false"), true},
      {"a fraction in an integer field", ints("u8", "1.5"), false},
      // A run keeps 75.0 a double, which no integer code takes; JSON Schema
      // knows only the value 75.
      {"75.0 in an integer field", ints("u8", "75.0"), false, true},
      {"1e2 in an integer field", ints("u16", "1e2"), false, true},
      {"1.0 as the primary key",
       "{\"Ints\": [{\"id\": 1.0, \"i8\": 0, \"u8\": 0, \"i16\": 0, \"u16\": 0, "
       "\"i32\": 0, \"u32\": 0, \"i64\": 0, \"u64\": 0}]}",
       false, true},
      {"a string in a number field", ints("i32", "\"5\""), false},
      {"null in a number field", ints("i32", "null"), false},
      {"an array in a number field", ints("i32", "[]"), false},
      {"an object in a number field", ints("i32", "{}"), false},
      {"a missing field", "{\"Ints\": [{\"id\": 1}]}", false},
      {"an extra field",
       "{\"Ints\": [{\"id\": 1, \"i8\": 0, \"u8\": 0, \"i16\": 0, \"u16\": 0, \"i32\": 0, "
       "\"u32\": 0, \"i64\": 0, \"u64\": 0, \"more\": 0}]}",
       false},
      {"a repeated field name, the last value good",
       "{\"Ints\": [{\"id\": 5, \"i8\": 0, \"u8\": 300, \"u8\": 3, "
       "\"i16\": 0, \"u16\": 0, \"i32\": 0, \"u32\": 0, \"i64\": 0, "
       "\"u64\": 0}]}",
       true},
      {"a repeated section, the last one empty", "{\"Ints\": [" + ints_row("u8", "300") + "], \"Ints\": []}",
       true},
      {"a repeated section, the last one bad", "{\"Ints\": [], \"Ints\": [" + ints_row("u8", "300") + "]}",
       false},
      {"a row that is not an object", "{\"Ints\": [1]}", false},
      {"a row that is an array", "{\"Ints\": [[]]}", false},
      {"rows given as an object", "{\"Ints\": {\"id\": 1}}", false},
      {"a string as the rows", "{\"Ints\": \"rows\"}", false},
      {"null as the rows", "{\"Ints\": null}", false},
      {"0 as the rows", "{\"Ints\": 0}", false},
      {"an empty object as a section", "{\"Ints\": {}}", true},
      {"an empty string as a section", "{\"Ints\": \"\"}", true},
      {"empty members under unknown names", "{\"Nope\": [], \"Nah\": {}, \"Never\": \"\"}", true},
      {"a row under an unknown name", "{\"Nope\": [{}]}", false},
      {"0 under an unknown name", "{\"Nope\": 0}", false},
      {"false under an unknown name", "{\"Nope\": false}", false},
      {"null under an unknown name", "{\"Nope\": null}", false},
      {"a \"$schema\" member", "{\"$schema\": \"https://json-schema.org/draft/2020-12/schema\"}", false},
      {"a good section, then a bad one", "{\"Mixed\": [], \"Ints\": [" + ints_row("i8", "\"x\"") + "]}",
       false},
      {"the top level an array", "[]", false},
      {"the top level a string", "\"Ints\"", false},
      {"the top level null", "null", false},
      {"a section whose schema cannot be used", "{\"Broken\": [{\"id\": 1}]}", false},
      {"the same, empty", "{\"Broken\": []}", true},
      {"a section whose fields do not fill its layout", "{\"Misfit\": [{\"id\": 1, \"name\": \"a\"}]}",
       false},
      {"the same, empty", "{\"Misfit\": []}", true},
      {"a section without a schema", "{\"Unknown\": [{\"id\": 1}]}", false},
      {"the same, empty", "{\"Unknown\": []}", true},
      {"out of range where no table is rebuilt", "{\"Far\": [{\"id\": 300, \"list\": [5000000000, true]}]}",
       true},
      {"a wrong kind where no table is rebuilt", "{\"Far\": [{\"id\": \"1\", \"list\": []}]}", false},
      {"a fraction in an array where no table is rebuilt", "{\"Far\": [{\"id\": 1, \"list\": [1.5]}]}",
       false},
      {"good mixed values", mixed(), true},
      {"largest half", mixed("half", "65519.99"), true},
      {"half too large", mixed("half", "65520"), false},
      {"half too small", mixed("half", "-65520"), false},
      {"NaN as a half", mixed("half", "NaN"), true},
      // Infinity is no JSON number: a schema can bound finite numbers only.
      {"Infinity as a half", mixed("half", "Infinity"), true, true},
      {"above FLT_MAX, rounding to it", mixed("single", "3.40282356e38"), true},
      {"single too large", mixed("single", "3.5e38"), false},
      {"single too small", mixed("single", "-3.5e38"), false},
      {"true as a single", mixed("single", "true"), true},
      {"a huge double", mixed("double", "-1.7e308"), true},
      {"an integer beyond 64 bits as a double", mixed("double", "123456789012345678901234567890"), true},
      {"a string as a double", mixed("double", "\"1\""), false},
      {"any number as a boolean", mixed("flag", "-1e300"), true},
      {"true as a boolean", mixed("flag", "true"), true},
      {"a string as a boolean", mixed("flag", "\"yes\""), false},
      {"an empty string", mixed("name", "\"\""), true},
      {"text beyond ASCII", mixed("name", "\"\\u00fcn\\u00ef \xe2\x82\xac\""), true},
      {"a number as text", mixed("name", "5"), false},
      {"null as text", mixed("name", "null"), false},
      {"32-bit elements at their edges, and booleans", mixed("wide", "[0, 4294967295, true, false]"), true},
      {"an empty array", mixed("wide", "[]"), true},
      {"a 32-bit element too large", mixed("wide", "[4294967296]"), false},
      {"a negative element", mixed("wide", "[-1]"), false},
      {"a fraction as an element", mixed("wide", "[1.5]"), false},
      {"1.0 as an element", mixed("wide", "[1.0]"), false, true},
      {"a string as an element", mixed("wide", "[\"1\"]"), false},
      {"null as an element", mixed("wide", "[null]"), false},
      {"an array as an element", mixed("wide", "[[1]]"), false},
      {"a number as an array", mixed("wide", "5"), false},
      {"16-bit elements at their edge", mixed("narrow", "[65535, false]"), true},
      {"a 16-bit element too large", mixed("narrow", "[65536]"), false},
      {"as many elements as a 1-byte count holds", mixed("narrow", elements(255)), true},
      {"one element more", mixed("narrow", elements(256)), false},
      {"a missing mixed field", "{\"Mixed\": [{\"id\": 1}]}", false},
      {"nested values in an unchecked field", loose("{\"deep\": [1, {\"x\": null}]}", "\"text\""), true},
      {"null in an unchecked field", loose("null", "-32768"), true},
      {"a string in an unchecked field", loose("\"s\"", "true"), true},
      {"an array in an unchecked field", loose("[1]", "0"), false},
      {"an empty array in an unchecked field", loose("[]", "0"), false},
      {"out of range where a field without a code is written", loose("0", "32768"), false},
      {"a fraction where a field without a code is written", loose("0", "1.5"), false},
      {"null where a field without a code is written", loose("0", "null"), false},
      {"an object where a field without a code is written", loose("0", "{}"), false},
      {"a missing loose field", "{\"Loose\": [{\"id\": 1, \"any\": 0}]}", false},
      {"a field named twice in the schema", "{\"Twice\": [{\"id\": 127}]}", true},
      {"out of range for its second place", "{\"Twice\": [{\"id\": 128}]}", false},
      {"a number where the layout takes bytes", "{\"Bytes\": [{\"id\": 1, \"raw\": 0}]}", false},
      {"the same, empty", "{\"Bytes\": []}", true},
      {"a syntax error", "{\"Ints\": [],}", false},
      // JSON syntax: Python's reader takes a lone surrogate escape, which a run refuses.
      {"a lone surrogate in a name", "{\"\\ud800\": []}", false, true},
  };
  return cases;
}

#ifndef _WIN32

// What jsonschema says of each file: "valid", "invalid", or "bad" where Python cannot read it.
std::vector<std::string> python_verdicts(const std::filesystem::path& schema,
                                         const std::vector<std::filesystem::path>& files,
                                         const std::filesystem::path& script_folder) {
  const std::filesystem::path script = script_folder / "check.py";
  write_file(script,
             "import json, sys, jsonschema\n"
             "schema = json.load(open(sys.argv[1], encoding='utf-8'))\n"
             "jsonschema.Draft202012Validator.check_schema(schema)\n"
             "validator = jsonschema.Draft202012Validator(schema)\n"
             "for path in sys.argv[2:]:\n"
             "    try:\n"
             "        document = json.loads(open(path, 'rb').read().decode('utf-8'))\n"
             "    except ValueError:\n"
             "        print('bad')\n"
             "        continue\n"
             "    print('valid' if validator.is_valid(document) else 'invalid')\n");
  std::string command = "python3 '" + script.string() + "' '" + schema.string() + "'";
  for (const std::filesystem::path& f : files) command += " '" + f.string() + "'";
  std::vector<std::string> verdicts;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return verdicts;
  std::string line;
  for (int c; (c = std::fgetc(pipe)) != EOF;) {
    if (c == '\n') {
      verdicts.push_back(line);
      line.clear();
    } else {
      line += static_cast<char>(c);
    }
  }
  pclose(pipe);
  return verdicts;
}

bool has_jsonschema() {
  return std::system("python3 -c \"import jsonschema\" >/dev/null 2>&1") == 0;
}

TEST(VeshdlcSchema, PassesAModFileExactlyWhenARunWithItCompletes) {
  if (!has_jsonschema()) GTEST_SKIP() << "python3 with jsonschema is not installed";
  temp_folder base(folder_place::memory);
  make_folder(base.path());
  const cli_result schema = run_cli({"--folder", base.path().string(), "schema"});
  ASSERT_EQ(schema.status, 0) << schema.err;

  temp_folder work(folder_place::memory);
  work.write("schema.json", schema.out);
  const std::vector<mod_case> cases = mod_cases();
  std::vector<std::filesystem::path> files;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string name = "case" + std::to_string(i) + ".json";
    work.write(name, cases[i].text);
    files.push_back(work / name);
  }
  const std::vector<std::string> verdicts = python_verdicts(work / "schema.json", files, work.path());
  ASSERT_EQ(verdicts.size(), cases.size()) << "python3 could not check the files";

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const mod_case& c = cases[i];
    temp_folder game(folder_place::memory);
    std::filesystem::copy(base.path(), game.path(), std::filesystem::copy_options::recursive);
    game.write("mod.veshdlc.json", c.text);
    const run_result run = run_tool(game.path());
    EXPECT_EQ(run.status == 0, c.runs) << c.what << ": " << c.text << "\n" << run.output;
    const bool passes = verdicts[i] == "valid";
    EXPECT_EQ(passes, c.runs != c.known_exception) << c.what << ": " << c.text << " (" << verdicts[i] << ")";
  }
}

#endif  // _WIN32

// The bounds the schema takes from layout_code_range are where packing starts to fail.
TEST(VeshdlcSchema, CodeRangesAreWherePackingStops) {
  auto packs = [](char code, const field_value& v) {
    const layout l(std::string("<") + code);
    std::string out;
    try {
      layout_pack(l, {v}, out);
      return true;
    } catch (const layout_error&) {
      return false;
    }
  };
  for (const char code : std::string("bBhHiIlLqQ")) {
    const code_range r = layout_code_range(code);
    ASSERT_EQ(r.what, code_range::kind::integer) << code;
    EXPECT_TRUE(packs(code, r.min)) << code;
    EXPECT_TRUE(packs(code, r.max)) << code;
    if (r.min > INT64_MIN) {
      EXPECT_FALSE(packs(code, r.min - 1)) << code;
    }
    if (r.max < UINT64_MAX) {
      EXPECT_FALSE(packs(code, r.max + 1)) << code;
    }
  }
  for (const char code : std::string("efd")) {
    const code_range r = layout_code_range(code);
    ASSERT_EQ(r.what, code_range::kind::number) << code;
    if (std::isinf(r.below)) continue;
    const double inside = std::nextafter(r.below, 0.0);
    EXPECT_TRUE(packs(code, inside)) << code;
    EXPECT_TRUE(packs(code, -inside)) << code;
    EXPECT_FALSE(packs(code, r.below)) << code;
    EXPECT_FALSE(packs(code, -r.below)) << code;
  }
  EXPECT_EQ(layout_code_range('?').what, code_range::kind::any);
  EXPECT_EQ(layout_code_range('s').what, code_range::kind::bytes);
  EXPECT_EQ(layout_code_range('x').what, code_range::kind::none);
}

TEST(VeshdlcSchema, WritesToStdoutOrAFileAndNotesSectionsLeftOut) {
  temp_folder folder;
  make_folder(folder.path());
  const cli_result r = run_cli({"--folder", folder.path().string(), "schema"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("{\n    \"$schema\": \"https://json-schema.org/draft/2020-12/schema\",\n", 0), 0u)
      << r.out;
  EXPECT_EQ(r.out.back(), '\n');
  EXPECT_EQ(
      r.err,
      "t_item.tbl: note: section \"Broken\" is left out: its schema cannot be used: \"keys\" is missing or "
      "not an array of strings\n"
      "t_item.tbl: note: section \"Misfit\" is left out: no row of it can be written: its fields make 2 "
      "layout values, its layout '<III' holds 3\n");
  for (const char* name : {"\"Ints\": {", "\"Mixed\": {", "\"Loose\": {", "\"Far\": {"}) {
    EXPECT_NE(r.out.find(name), std::string::npos) << name;
  }
  for (const char* name : {"\"Broken\"", "\"Misfit\"", "\"Unknown\""}) {
    EXPECT_EQ(r.out.find(name), std::string::npos) << name;
  }
  EXPECT_NE(r.out.find("primary key (id) or are added after them. Unique values: name."), std::string::npos);

  // With -o the file gets the same text and standard output stays empty.
  temp_folder elsewhere;
  const std::string target = (elsewhere / "mods.schema.json").string();
  const cli_result to_file = run_cli({"--folder", folder.path().string(), "schema", "-o", target});
  ASSERT_EQ(to_file.status, 0) << to_file.err;
  EXPECT_TRUE(to_file.out.empty());
  EXPECT_EQ(elsewhere.read("mods.schema.json"), r.out);

  // A file of the game folder is replaced only with --force.
  folder.write("mods.schema.json", "old");
  const std::string inside = (folder / "mods.schema.json").string();
  const cli_result refused = run_cli({"--folder", folder.path().string(), "schema", "-o", inside});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("--force"), std::string::npos) << refused.err;
  EXPECT_EQ(folder.read("mods.schema.json"), "old");
  const cli_result forced = run_cli({"--folder", folder.path().string(), "schema", "-o", inside, "--force"});
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(folder.read("mods.schema.json"), r.out);

  EXPECT_EQ(run_cli({"--folder", folder.path().string(), "schema", "extra"}).status, 2);
}

}  // namespace
}  // namespace veshdlc::testing
