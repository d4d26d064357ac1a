// veshdlc check: a mod row's value its table cannot store, said in the author's words, over every
// kind of number field a layout code gives.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "format/json_reader.hpp"
#include "support/test_support.hpp"
#include "veshdlc/cli_support.hpp"

namespace veshdlc::testing {
namespace {

namespace fs = std::filesystem;

// Ints: every integer code; Mixed: both floats the range of which ends, a double, '?' and both
// array kinds; Raw: a number field whose layout code takes byte strings only; Loose: a field of an
// unknown type code ("x") and one without a code, which a run writes as their layout codes ('?'
// and 'h') take them.
const std::string kCatalogue = R"([
  {"table_header": "Ints", "schema_length": 34, "schema": {"schema": "<IbBhHiIqQ", "sch_len": 34,
   "keys": ["id", "i8", "u8", "i16", "u16", "i32", "u32", "i64", "u64"], "values": "nnnnnnnnn",
   "primary_key": "id"}},
  {"table_header": "Mixed", "schema_length": 35, "schema": {"schema": "<Iefd?IIII", "sch_len": 35,
   "keys": ["id", "half", "single", "double", "flag", "wide", "narrow"], "values": "nnnnnab",
   "primary_key": "id"}},
  {"table_header": "Raw", "schema_length": 8, "schema": {"schema": "<I4s", "sch_len": 8,
   "keys": ["id", "raw"], "values": "nn", "primary_key": "id"}},
  {"table_header": "Loose", "schema_length": 7, "schema": {"schema": "<I?h", "sch_len": 7,
   "keys": ["id", "any", "extra"], "values": ["n", "x"], "primary_key": "id"}}
])";

void make_folder(const temp_folder& folder) {
  folder.write("veshdlc_schema.json", kCatalogue);
  const std::uint32_t rows = 8 + 4 * 80;
  folder.write("t_item.tbl", table_bytes({{"Ints", 1, rows, 34, 0},
                                          {"Mixed", 2, rows, 35, 0},
                                          {"Raw", 3, rows, 8, 0},
                                          {"Loose", 4, rows, 7, 0}},
                                         ""));
}

// A row of the section with id 1 and every other field good, but `field`, which holds `value` as
// written.
std::string mod_file(const std::string& section, const std::string& field, const std::string& value) {
  std::vector<std::pair<std::string, std::string>> fields;
  if (section == "Ints") {
    for (const char* f : {"i8", "u8", "i16", "u16", "i32", "u32", "i64", "u64"}) fields.emplace_back(f, "0");
  } else if (section == "Mixed") {
    fields = {{"half", "1.5"}, {"single", "2"}, {"double", "1e300"},
              {"flag", "0"},   {"wide", "[1]"}, {"narrow", "[2]"}};
  } else if (section == "Raw") {
    fields = {{"raw", "0"}};
  } else {
    fields = {{"any", "0"}, {"extra", "0"}};
  }
  std::string text = "{\"" + section + "\": [{\"id\": 1";
  for (const auto& [name, good] : fields) text += ", \"" + name + "\": " + (name == field ? value : good);
  return text + "}]}";
}

// One value written into one field; `said` is what check says after the row's place, empty where
// the value is stored. A case `replaced` has a later file give the same row with good values: the
// value is then only a warning, and the run completes.
struct value_case {
  const char* section;
  const char* field;
  const char* value;
  std::string said;
  bool replaced = false;
};

