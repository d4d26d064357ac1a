// The schema catalogue in whole runs: a file that cannot serve as one, records that replace or are
// never used, schemas that do not fit their tables, and a missing catalogue.
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.hpp"

namespace veshdlc::testing {
namespace {

constexpr std::string_view kGoodRecord = R"({"table_header": "S", "schema_length": 4,
  "schema": {"schema": "<I", "sch_len": 4, "keys": ["id"], "values": "n", "primary_key": "id"}})";

// t_item.tbl: section S with one row of 4 bytes.
std::string item_table() { return table_bytes({{"S", 5, 88, 4, 1}}, le32(42)); }

std::string catalogue(std::string_view records) { return "[" + std::string(records) + "]"; }

class Catalogue : public ::testing::Test {
 protected:
  void SetUp() override { game.write("t_item.tbl", item_table()); }

  // The tables must be as they were: no backup made, nothing rewritten.
  void expect_untouched() const {
    EXPECT_EQ(game.read("t_item.tbl"), item_table());
    EXPECT_FALSE(game.exists("t_item.tbl.original"));
  }

  temp_folder game;
};

TEST_F(Catalogue, FileThatIsNotJsonStopsTheRunWithTheDecodingMessages) {
  game.write("veshdlc_schema.json", "[\n  {\"table_header\": \"S\",,}\n]");
  const run_result result = run_tool(game.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.output.starts_with("Decoding error when trying to read JSON file veshdlc_schema.json!\r\n\n"))
      << result.output;
  EXPECT_TRUE(result.output.ends_with(" at line 2 column 24 (character 25)\r\n\nPress Enter to abort."))
      << result.output;
  expect_untouched();
}

TEST_F(Catalogue, MalformedRecordsStopTheRunNamingTheFileAndTheRecord) {
  struct fault_case {
    std::string text;
    const char* record;  // "record N", or nullptr when the fault is not in a record
    const char* member;  // what the message must name
  };
  const std::string good(kGoodRecord);
  const fault_case cases[] = {
      {R"({"records": []})", nullptr, "array"},
      {"\"S\"", nullptr, "array"},
      {catalogue(good + ", 5"), "record 1", "object"},
      {catalogue(good + R"(, {"schema_length": 4, "schema": {}})"), "record 1", "table_header"},
      {catalogue(R"({"table_header": 7, "schema_length": 4, "schema": {}})"), "record 0", "table_header"},
      {catalogue(R"({"table_header": "S", "schema": {}})"), "record 0", "schema_length"},
      {catalogue(R"({"table_header": "S", "schema_length": "4", "schema": {}})"), "record 0", "schema_length"},
      {catalogue(R"({"table_header": "S", "schema_length": 4.5, "schema": {}})"), "record 0", "schema_length"},
      {catalogue(R"({"table_header": "S", "schema_length": true, "schema": {}})"), "record 0", "schema_length"},
      {catalogue(good + ", " + good + R"(, {"table_header": "S", "schema_length": 4})"), "record 2", "schema"},
      {catalogue(R"({"table_header": "S", "schema_length": 4, "schema": []})"), "record 0", "schema"},
      {catalogue(R"({"table_header": "S", "schema_length": 4, "schema": null})"), "record 0", "schema"},
  };
  for (const fault_case& c : cases) {
    SCOPED_TRACE(c.text);
    game.write("veshdlc_schema.json", c.text);
    const run_result result = run_tool(game.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.output.starts_with("veshdlc_schema.json")) << result.output;
    if (c.record != nullptr) {
      EXPECT_NE(result.output.find(c.record), std::string::npos) << result.output;
    }
    EXPECT_NE(result.output.find(c.member), std::string::npos) << result.output;
    EXPECT_TRUE(result.output.ends_with("\nPress Enter to abort.")) << result.output;
    expect_untouched();
  }
}

