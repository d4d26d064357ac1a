// Loading a mod file straight from its text into rows must give exactly what parsing the document
// and validating it give: the same syntax error, the same problem, or the same rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "format/json_reader.hpp"
#include "format/schema_catalogue.hpp"
#include "format/text_form.hpp"
#include "parts/mod_files.hpp"
#include "run/console_dialogue.hpp"
#include "support/test_support.hpp"

namespace veshdlc::testing {
namespace {

// Sections of every kind of field; K has a key problem, D repeated names, X a code of no kind, and
// Z is in the tables without a schema.
constexpr std::string_view kCatalogue = R"([
  {"table_header": "Item", "schema_length": 16, "schema": {"schema": "<4I", "sch_len": 16,
   "keys": ["id", "name", "tags"], "values": "nta", "primary_key": "id"}},
  {"table_header": "Pair", "schema_length": 10, "schema": {"schema": "<HH3H", "sch_len": 10,
   "keys": ["a", "b", "list"], "values": ["n", "n", "b"], "primary_key": ["a", "b"], "unique_values": ["list"]}},
  {"table_header": "K", "schema_length": 4, "schema": {"schema": "<I", "sch_len": 4, "keys": ["id"],
   "values": "n", "primary_key": 3}},
  {"table_header": "D", "schema_length": 8, "schema": {"schema": "<2I", "sch_len": 8, "keys": ["id", "id"],
   "values": "nn"}},
  {"table_header": "X", "schema_length": 8, "schema": {"schema": "<2I", "sch_len": 8, "keys": ["id", "any"],
   "values": "nx"}}
])";

// Entry lengths by section name, handed to both ways of loading. They repeat each schema_length in
// kCatalogue, so the two must change together. Z has a length but no schema, while Nowhere and
// Also in the cases below have neither, which gives validation two different kinds of unknown
// section.
const std::unordered_map<std::string, std::uint32_t>& lengths() {
  static const std::unordered_map<std::string, std::uint32_t> l = {{"Item", 16}, {"Pair", 10}, {"K", 4},
                                                                   {"D", 8},     {"X", 8},     {"Z", 12}};
  return l;
}

// Built once, on first use, and shared by both tests. kCatalogue has to be valid JSON, because the
// parsed value is dereferenced without looking at the error first.
const schema_catalogue& catalogue() {
  static const schema_catalogue c = [] {
    schema_catalogue loaded;
    const json_parse_result parsed = parse_schema_json(kCatalogue);
    EXPECT_FALSE(loaded.load(*parsed.value).has_value());
    return loaded;
  }();
  return c;
}

// What the two ways give, as one comparable text.
std::string describe(const std::optional<json_syntax_error>& syntax, const mod_validation& v) {
  // A syntax error hides the validation and a stop hides the sections, so a caller may pass an
  // empty mod_validation along with a syntax error.
  std::ostringstream out;
  if (syntax) {
    out << "syntax " << syntax->description << " " << syntax->line << ":" << syntax->column << " "
        << syntax->character;
    return out.str();
  }
  if (v.stop) {
    out << "stop [" << v.stop->section << "] [" << v.stop->field << "]";
    // The words shown to the user are part of the result: two stops at the same field with
    // different messages count as different.
    for (const std::string& line : installer_words(*v.stop).lines) out << " | " << line;
    out << " | " << installer_words(*v.stop).prompt;
    return out.str();
  }
  for (const mod_section& s : v.sections) {
    // A section without rows still gets its line, so an empty member that one way dropped or moved
    // shows up as a difference.
    out << s.name << (s.schema != nullptr ? " (schema)" : "") << ":";
    for (std::uint32_t i = 0; i < s.rows.size(); ++i) {
      const row r = row_of({&s.rows, i});
      out << " {";
      for (std::size_t i = 0; i < r.values.size(); ++i) {
        const field_value& value = r.values[i];
        // The index of the held type stands beside the text, so values of different types that
        // happen to print alike still compare as different.
        out << (*r.names)[i] << "=" << value.data().index() << ":" << text_form(value) << " ";
      }
      out << "}";
    }
    out << "\n";
  }
  return out.str();
}

