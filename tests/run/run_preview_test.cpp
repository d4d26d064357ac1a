// A run previewed without writing, against what the real run did on each golden folder: the same
// stop, the same bytes for every table it writes, the same warnings and messages in the same order.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/file_io.hpp"
#include "parts/game_folder.hpp"
#include "run/run_preview.hpp"
#include "support/test_support.hpp"

namespace veshdlc::testing {
namespace {

namespace fs = std::filesystem;

TEST(RunPreview, GivesWhatTheRunDidOnEveryGoldenFolder) {
  const std::vector<fs::path> folders = golden_folders();
  ASSERT_FALSE(folders.empty());
  std::size_t tables_compared = 0;
  for (const fs::path& golden : folders) {
    SCOPED_TRACE(golden.filename().string());
    const fs::path start = golden / "start";
    const std::string stdout_text = read_file(golden / "stdout.txt");
    const bool stopped = read_file(golden / "status").substr(0, 1) == "1";
    const std::map<std::string, std::string> before = files_in(start);

    const catalogue_file catalogue = load_catalogue_file(start / "veshdlc_schema.json");
    if (catalogue.stop) {
      EXPECT_TRUE(stopped);
      continue;
    }
    const table_file_scan scan = scan_table_files(start);
    if (scan.stop) {
      EXPECT_TRUE(stopped);
      continue;
    }
    std::vector<std::string> rebuilt;
    const run_preview preview =
        preview_run(start, catalogue.catalogue, scan, [&](const table_preview& t, const run_preview&) {
          if (!t.rebuilt) return;
          rebuilt.push_back(t.table);
          ++tables_compared;
          EXPECT_EQ(std::string(t.image), read_file(golden / "expected" / t.table)) << t.table;
        });
    EXPECT_EQ(preview.stop.has_value(), stopped) << (preview.stop ? preview.stop->detail : "");

    // What the run said, in the order it said it: conflicts, then each table's messages, then
    // the stop's lines.
    std::vector<std::string> said;
    for (const duplicate_conflict& c : preview.conflicts) said.push_back(c.message());
    for (const table_preview& t : preview.tables)
      said.insert(said.end(), t.messages.begin(), t.messages.end());
    if (preview.stop) said.insert(said.end(), preview.stop->lines.begin(), preview.stop->lines.end());
    std::size_t at = 0;
    for (const std::string& line : said) {
      const std::size_t found = stdout_text.find(line, at);
      EXPECT_NE(found, std::string::npos) << "not said, or not in this order: " << line;
      if (found != std::string::npos) at = found + line.size();
    }
    for (const table_preview& t : preview.tables) {
      if (!t.rebuilt && fs::exists(start / t.table)) {
        EXPECT_EQ(read_file(start / t.table), read_file(golden / "expected" / t.table)) << t.table;
      }
    }
    EXPECT_EQ(files_in(start), before) << "the preview wrote into the folder";
  }
  EXPECT_GE(tables_compared, folders.size());
}

}  // namespace
}  // namespace veshdlc::testing