TEST_F(Catalogue, LaterRecordForTheSamePairReplacesTheEarlierOne) {
  // Unusable for S's 4-byte rows: the layout takes 8 bytes.
  const std::string broken = R"({"table_header": "S", "schema_length": 4,
    "schema": {"schema": "<2I", "sch_len": 4, "keys": ["id"], "values": "n"}})";
  const std::string none = R"({"table_header": "S", "schema_length": 4, "schema": {}})";
  const std::string good(kGoodRecord);
  struct order_case {
    std::string records;
    int status;
    const char* output;  // nullptr: a fatal error about S's schema
  };
  const order_case cases[] = {
      {broken + ", " + good, 0, ""},
      {good + ", " + broken, 1, nullptr},
      {good + ", " + none, 0, "Missing schema: S! t_item.tbl will not be processed.\n"},
      {none + ", " + good, 0, ""},
  };
  for (const order_case& c : cases) {
    SCOPED_TRACE(c.records);
    temp_folder fresh;
    fresh.write("t_item.tbl", item_table());
    fresh.write("veshdlc_schema.json", catalogue(c.records));
    const run_result result = run_tool(fresh.path());
    EXPECT_EQ(result.status, c.status);
    if (c.output != nullptr) {
      EXPECT_EQ(result.output, c.output);
    } else {
      EXPECT_NE(result.output.find("\"S\""), std::string::npos) << result.output;
    }
  }
}

TEST_F(Catalogue, RecordsNoTableSelectsAreNeverChecked) {
  // Inner schemas that could never be used, for a length no table has and a name no table has;
  // unknown members of a record are ignored.
  game.write("veshdlc_schema.json", catalogue(std::string(kGoodRecord) + R"(,
    {"table_header": "S", "schema_length": 8, "schema": {"schema": 5, "keys": "id", "values": 3}},
    {"table_header": "Ghost", "schema_length": 4, "schema": {"schema": "<7Q", "sch_len": -1}},
    {"table_header": "S", "schema_length": -4, "schema": {"schema": "?"}, "comment": ["anything"]})"));
  const run_result result = run_tool(game.path());
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(result.output, "");
  EXPECT_TRUE(game.exists("t_item.tbl.original"));
}

// A schema that does not fit its table stops the run where rows are read or packed with it, and
// one whose keys are unusable where mod files are merged. A section with no rows of its own and
// none from mod files is written back empty without either.
TEST_F(Catalogue, SchemaThatDoesNotFitItsTableIsFatalWhereRowsUseIt) {
  struct misfit {
    const char* schema;
    bool keys_only;  // only "primary_key" or "unique_values" is wrong
  };
  const misfit misfits[] = {
      {R"({"schema": "<2I", "sch_len": 4, "keys": ["id"], "values": "n"})", false},  // layout of 8 bytes
      {R"({"schema": "<I", "sch_len": 8, "keys": ["id"], "values": "n"})",
       false},  // sch_len beyond the layout
      {R"({"schema": "<2H", "sch_len": 2, "keys": ["id"], "values": "n"})",
       false},  // sch_len below the layout
      {R"({"schema": "<I~", "sch_len": 4, "keys": ["id"], "values": "n"})", false},  // not a layout
      {R"({"schema": "I", "sch_len": 4, "keys": ["id"], "values": "n"})", false},    // no byte order
      {R"({"sch_len": 4, "keys": ["id"], "values": "n"})", false},                   // no layout
      {R"({"schema": "<I", "values": "n"})", false},                                 // no sch_len, no keys
      {R"({"schema": "<I", "sch_len": 4, "keys": ["id"], "values": "n", "primary_key": 5})", true},
      {R"({"schema": "<I", "sch_len": 4, "keys": ["id"], "values": "n", "primary_key": null})", true},
      {R"({"schema": "<I", "sch_len": 4, "keys": ["id"], "values": "n", "unique_values": "id"})", true},
  };
  struct use_case {
    const char* what;
    std::uint32_t empty_rows;  // rows of section Empty in the table
    const char* mod;           // a mod file, when not null
    bool fatal;                // for a schema that does not fit
    bool fatal_for_keys;       // for one whose keys alone are wrong
  };
  const use_case uses[] = {
      {"no rows, no mod file", 0, nullptr, false, false},
      {"no rows, an empty list in a mod file", 0, R"({"Empty": []})", false, false},
      {"a row in the table", 1, nullptr, true, false},
      {"a row in the table, an empty list in a mod file", 1, R"({"Empty": []})", true, true},
      {"a row from a mod file", 0, R"({"Empty": [{"id": 7}]})", true, true},
  };
  for (const misfit& m : misfits) {
    for (const use_case& use : uses) {
      SCOPED_TRACE(std::string(m.schema) + ", " + use.what);
      temp_folder fresh;
      // A first section that fits, then Empty, whose rows (if any) start at an offset no reader
      // may follow when it has none.
      const std::uint32_t empty_start = use.empty_rows > 0 ? 172 : 0xFFFFFF00;
      const std::string rows = le32(42) + (use.empty_rows > 0 ? le32(7) : "");
      const std::string table =
          table_bytes({{"S", 5, 168, 4, 1}, {"Empty", 6, empty_start, 4, use.empty_rows}}, rows);
      fresh.write("t_item.tbl", table);
      fresh.write(
          "veshdlc_schema.json",
          catalogue(std::string(kGoodRecord) +
                    R"(, {"table_header": "Empty", "schema_length": 4, "schema": )" + m.schema + "}"));
      if (use.mod != nullptr) fresh.write("m.veshdlc.json", use.mod);
      const run_result result = run_tool(fresh.path());
      if (m.keys_only ? use.fatal_for_keys : use.fatal) {
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.output.find("\"Empty\""), std::string::npos) << result.output;
        EXPECT_TRUE(result.output.ends_with("\nPress Enter to abort.")) << result.output;
        EXPECT_EQ(fresh.read("t_item.tbl"), table);
      } else {
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_EQ(result.output, "");
        // Empty keeps its entry length and its rows, and is placed where the rows before it end.
        EXPECT_EQ(fresh.read("t_item.tbl"),
                  table_bytes({{"S", 5, 168, 4, 1}, {"Empty", 6, 172, 4, use.empty_rows}}, rows));
        EXPECT_EQ(fresh.read("t_item.tbl.original"), table);
      }
    }
  }
}

