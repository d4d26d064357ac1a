// Crash consistency: the real executable is killed with SIGKILL at random moments while it works
// on a folder of several tables, several megabytes and many sections. After each kill every table
// is byte for byte either what it was before the run or what the run would have made of it, every
// backup present is a complete copy of its table's original, and the next run completes (removing
// what the killed one left) with the same folder as a run that was never interrupted.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "format/game_files.hpp"
#include "reliability/run_folders.hpp"
#include "support/test_support.hpp"

namespace veshdlc::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kTrials = 50;

const char* const kTableNames[] = {"t_costume.tbl", "t_item.tbl", "t_recipe.tbl", "t_shop.tbl",
                                   "t_skill.tbl"};
constexpr std::uint32_t kSectionsPerTable = 30;
constexpr std::uint32_t kRowsPerSection = 700;

std::string section_name(std::size_t table, std::uint32_t section) {
  return "S" + std::to_string(table) + "_" + std::to_string(section);
}

// Every section: rows (id, name, list) laid out as four u32 values, keyed by id.
std::string schema_catalogue() {
  std::string text = "[";
  for (std::size_t t = 0; t < std::size(kTableNames); ++t) {
    for (std::uint32_t s = 0; s < kSectionsPerTable; ++s) {
      if (text.size() > 1) text += ",\n";
      text +=
          R"({"table_header": ")" + section_name(t, s) +
          R"(", "schema_length": 16, "schema": {"schema": "<4I", "sch_len": 16, "keys": ["id", "name", "list"], )"
          R"("values": "nta", "primary_key": "id"}})";
    }
  }
  return text + "]";
}

// One table of many sections; its data area holds each section's strings and arrays in turn.
std::string game_table(std::size_t table) {
  const std::uint32_t rows_start = 8 + 80 * kSectionsPerTable;
  const std::uint32_t data_start = rows_start + 16 * kSectionsPerTable * kRowsPerSection;
  std::vector<entry_spec> entries;
  std::string rows;
  std::string data;
  for (std::uint32_t s = 0; s < kSectionsPerTable; ++s) {
    entries.push_back(
        {section_name(table, s), 1000 + s, rows_start + 16 * s * kRowsPerSection, 16, kRowsPerSection});
    for (std::uint32_t r = 0; r < kRowsPerSection; ++r) {
      const std::uint32_t id = r + 1;
      const auto name_offset = static_cast<std::uint32_t>(data_start + data.size());
      data += "row " + std::to_string(id) + " of section " + std::to_string(s) + '\0';
      data.append((4 - data.size() % 4) % 4, '\0');
      const auto list_offset = static_cast<std::uint32_t>(data_start + data.size());
      const std::uint32_t count = id % 4;
      for (std::uint32_t k = 0; k < count; ++k) data += le32(id * 10 + k);
      rows += le32(id) + le32(name_offset) + le32(list_offset) + le32(count);
    }
  }
  return table_bytes(entries, rows + data);
}

// A mod file that replaces some rows and adds others in every third section of every table.
std::string mod_file(std::uint32_t seed) {
  std::string text = "{";
  for (std::size_t t = 0; t < std::size(kTableNames); ++t) {
    for (std::uint32_t s = seed % 3; s < kSectionsPerTable; s += 3) {
      if (text.size() > 1) text += ",";
      text += "\n  \"" + section_name(t, s) + "\": [";
      for (std::uint32_t k = 0; k < 40; ++k) {
        const std::string id = std::to_string(k % 2 == 0 ? k * 7 + 1 : kRowsPerSection + seed * 100 + k);
        text += std::string(k > 0 ? "," : "") + "\n    {\"id\": " + id + ", \"name\": \"mod " +
                std::to_string(seed) + " row " + id + "\", \"list\": [" + id + ", " + std::to_string(seed) +
                "]}";
      }
      text += "]";
    }
  }
  return text + "\n}\n";
}

// The file a temporary file of the tool's pattern (".<target>.veshdlc-tmp-<6 hex digits>") was
// for, or "" for any other name.
std::string temporary_target(const std::string& name) {
  const std::string mark = ".veshdlc-tmp-";
  if (name.size() < 2 + mark.size() + 6 || name.front() != '.') return "";
  const std::size_t at = name.size() - 6 - mark.size();
  if (name.compare(at, mark.size(), mark) != 0) return "";
  for (std::size_t i = name.size() - 6; i < name.size(); ++i) {
    if (std::string("0123456789abcdef").find(name[i]) == std::string::npos) return "";
  }
  return name.substr(1, at - 1);
}

