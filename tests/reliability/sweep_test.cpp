// Damaged inputs in whole runs: every truncation of a valid table and of a valid mod file, and every
// single-bit flip of a small valid table. Each run either does its job or stops with a message that
// names the file; it never crashes, hangs or makes a huge allocation, and it never changes a file
// it could not read. (The asan build runs the same sweeps and catches any read past a buffer.)
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/allocation_meter.hpp"
#include "support/test_support.hpp"

namespace veshdlc::testing {
namespace {

// Every field kind and several layout codes: numbers of codes I, H, h, f, ?, q, d; strings; arrays
// of 32- and 16-bit elements with counts of different widths; a composite key; padding; a section
// without rows.
constexpr std::string_view kSchema = R"([
  {"table_header": "Item", "schema_length": 32, "schema": {"schema": "<IIIIIHhf?3x", "sch_len": 32,
   "keys": ["id", "name", "tags", "parts", "level", "weight", "flag"], "values": "ntabnnn",
   "primary_key": "id", "unique_values": ["name"]}},
  {"table_header": "Shop", "schema_length": 20, "schema": {"schema": "<qdI", "sch_len": 20,
   "keys": ["item", "price", "note"], "values": "nnt", "primary_key": ["item", "note"]}},
  {"table_header": "Empty", "schema_length": 4, "schema": {"schema": "<I", "sch_len": 4,
   "keys": ["v"], "values": "n"}}
])";

// The rows of the valid table, as a mod author would write them: escapes, characters outside
// ASCII, empty strings and arrays, the extremes of each element width.
constexpr std::string_view kModFile = R"({
    "Item": [
        {"id": 1, "name": "Bread", "tags": [1, 2, 3], "parts": [7], "level": -3, "weight": 0.5, "flag": true},
        {"id": 2, "name": "Caf\u00e9 ☕", "tags": [], "parts": [65535, 0], "level": 32767, "weight": 2.25, "flag": false},
        {"id": 3, "name": "", "tags": [4294967295], "parts": [], "level": 0, "weight": -1.5, "flag": 1},
        {"id": 70000, "name": "Tart \"lemon\"\n", "tags": [9, 8], "parts": [1, 2, 3], "level": -32768, "weight": 1e3, "flag": false}
    ],
    "Shop": [
        {"item": 1, "price": 2.5, "note": "first"},
        {"item": 9007199254740993, "price": -0.125, "note": "ü"},
        {"item": 1, "price": 1e300, "note": ""}
    ]
}
)";

constexpr std::string_view kModName = "bakery.veshdlc.json";
constexpr std::string_view kAbortPrompt = "\nPress Enter to abort.";

// The game's table before any mod: the three sections without rows.
std::string seed_table() {
  return table_bytes(
      {{"Item", 0x11111111, 248, 32, 0}, {"Shop", 0x22222222, 248, 20, 0}, {"Empty", 0x33, 248, 4, 0}}, "");
}

// A message with every run of digits shown as N, so that messages of one kind count together.
std::string without_numbers(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] >= '0' && text[i] <= '9') {
      if (out.empty() || out.back() != 'N') out += 'N';
    } else {
      out += text[i];
    }
  }
  return out;
}

// One folder for all cases of a sweep: the catalogue stays, the table and its backup are laid anew
// for each case.
class sweep : public ::testing::Test {
 protected:
  void SetUp() override { game_.write("veshdlc_schema.json", kSchema); }

  // The table the tool writes from the seed table and the mod file: the valid table of the sweeps.
  std::string valid_table() {
    start_case(seed_table());
    game_.write(kModName, kModFile);
    const run_result result = run_tool(game_.path());
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "");
    std::filesystem::remove(game_ / kModName);
    return game_.read("t_item.tbl");
  }

  void start_case(std::string_view table) {
    std::filesystem::remove(game_ / "t_item.tbl.original");
    game_.write("t_item.tbl", table);
  }

  // Runs on a table, checks what every outcome must keep and returns its kind: "rebuilt",
  // "not processed" (a section without schema), "not a table", or "stopped".
  std::string run_case(std::string_view table, std::size_t allocation_limit) {
    start_case(table);
    restart_allocation_peak();
    const run_result result = run_tool(game_.path());
    const std::size_t peak = allocation_peak() - allocated_bytes();
    largest_peak_ = std::max(largest_peak_, peak);
    EXPECT_LE(peak, allocation_limit) << "a run allocated " << peak << " bytes at its peak";
    EXPECT_EQ(temporaries_in(game_.path()), std::vector<std::string>{});
    // A backup, once made, is a complete copy of what was there.
    if (game_.exists("t_item.tbl.original")) {
      EXPECT_EQ(game_.read("t_item.tbl.original"), table);
    }

    const std::string& out = result.output;
    if (result.status == 1) {
      // The reason names the file, then the run ends on the abort prompt; the table stays.
      EXPECT_TRUE(out.ends_with(kAbortPrompt)) << out;
      const std::size_t end = out.size() >= kAbortPrompt.size() ? out.size() - kAbortPrompt.size() : 0;
      const std::size_t line_start = end == 0 ? std::string::npos : out.rfind('\n', end - 1);
      const std::size_t start = line_start == std::string::npos ? 0 : line_start + 1;
      const std::string last_line = out.substr(start, end - start);
      EXPECT_TRUE(last_line.starts_with("Cannot read t_item.tbl")) << out;
      EXPECT_EQ(game_.read("t_item.tbl"), table);
      ++messages_[without_numbers(last_line)];
      return "stopped";
    }
    EXPECT_EQ(result.status, 0) << out;
    if (out.empty()) {
      // Rebuilt: what was written reads back to itself.
      const std::string written = game_.read("t_item.tbl");
      start_case(written);
      const run_result again = run_tool(game_.path());
      EXPECT_EQ(again.status, 0) << again.output;
      EXPECT_EQ(again.output, "");
      EXPECT_EQ(game_.read("t_item.tbl"), written);
      return "rebuilt";
    }
    EXPECT_EQ(game_.read("t_item.tbl"), table) << out;
    if (out ==
        "t_item.tbl.original is not a table file (it does not begin with \"#TBL\"), so t_item.tbl is not "
        "rebuilt.\n") {
      return "not a table";
    }
    EXPECT_TRUE(out.starts_with("Missing schema: ") && out.ends_with("! t_item.tbl will not be processed.\n"))
        << out;
    return "not processed";
  }

  void report(const std::string& sweep_name, const std::map<std::string, int>& outcomes) const {
    std::cout << "[ figures  ] " << sweep_name << ":";
    int total = 0;
    for (const auto& [kind, count] : outcomes) {
      std::cout << " " << count << " " << kind << ";";
      total += count;
    }
    std::cout << " " << total << " cases; largest allocation peak " << largest_peak_ << " bytes\n";
    for (const auto& [message, count] : messages_)
      std::cout << "             " << count << " x " << message << "\n";
    RecordProperty("cases", total);
  }

  temp_folder game_{folder_place::memory};
  std::size_t largest_peak_ = 0;
  std::map<std::string, int> messages_;  // the start of each stopping message, counted
};