std::vector<value_case> value_cases() {
  const std::string in = " (in t_item.tbl); ";
  return {
      // Integers of each width and sign, just past either end.
      {"Ints", "i8", "128", "128 is out of range" + in + "\"i8\" takes whole numbers from -128 to 127"},
      {"Ints", "i8", "-129", "-129 is out of range" + in + "\"i8\" takes whole numbers from -128 to 127"},
      {"Ints", "i8", "-128", ""},
      {"Ints", "u8", "256", "256 is out of range" + in + "\"u8\" takes whole numbers from 0 to 255"},
      {"Ints", "u8", "-1", "-1 is out of range" + in + "\"u8\" takes whole numbers from 0 to 255"},
      {"Ints", "i16", "-32769",
       "-32769 is out of range" + in + "\"i16\" takes whole numbers from -32768 to 32767"},
      {"Ints", "u16", "70000", "70000 is out of range" + in + "\"u16\" takes whole numbers from 0 to 65535"},
      {"Ints", "u16", "-1", "-1 is out of range" + in + "\"u16\" takes whole numbers from 0 to 65535"},
      {"Ints", "i32", "2147483648",
       "2147483648 is out of range" + in + "\"i32\" takes whole numbers from -2147483648 to 2147483647"},
      {"Ints", "u32", "4294967296",
       "4294967296 is out of range" + in + "\"u32\" takes whole numbers from 0 to 4294967295"},
      {"Ints", "i64", "9223372036854775808",
       "9223372036854775808 is out of range" + in +
           "\"i64\" takes whole numbers from -9223372036854775808 to 9223372036854775807"},
      {"Ints", "u64", "-1",
       "-1 is out of range" + in + "\"u64\" takes whole numbers from 0 to 18446744073709551615"},
      {"Ints", "u64", "18446744073709551615", ""},
      {"Ints", "u64", "18446744073709551616",
       "1.8446744073709552e+19 is out of range" + in +
           "\"u64\" takes whole numbers from 0 to 18446744073709551615"},
      // Numbers that are not whole, or not written as whole numbers.
      {"Ints", "u8", "75.0",
       "75.0 is not written as a whole number" + in + "\"u8\" takes whole numbers from 0 to 255: write 75"},
      {"Ints", "i16", "-1e2",
       "-100.0 is not written as a whole number" + in +
           "\"i16\" takes whole numbers from -32768 to 32767: write -100"},
      {"Ints", "u8", "1.5", "1.5 is not a whole number" + in + "\"u8\" takes whole numbers from 0 to 255"},
      {"Ints", "u8", "255.5",
       "255.5 is not a whole number" + in + "\"u8\" takes whole numbers from 0 to 255"},
      {"Ints", "u8", "256.0", "256.0 is out of range" + in + "\"u8\" takes whole numbers from 0 to 255"},
      // Booleans are 1 and 0 to every integer field.
      {"Ints", "i8", "true", ""},
      {"Ints", "u8", "false", ""},
      // Floats: what rounds to a finite value is stored.
      {"Mixed", "half", "65520",
       "65520 is out of range" + in + "\"half\" takes numbers between -65520 and 65520"},
      {"Mixed", "half", "-65520.0",
       "-65520.0 is out of range" + in + "\"half\" takes numbers between -65520 and 65520"},
      {"Mixed", "half", "65519.9", ""},
      {"Mixed", "single", "3.5e38",
       "3.5e+38 is out of range" + in +
           "\"single\" takes numbers between -3.4028235677973366e+38 and 3.4028235677973366e+38"},
      {"Mixed", "double", "-1e308", ""},
      {"Mixed", "flag", "2.5", ""},
      // Arrays' elements.
      {"Mixed", "wide", "[4294967295, 4294967296]",
       "element 1 (4294967296) does not fit an unsigned 32-bit integer" + in +
           "integers from 0 to 4294967295"},
      {"Mixed", "narrow", "[-1]",
       "element 0 (-1) does not fit an unsigned 16-bit integer" + in + "integers from 0 to 65535"},
      {"Mixed", "narrow", "[65536]",
       "element 0 (65536) does not fit an unsigned 16-bit integer" + in + "integers from 0 to 65535"},
      // A code that takes byte strings takes no mod file's value.
      {"Raw", "raw", "5", "5 cannot be stored" + in + "\"raw\" takes byte strings, which no mod file holds"},
      // Where the schema does not say the field's layout code, the layout's own words.
      {"Loose", "extra", "32768",
       "t_item.tbl cannot store 32768 in this field; an integer from -32768 to 32767"},
      // A row a later file replaces is not written.
      {"Ints", "u16", "70000",
       "70000 is out of range (in t_item.tbl), in a row the run does not write; \"u16\" takes whole numbers "
       "from 0 to 65535",
       true},
  };
}