class crash_consistency : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_ = install_tool(game_.path());
    tool_name_ = tool_.filename().string();
  }

  void lay(const folder_files& files) {
    for (const auto& [name, bytes] : files_in(game_.path(), tool_name_)) fs::remove(game_ / name);
    for (const auto& [name, bytes] : files) game_.write(name, bytes);
  }

  folder_files files() const { return files_in(game_.path(), tool_name_); }

  temp_folder game_;
  fs::path tool_;
  std::string tool_name_;
};

TEST_F(crash_consistency, killed_runs_leave_every_table_old_or_new_and_the_next_run_completes) {
  if (kSanitizedBuild) {
    // A run takes 2 to 3 s there instead of 0.2 s; what is tested here is the order of file
    // operations, which the sanitizers do not watch.
    GTEST_SKIP() << "the release build runs the kill trials; under the sanitizers they would take minutes";
  }
  folder_files originals;
  for (std::size_t t = 0; t < std::size(kTableNames); ++t) originals[kTableNames[t]] = game_table(t);
  folder_files fresh = originals;
  fresh["veshdlc_schema.json"] = schema_catalogue();
  fresh["a.veshdlc.json"] = mod_file(1);

  // Uninterrupted runs: the first from the game's tables, a later one with two more mod files.
  struct start_case {
    folder_files start;
    folder_files end;
    std::chrono::duration<double> run_time{};
  };
  start_case starts[2];
  starts[0].start = fresh;
  for (start_case& c : starts) {
    if (&c == &starts[1]) {
      c.start = starts[0].end;
      c.start["b.veshdlc.json"] = mod_file(2);
      c.start["c.veshdlc.json"] = mod_file(3);
    }
    // Twice: the same folder each time, and the shorter time is the run's length.
    for (int repeat = 0; repeat < 2; ++repeat) {
      lay(c.start);
      const executable_result result = run_executable(tool_);
      ASSERT_EQ(result.exit_code, 0) << result.describe() << result.output;
      ASSERT_EQ(result.output, "");
      if (repeat == 0) {
        c.run_time = result.elapsed;
        c.end = files();
      } else {
        c.run_time = std::min(c.run_time, result.elapsed);
        ASSERT_TRUE(files() == c.end) << "two uninterrupted runs made different folders";
      }
    }
  }
  std::size_t folder_bytes = 0;
  for (const auto& [name, bytes] : starts[1].end) folder_bytes += bytes.size();

  std::random_device device;
  const unsigned seed = device();
  std::mt19937 random(seed);
  SCOPED_TRACE("random seed " + std::to_string(seed));

  int killed = 0;
  int partial = 0;  // kills that left some tables old and others new
  int left_temporaries = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    const start_case& c = starts[trial % 2];
    SCOPED_TRACE("trial " + std::to_string(trial));
    lay(c.start);
    // Moments spread over the whole run.
    std::uniform_real_distribution<double> moment(0.0, c.run_time.count());
    const std::chrono::duration<double> delay(moment(random));
    tool_process process(tool_);
    std::this_thread::sleep_for(delay);
    const executable_result result = process.kill_now();
    if (result.killed) ++killed;

    // What must hold whenever the kill came: each table old or new, each backup there complete, no
    // backup gone that was there, no table changed without its backup, and besides the start's
    // and the end's files only temporary files for a table or a backup.
    const folder_files after = files();
    int old_tables = 0;
    int new_tables = 0;
    for (const char* table : kTableNames) {
      const std::string name = table;
      const std::string backup_name = backup_name_of(name);
      const auto found = after.find(name);
      ASSERT_NE(found, after.end()) << name << " is gone";
      if (found->second == c.start.at(name)) {
        ++old_tables;
      } else if (found->second == c.end.at(name)) {
        ++new_tables;
      } else {
        ADD_FAILURE() << name << " is neither as it was nor finished";
      }
      const auto backup = after.find(backup_name);
      if (backup != after.end()) {
        EXPECT_TRUE(backup->second == originals.at(name)) << backup_name << " is not complete";
      } else {
        EXPECT_EQ(c.start.count(backup_name), 0u) << backup_name << " was there before the run and is gone";
        EXPECT_TRUE(found->second == originals.at(name)) << name << " changed and has no backup";
      }
    }
    if (old_tables > 0 && new_tables > 0) ++partial;
    for (const auto& [name, bytes] : after) {
      if (c.start.count(name) != 0 || c.end.count(name) != 0) continue;
      const std::string target = temporary_target(name);
      EXPECT_TRUE(c.end.count(target) != 0 && target.find(".tbl") != std::string::npos)
          << "unexpected file " << name;
      ++left_temporaries;
    }

    const executable_result next = run_executable(tool_);
    EXPECT_EQ(next.exit_code, 0) << next.describe() << next.output;
    EXPECT_EQ(next.output, "");
    EXPECT_TRUE(files() == c.end) << "the run after the kill did not give the uninterrupted run's folder";
    if (HasFailure()) return;
  }
  std::cout << "[ figures  ] " << kTrials << " kill trials on " << folder_bytes << " bytes in "
            << std::size(kTableNames) << " tables of " << kSectionsPerTable << " sections (runs of "
            << starts[0].run_time.count() << " s and " << starts[1].run_time.count() << " s): " << killed
            << " killed mid-run, " << partial << " with some tables old and others new, " << left_temporaries
            << " temporary files left and removed by the next run; nothing lost\n";
  RecordProperty("trials", kTrials);
}