// Loads the text both ways with the same file name, catalogue and lengths, and compares the two
// descriptions. The name matters because messages can quote it. The trace is cut to 300 bytes to
// keep failures readable; a shorter or empty text is taken whole.
void expect_same_load(std::string_view text) {
  SCOPED_TRACE(std::string(text.substr(0, 300)));
  const mod_file_load direct = load_mod_text(text, "m.veshdlc.json", catalogue(), lengths());
  json_parse_result parsed = parse_mod_json(text);
  mod_validation reference;
  // There is a document to validate only when parsing succeeded. After a syntax error reference
  // stays empty, and describe returns before it looks at it.
  if (!parsed.error) reference = validate_mod_file(*parsed.value, "m.veshdlc.json", catalogue(), lengths());
  EXPECT_EQ(describe(direct.syntax, direct.validation), describe(parsed.error, reference));
}

TEST(ModLoading, DirectLoadGivesWhatParsingAndValidatingGive) {
  const std::vector<std::string> cases = {
      // Accepted as they come: fields in order or not, every kind of value, members with no rows.
      R"({"Item": [{"id": 1, "name": "a", "tags": [1, true]}, {"tags": [], "name": "Ünï", "id": 2.5}]})",
      R"({"Pair": [{"a": 1, "b": 2, "list": [18446744073709551615, false]}], "Nowhere": [], "Item": []})",
      R"({"Item": [{"id": NaN, "name": "", "tags": []}, {"id": -Infinity, "name": "\u00e9\ud83d\ude00", "tags": [0]}]})",
      R"({"Item": [{"id": 18446744073709551616, "name": "x", "tags": [-1]}, {"id": false, "name": "y", "tags": [3]}]})",
      R"({})",
      R"({"Z": [], "K": [], "D": [], "X": []})",
      // Taken the long way: each of these has a problem or a shape validation must look at.
      R"({"Item": [{"id": 1, "name": "a"}]})",
      R"({"Item": [{"id": 1, "name": "a", "tags": [], "more": 1}]})",
      R"({"Item": [{"id": 1, "id": 2, "name": "a", "tags": []}]})",
      R"({"Item": [{"id": 1, "id": 2, "name": "a"}]})",
      R"({"Item": [{"id": null, "name": "a", "tags": []}]})",
      R"({"Item": [{"id": "1", "name": "a", "tags": []}]})",
      R"({"Item": [{"id": 1, "name": null, "tags": []}]})",
      R"({"Item": [{"id": 1, "name": "a", "tags": null}]})",
      R"({"Item": [{"id": 1, "name": "a", "tags": [1.5]}]})",
      R"({"Item": [{"id": 1, "name": "a", "tags": [null]}]})",
      R"({"Item": [{"id": 1, "name": "a", "tags": ["1"]}]})",
      R"({"Item": [{"id": 1, "name": 2, "tags": []}, {"id": "1", "name": "b", "tags": [1.5]}]})",
      R"({"Item": [{"id": null, "name": "a", "tags": [[1]]}]})",
      R"({"Item": [{"id": 1, "name": "a", "tags": [{}]}]})",
      R"({"Item": [{"id": 1, "name": "a", "tags": {}}]})",
      R"({"Item": [{"id": [1], "name": "a", "tags": []}]})",
      R"({"Item": [{"id": {}, "name": ["a"], "tags": "x"}]})",
      R"({"Item": [1, {"id": 1, "name": "a", "tags": []}]})",
      R"({"Item": [[]]})",
      R"({"Item": {"id": 1}})",
      R"({"Item": "rows"})",
      R"({"Item": 7})",
      R"({"Item": {}, "Also": ""})",
      R"({"Item": [], "Item": [{"id": 1, "name": "a", "tags": []}]})",
      R"({"Item": [{"id": 1, "name": "a", "tags": []}], "Item": []})",
      R"({"Nowhere": [{}]})",
      R"({"Z": [{"id": 1}]})",
      R"({"K": [{"id": 1}]})",
      R"({"D": [{"id": 1}]})",
      R"({"X": [{"id": 1, "any": {"deep": [1, "two"]}}]})",
      R"({"Pair": [{"a": 1, "b": 2, "list": [1]}], "Nowhere": [{}]})",
      R"([{"Item": []}])",
      R"("text")",
      R"(null)",
      // Syntax errors, before and after rows that would be accepted.
      R"({"Item": [{"id": 1, "name": "a", "tags": []}],})",
      R"({"Item": [{"id": 1, "name": "a", "tags": [1,]}]})",
      R"({"Item": [{"id": 1, "name": "a\q", "tags": []}]})",
      "{\"Item\": [{\"id\": 1, \"name\": \"a\", \"tags\": []}]}\n\n  x",
      "\xEF\xBB\xBF{}",
      "{\"Item\": [{\"id\": 1,\r\n \"name\": \"\xC3\", \"tags\": []}]}",
      R"({"Item": [{"id": Infinit, "name": "a", "tags": []}]})",
      R"({"Item": [{"id": 1., "name": "a", "tags": []}]})",
  };
  for (const std::string& text : cases) expect_same_load(text);
}