TEST(VeshdlcCheckValues, SaysWhatIsWrongWithAValueAndWhatItsFieldTakes) {
  for (const value_case& c : value_cases()) {
    SCOPED_TRACE(std::string(c.section) + "." + c.field + " = " + c.value);
    temp_folder folder;
    make_folder(folder);
    folder.write("a.veshdlc.json", mod_file(c.section, c.field, c.value));
    if (c.replaced) folder.write("b.veshdlc.json", mod_file(c.section, "", ""));
    const bool stops = !c.said.empty() && !c.replaced;
    temp_folder run_folder;
    fs::copy(folder.path(), run_folder.path());
    EXPECT_EQ(run_tool(run_folder.path()).status, stops ? 1 : 0);

    const cli_result text = run_cli({"--folder", folder.path().string(), "check"});
    EXPECT_EQ(text.status, stops ? 1 : 0) << text.out;
    std::string expected;
    if (!c.said.empty()) {
      expected = std::string("a.veshdlc.json:1: ") + (stops ? "error" : "warning") + ": section " +
                 c.section + ", row 1, field " + c.field + ": " + c.said + "\n";
    }
    // The replaced row's key is also given by the later file, which loads after it.
    if (c.replaced)
      expected +=
          "b.veshdlc.json: warning: section Ints: key 1 is also given by a.veshdlc.json; "
          "the row of the file loaded last replaces the others\n";
    EXPECT_EQ(text.out, expected);

    // --json says the same: the message, then what fits, and the value as the message shows it.
    const cli_result json = run_cli({"--folder", folder.path().string(), "check", "--json"});
    const json_parse_result parsed = parse_mod_json(json.out);
    ASSERT_TRUE(parsed.value) << json.out;
    const value_list& found = parsed.value->get<value_list>();
    ASSERT_EQ(found.size(), c.said.empty() ? 0U : c.replaced ? 2U : 1U) << json.out;
    if (c.said.empty()) continue;
    const json_object& d = found.front().get<json_object>();
    EXPECT_EQ(d.find("message")->get<std::string>() + "; " + d.find("fits")->get<std::string>(), c.said);
    EXPECT_EQ(d.find("field")->get<std::string>(), c.field);
    EXPECT_NE(c.said.find(d.find("value")->get<std::string>()), std::string::npos) << json.out;
  }
}

// plan and status show the run's stop on such a value in the same words as check, less the table's
// name, which begins their line.
TEST(VeshdlcCheckValues, PlanAndStatusSayTheRunsStopInTheSameWords) {
  const std::string in = " (in t_item.tbl); ";
  for (const value_case& c : value_cases()) {
    const std::size_t cut = c.said.find(in);
    if (c.replaced || cut == std::string::npos || c.said.starts_with("element")) continue;
    SCOPED_TRACE(std::string(c.section) + "." + c.field + " = " + c.value);
    temp_folder folder;
    make_folder(folder);
    folder.write("a.veshdlc.json", mod_file(c.section, c.field, c.value));
    const std::string words = c.said.substr(0, cut) + "; " + c.said.substr(cut + in.size());
    const std::string place = "t_item.tbl: error: section \"" + std::string(c.section) + "\", row ";
    for (const char* command : {"plan", "status"}) {
      const cli_result r = run_cli({"--folder", folder.path().string(), command});
      EXPECT_EQ(r.status, 1) << command;
      EXPECT_TRUE(r.err.starts_with(place)) << command << ": " << r.err;
      EXPECT_NE(r.err.find(", field \"" + std::string(c.field) + "\": " + words + "\n"), std::string::npos)
          << command << ": " << r.err;
    }
  }
}

}  // namespace
}  // namespace veshdlc::testing