// Waits for a time drawn from [0, length).
void sleep_for_part_of(std::chrono::duration<double> length, std::mt19937& random) {
  std::uniform_real_distribution<double> moment(0.0, length.count());
  std::this_thread::sleep_for(std::chrono::duration<double>(moment(random)));
}

// A table of one section of one row, with the given crc in its directory.
std::string small_table(std::size_t table, std::uint32_t crc) {
  const std::uint32_t rows_start = 8 + 80;
  const std::uint32_t name_offset = rows_start + 16;
  return table_bytes({{section_name(table, 0), crc, rows_start, 16, 1}},
                     le32(1) + le32(name_offset) + le32(name_offset) + le32(0) + std::string("x\0\0\0", 4));
}

// veshdlc refresh-backups killed at moments drawn over its length, and (every other trial) as soon
// as some of the backups have been renamed. Whenever the kill came, each backup is under its old
// name or its new one and complete, nothing else changed, and the command run again leaves the
// folder of an uninterrupted one.
TEST_F(crash_consistency, killed_refresh_backups_loses_no_backup) {
  constexpr std::size_t kReplaced = 4;  // of the five tables, replaced as a game update would
  folder_files run_from;
  for (std::size_t t = 0; t < std::size(kTableNames); ++t) run_from[kTableNames[t]] = small_table(t, 1000);
  run_from["veshdlc_schema.json"] = schema_catalogue();
  run_from["a.veshdlc.json"] = R"({"S0_0": [{"id": 2, "name": "m", "list": [1]}]})";
  lay(run_from);
  const executable_result run = run_executable(tool_);
  ASSERT_EQ(run.exit_code, 0) << run.describe() << run.output;
  folder_files start = files();
  for (std::size_t t = 0; t < kReplaced; ++t) start[kTableNames[t]] = small_table(t, 2000 + t);

  executable_options refresh;
  refresh.arguments = {"--folder", game_.path().string(), "refresh-backups"};
  lay(start);
  const executable_result uninterrupted = run_executable(command_path(), refresh);
  ASSERT_EQ(uninterrupted.exit_code, 0) << uninterrupted.describe();
  const folder_files end = files();
  std::map<std::string, std::string> renamed;  // backup -> its new name
  for (std::size_t t = 0; t < kReplaced; ++t) {
    const std::string backup = backup_name_of(kTableNames[t]);
    ASSERT_EQ(end.count(backup), 0u) << backup << " was not renamed";
    for (const auto& [name, bytes] : end) {
      if (name.starts_with(backup + "-")) renamed[backup] = name;
    }
    ASSERT_EQ(renamed.count(backup), 1u) << backup << " has no new name";
  }

  std::random_device device;
  const unsigned seed = device();
  std::mt19937 random(seed);
  SCOPED_TRACE("random seed " + std::to_string(seed));
  int midway = 0;  // kills with some backups renamed and others not
  constexpr int kRefreshTrials = 30;
  for (int trial = 0; trial < kRefreshTrials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    lay(start);
    tool_process process(command_path(), refresh);
    if (trial % 2 == 0) {
      sleep_for_part_of(uninterrupted.elapsed, random);
    } else {
      const std::size_t wanted = std::uniform_int_distribution<std::size_t>(1, kReplaced - 1)(random);
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      for (;;) {
        std::size_t seen = 0;
        for (const auto& [backup, name] : renamed) seen += fs::exists(game_ / name) ? 1 : 0;
        if (seen >= wanted || std::chrono::steady_clock::now() > give_up) break;
      }
    }
    process.kill_now();

    const folder_files after = files();
    std::size_t moved = 0;
    for (const auto& [backup, name] : renamed) {
      const bool old_there = after.count(backup) != 0;
      const bool new_there = after.count(name) != 0;
      ASSERT_NE(old_there, new_there)
          << backup << " is under " << (old_there ? "both names" : "neither name");
      EXPECT_TRUE(after.at(old_there ? backup : name) == start.at(backup)) << backup << " is not complete";
      if (new_there) ++moved;
    }
    if (moved > 0 && moved < renamed.size()) ++midway;
    for (const auto& [name, bytes] : start) {
      if (renamed.count(name) != 0) continue;
      const auto found = after.find(name);
      ASSERT_NE(found, after.end()) << name << " is gone";
      EXPECT_TRUE(found->second == bytes) << name << " changed";
    }
    EXPECT_EQ(after.size(), start.size()) << "a file more or less than the backups renamed";

    const executable_result again = run_executable(command_path(), refresh);
    EXPECT_EQ(again.exit_code, 0) << again.describe();
    EXPECT_TRUE(files() == end) << "refresh-backups after the kill did not give the uninterrupted folder";
    if (HasFailure()) return;
  }
  std::cout << "[ figures  ] " << kRefreshTrials << " refresh-backups kill trials on " << kReplaced
            << " replaced tables: " << midway << " killed with some backups renamed and others not; "
            << "no backup lost\n";
}