TEST(ModLoading, DirectLoadAgreesOnTheJsonSuiteAndOnCutAndChangedFiles) {
  const std::filesystem::path suite =
      std::filesystem::path(VESHDLC_TEST_DATA_DIR) / "json-suite" / "test_parsing";
  // The iterator gives files in no fixed order, which does no harm since each file is compared on
  // its own.
  for (const auto& entry : std::filesystem::directory_iterator(suite)) {
    // Binary mode keeps carriage returns and odd bytes as they are, which the line and column of a
    // syntax error may depend on.
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream text;
    // For an empty file this insertion sets the fail bit on text, but str() still gives the empty
    // string, so that file is tested too.
    text << in.rdbuf();
    expect_same_load(text.str());
  }
  // A valid file cut at every length, and with bytes changed at random places.
  const std::string valid =
      R"({"Item": [{"id": 1, "name": "a", "tags": [1, 2]}, {"tags": [], "id": 3, "name": "b"}],)"
      R"( "Pair": [{"a": 1, "b": 2, "list": [7]}], "Nowhere": []})";
  // The bounds take in both ends: n = 0 is the empty text and n = valid.size() is the whole valid
  // file.
  for (std::size_t n = 0; n <= valid.size(); ++n) expect_same_load(valid.substr(0, n));
  // With a fixed seed, and plain remainders instead of library distributions, a failing round
  // comes back the same on the next run.
  std::mt19937 rng(20261215);
  // Mostly characters with a meaning in JSON, so that a change tends to alter the structure or a
  // number and not just a letter in a string.
  const std::string replacements = "{}[]\",:0-1 a.eE\\";
  for (int round = 0; round < 2000; ++round) {
    std::string text = valid;
    const int changes = 1 + static_cast<int>(rng() % 3);
    for (int c = 0; c < changes; ++c) {
      // The remainder never divides by zero: a round erases at most 3 bytes from a text of more
      // than 100.
      const std::size_t at = rng() % text.size();
      switch (rng() % 3) {
        case 0:
          text[at] = replacements[rng() % replacements.size()];
          break;
        case 1:
          text.erase(at, 1);
          break;
        default:
          // Inserts before the byte at this place, so a round never appends after the last byte.
          text.insert(at, 1, replacements[rng() % replacements.size()]);
          break;
      }
    }
    expect_same_load(text);
  }
}

}  // namespace
}  // namespace veshdlc::testing