// Whatever a damaged table of a few hundred bytes says, a run needs no more than this at once.
constexpr std::size_t kAllocationLimit = 1 << 20;

TEST_F(sweep, every_truncation_of_a_table_reads_or_stops_clearly) {
  const std::string valid = valid_table();
  ASSERT_GT(valid.size(), 400u);
  std::map<std::string, int> outcomes;
  for (std::size_t length = 0; length <= valid.size(); ++length) {
    SCOPED_TRACE("first " + std::to_string(length) + " bytes");
    const std::string prefix = valid.substr(0, length);
    const std::string kind = run_case(prefix, kAllocationLimit);
    ++outcomes[kind];
    // Every byte of a table the tool wrote is needed: only the whole of it rebuilds, to itself.
    if (length == valid.size()) {
      EXPECT_EQ(kind, "rebuilt");
      EXPECT_EQ(game_.read("t_item.tbl"), valid);
    } else if (length < 4) {
      EXPECT_EQ(kind, "not a table");
    } else {
      EXPECT_EQ(kind, "stopped");
    }
    if (HasFailure()) break;
  }
  report("table truncations", outcomes);
}

TEST_F(sweep, every_bit_flip_of_a_small_table_reads_or_stops_clearly) {
  const std::string valid = valid_table();
  std::map<std::string, int> outcomes;
  for (std::size_t bit = 0; bit < valid.size() * 8; ++bit) {
    SCOPED_TRACE("bit " + std::to_string(bit % 8) + " of byte " + std::to_string(bit / 8));
    std::string flipped = valid;
    flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
    ++outcomes[run_case(flipped, kAllocationLimit)];
    if (HasFailure()) break;
  }
  report("table bit flips", outcomes);
}

TEST_F(sweep, every_truncation_of_a_mod_file_installs_it_or_stops_before_any_write) {
  const std::string finished = valid_table();
  const std::string seed = seed_table();
  std::map<std::string, int> outcomes;
  for (std::size_t length = 0; length <= kModFile.size(); ++length) {
    SCOPED_TRACE("first " + std::to_string(length) + " bytes");
    start_case(seed);
    game_.write(kModName, kModFile.substr(0, length));
    restart_allocation_peak();
    const run_result result = run_tool(game_.path());
    largest_peak_ = std::max(largest_peak_, allocation_peak() - allocated_bytes());
    EXPECT_LE(allocation_peak() - allocated_bytes(), kAllocationLimit);
    EXPECT_EQ(temporaries_in(game_.path()), std::vector<std::string>{});
    if (result.status == 0) {
      // Only the whole object installs the mod: at most the final line end may be missing.
      EXPECT_GE(length, kModFile.size() - 1);
      EXPECT_EQ(result.output, "");
      EXPECT_EQ(game_.read("t_item.tbl"), finished);
      ++outcomes["installed"];
    } else {
      // The decoding messages, with a fault position inside the text, and nothing touched: not
      // even the backup is made.
      EXPECT_EQ(result.status, 1);
      const std::string head = "Decoding error when trying to read JSON file bakery.veshdlc.json!\r\n\n";
      const std::string tail = ")\r\n\nPress Enter to abort.";
      EXPECT_TRUE(result.output.starts_with(head) && result.output.ends_with(tail)) << result.output;
      const std::size_t at = result.output.rfind("(character ");
      ASSERT_NE(at, std::string::npos) << result.output;
      const std::size_t character = std::stoul(result.output.substr(at + 11));
      EXPECT_LE(character, length) << result.output;
      EXPECT_EQ(game_.read("t_item.tbl"), seed);
      EXPECT_FALSE(game_.exists("t_item.tbl.original"));
      ++outcomes["stopped"];
    }
    if (HasFailure()) break;
  }
  report("mod file truncations", outcomes);
}

}  // namespace
}  // namespace veshdlc::testing