TEST_F(crash_consistency, killed_merge_leaves_the_old_patch_or_the_new_one_complete) {
  if (kSanitizedBuild) {
    // As for the runs: what is tested is the order of file operations.
    GTEST_SKIP() << "the release build runs the kill trials; under the sanitizers they would take minutes";
  }
  // Two mod files give the same keys in every third section; "~zz" loads after the older patch's
  // name, so the new patch has another name and the older one is removed once it is in place.
  folder_files start;
  for (std::size_t t = 0; t < std::size(kTableNames); ++t) start[kTableNames[t]] = game_table(t);
  start["veshdlc_schema.json"] = schema_catalogue();
  start["a.veshdlc.json"] = mod_file(1);
  start["~zz.veshdlc.json"] = mod_file(4);
  const std::string old_patch = "~merged_patch.veshdlc.json";
  const std::string new_patch = "~zz~merged_patch.veshdlc.json";
  start[old_patch] = "{}\n";
  executable_options merge;
  merge.arguments = {"--folder", game_.path().string(), "merge"};
  lay(start);
  const executable_result uninterrupted = run_executable(command_path(), merge);
  ASSERT_EQ(uninterrupted.exit_code, 0) << uninterrupted.describe() << uninterrupted.errors;
  const folder_files end = files();
  ASSERT_EQ(end.count(old_patch), 0u);
  ASSERT_EQ(end.count(new_patch), 1u);
  ASSERT_GT(end.at(new_patch).size(), 10000u);

  std::random_device device;
  const unsigned seed = device();
  std::mt19937 random(seed);
  SCOPED_TRACE("random seed " + std::to_string(seed));
  int writing = 0;  // kills with the new patch's temporary file there
  int both = 0;     // kills with the new patch in place and the older one not yet removed
  constexpr int kMergeTrials = 30;
  for (int trial = 0; trial < kMergeTrials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    lay(start);
    tool_process process(command_path(), merge);
    if (trial % 2 == 0) {
      sleep_for_part_of(uninterrupted.elapsed, random);
    } else {
      // Until the patch is being written, or is in place.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (std::chrono::steady_clock::now() < give_up && temporaries_in(game_.path()).empty() &&
             !fs::exists(game_ / new_patch)) {
      }
    }
    process.kill_now();

    folder_files after = files();
    for (const std::string& path : temporaries_in(game_.path())) {
      ++writing;
      const std::string name = fs::path(path).filename().string();
      EXPECT_EQ(temporary_target(name), new_patch) << name;
      after.erase(name);
    }
    const bool new_there = after.count(new_patch) != 0;
    if (new_there) {
      EXPECT_TRUE(after.at(new_patch) == end.at(new_patch)) << "the new patch is not complete";
    }
    if (after.count(old_patch) != 0) {
      EXPECT_EQ(after.at(old_patch), start.at(old_patch));
      if (new_there) ++both;
    } else {
      EXPECT_TRUE(new_there) << "the older patch was removed before the new one was in place";
    }
    for (const auto& [name, bytes] : start) {
      if (name == old_patch) continue;
      const auto found = after.find(name);
      ASSERT_NE(found, after.end()) << name << " is gone";
      EXPECT_TRUE(found->second == bytes) << name << " changed";
    }

    const executable_result again = run_executable(command_path(), merge);
    EXPECT_EQ(again.exit_code, 0) << again.describe();
    folder_files next = files();
    for (const std::string& path : temporaries_in(game_.path()))
      next.erase(fs::path(path).filename().string());
    EXPECT_TRUE(next == end) << "merge after the kill did not give the uninterrupted folder";
    if (HasFailure()) return;
  }
  std::cout << "[ figures  ] " << kMergeTrials << " merge kill trials: " << writing
            << " killed while the patch was written, " << both
            << " with the new patch in place and the older one not yet removed\n";
}