TEST_F(Catalogue, MissingCatalogueWarnsAndEveryTableReportsItsSections) {
  const std::string costume = table_bytes({{"C", 1, 168, 4, 0}, {"D", 2, 168, 4, 0}}, "");
  game.write("t_costume.tbl", costume);
  const std::string warning =
      "veshdlc_schema.json is missing!  This tool will not be able to read tables.\n"
      "Press Enter to continue.";
  // Standard input at its end from the start: the pause must not wait.
  for (const std::string_view input : {std::string_view("\n"), std::string_view("")}) {
    SCOPED_TRACE(input.empty() ? "no input" : "Enter");
    const run_result result = run_tool(game.path(), input);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, warning +
                                 "Missing schema: C! t_costume.tbl will not be processed.\n"
                                 "Missing schema: D! t_costume.tbl will not be processed.\n"
                                 "Missing schema: S! t_item.tbl will not be processed.\n");
    EXPECT_EQ(game.read("t_item.tbl"), item_table());
    EXPECT_EQ(game.read("t_item.tbl.original"), item_table());
    EXPECT_EQ(game.read("t_costume.tbl"), costume);
  }

  // A mod file naming a known section then cannot be validated: a pause, then an abort.
  game.write("m.veshdlc.json", R"({"S": [{"id": 1}]})");
  const run_result result = run_tool(game.path(), "");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, warning + "Validation of S in m.veshdlc.json skipped, schema not found! (tbl file not supported)");
}

}  // namespace
}  // namespace veshdlc::testing
