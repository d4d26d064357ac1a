// A run without writes, against what the real run did on each golden folder: the same stop, the
// same bytes for every table it rebuilds, the same warnings and messages in the same order.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/file_io.hpp"
#include "parts/game_folder.hpp"
#include "run/console_dialogue.hpp"
#include "run/vesh_tables.hpp"
#include "support/test_support.hpp"

namespace veshdlc::testing {
namespace {

namespace fs = std::filesystem;

// What a run says, in order, and the tables it builds.
class recorder : public run_observer {
 public:
  void problem_met(const problem& p) override {
    const console_words words = installer_words(p);
    said.insert(said.end(), words.lines.begin(), words.lines.end());
    if (p.level == severity::error) ++errors;
  }
  void conflicts_met(const duplicate_group& group) override {
    for (const duplicate_conflict& c : group.conflicts) said.push_back(c.message());
  }
  void table_planned(const table_event& t) override {
    if (t.built) built.emplace_back(t.table, std::string(t.image));
  }

  std::vector<std::string> said;
  std::vector<std::pair<std::string, std::string>> built;
  int errors = 0;
};

TEST(RunWithoutWrites, GivesWhatTheRunDidOnEveryGoldenFolder) {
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
    recorder seen;
    vesh_tables run(start, catalogue.catalogue, scan, seen, {run_policy::stop_at_first, false, nullptr});
    run.run();
    EXPECT_EQ(run.stopped(), stopped);
    EXPECT_LE(seen.errors, 1);
    for (const auto& [table, image] : seen.built) {
      ++tables_compared;
      EXPECT_EQ(image, read_file(golden / "expected" / table)) << table;
    }
    std::size_t at = 0;
    for (const std::string& line : seen.said) {
      const std::size_t found = stdout_text.find(line, at);
      EXPECT_NE(found, std::string::npos) << "not said, or not in this order: " << line;
      if (found != std::string::npos) at = found + line.size();
    }
    EXPECT_EQ(files_in(start), before) << "the run without writes wrote into the folder";
  }
  EXPECT_GE(tables_compared, folders.size());
}

// Going on past problems finds the run's own stop first, and never fewer errors than it.
TEST(RunWithoutWrites, GoingOnMeetsTheRunsStopFirst) {
  for (const fs::path& golden : golden_folders()) {
    SCOPED_TRACE(golden.filename().string());
    const fs::path start = golden / "start";
    const catalogue_file catalogue = load_catalogue_file(start / "veshdlc_schema.json");
    const table_file_scan scan = scan_table_files(start);
    if (catalogue.stop || scan.stop) continue;
    recorder stopping;
    vesh_tables run(start, catalogue.catalogue, scan, stopping, {run_policy::stop_at_first, false, nullptr});
    run.run();
    recorder going_on;
    vesh_tables check(start, catalogue.catalogue, scan, going_on, {run_policy::go_on, false, nullptr});
    check.run();
    EXPECT_EQ(check.stopped(), run.stopped());
    EXPECT_GE(going_on.errors, stopping.errors);
    ASSERT_LE(stopping.said.size(), going_on.said.size());
    // Up to the stop, both said the same.
    EXPECT_TRUE(std::equal(stopping.said.begin(), stopping.said.end(), going_on.said.begin()));
  }
}

}  // namespace
}  // namespace veshdlc::testing