// The installer killed with SIGKILL at moments drawn over its run, on every golden folder and on
// generated ones, each as it is and as a later run finds it (run_folders.hpp), trial after trial
// round the starts: 1,000 trials in the long form, 120 in the ordinary test run. After each kill
// the folder must hold what state_checker asks of any interrupted run: every table as it was or
// as the run made it, every backup absent or whole, none lost, and the next runs complete.
TEST(crash_consistency_folders, killed_runs_of_golden_and_generated_folders_lose_nothing) {
  if (kSanitizedBuild) GTEST_SKIP() << "the release build runs the kill trials";
  const int trials = long_form() ? 1000 : 120;
  std::vector<run_start> starts = golden_starts(true);
  for (run_start& start : generated_starts(12, true)) starts.push_back(std::move(start));

  temp_folder game(folder_place::memory);
  const fs::path tool = install_tool(game.path());
  const std::string tool_name = tool.filename().string();
  const auto lay_start = [&](const folder_files& files) {
    for (const auto& entry : fs::directory_iterator(game.path())) {
      if (entry.path().filename() != tool_name) fs::remove_all(entry.path());
    }
    lay_files(game.path(), files);
  };
  // What the uninterrupted runs leave (in the test process), which the executable must leave too,
  // and how long it takes.
  std::deque<recorded_run> runs;
  std::deque<state_checker> checkers;
  std::vector<std::chrono::duration<double>> lengths;
  for (const run_start& start : starts) {
    runs.push_back(record_run(start));
    checkers.emplace_back(runs.back());
    lay_start(start.files);
    const executable_result result = run_executable(tool);
    ASSERT_EQ(result.exit_code, runs.back().first_status) << start.what << ": " << result.describe();
    ASSERT_TRUE(files_in(game.path(), tool_name) == runs.back().first) << start.what;
    lengths.push_back(result.elapsed);
  }

  std::random_device device;
  const unsigned seed = device();
  std::mt19937 random(seed);
  SCOPED_TRACE("random seed " + std::to_string(seed));
  int killed = 0;
  int partial = 0;  // kills that left some tables old and others new
  int left_temporaries = 0;
  int lost = 0;
  for (int trial = 0; trial < trials; ++trial) {
    const std::size_t s = static_cast<std::size_t>(trial) % starts.size();
    lay_start(starts[s].files);
    // Every other kill over the run's later part, where it writes (the first part starts the
    // process and reads the mod files).
    const double from = trial % 2 == 0 ? 0.0 : 0.4;
    std::uniform_real_distribution<double> moment(from * lengths[s].count(), 1.05 * lengths[s].count());
    tool_process process(tool);
    std::this_thread::sleep_for(std::chrono::duration<double>(moment(random)));
    if (process.kill_now().killed) ++killed;
    const folder_files after = files_in(game.path(), tool_name);
    int old_tables = 0;
    int new_tables = 0;
    for (const std::string& table : game_table_names()) {
      const auto now = after.find(table);
      const auto before = runs[s].start.find(table);
      const auto made = runs[s].first.find(table);
      if (now == after.end() || before == runs[s].start.end() || made == runs[s].first.end() ||
          before->second == made->second) {
        continue;
      }
      old_tables += now->second == before->second ? 1 : 0;
      new_tables += now->second == made->second ? 1 : 0;
    }
    if (old_tables > 0 && new_tables > 0) ++partial;
    if (!temporaries_in(game.path()).empty()) ++left_temporaries;
    if (const std::optional<std::string> fault = checkers[s].fault_in(after, {})) {
      if (++lost <= 5) ADD_FAILURE() << "trial " << trial << ", " << starts[s].what << ": " << *fault;
    }
  }
  std::cout << "[ figures  ] " << trials << " kill trials on " << starts.size()
            << " golden and generated starts: " << killed << " killed mid-run, " << partial
            << " with some tables old and others new, " << left_temporaries << " with a temporary file left; "
            << lost << " lost\n";
  RecordProperty("trials", trials);
}

}  // namespace
}  // namespace veshdlc::testing

#endif  // _WIN32
