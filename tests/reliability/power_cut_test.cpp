// Power cuts at every file operation of whole runs. Each run works in one thread on a real folder
// through a recording_disk; a crash_model then replays its operations and gives, after each one,
// the disk states a power cut there could leave (crash_disk.hpp). Every state is laid out as a
// fresh folder and must hold:
//   - each of the eight tables its bytes from before the run or the complete bytes of the run;
//   - each backup absent or whole, the copy of the table it was taken from; a backup that was there
//     before the run, or that the run had put on disk by its syncs, is there;
//   - a table that changed has its backup; nothing else but the tool's temporary files is new;
//   - the next run from it ends as the run did (or as a second run does), leaves no temporary
//     file, and with one run more leaves the folder that two uninterrupted runs leave.
// The starts: every golden folder, and generated folders, each as it is and as a later run finds
// it (with the backups, a mod file fewer or one more). The ordinary test run has a short form; the
// whole one runs as power_cut.all_folders (label "long"), with VESHDLC_RELIABILITY=full.
#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/file_system.hpp"
#include "format/game_files.hpp"
#include "reliability/crash_disk.hpp"
#include "reliability/run_folders.hpp"
#include "support/test_support.hpp"
#include "veshdlc/cli_support.hpp"

namespace veshdlc::testing {
namespace {

struct power_cut_figures {
  std::size_t runs = 0;
  std::size_t crash_points = 0;
  std::size_t states = 0;
  std::size_t lost = 0;
  std::size_t folders_run = 0;
};

// Every crash point of the run and up to `limit` states at each.
void check_crash_states(const recorded_run& run, std::size_t limit, power_cut_figures& figures) {
  SCOPED_TRACE(run.what);
  ++figures.runs;
  crash_model model(run.start);
  state_checker checker(run);
  std::set<std::string> kept_backups;  // once on disk, a backup stays
  for (std::size_t i = 0; i < run.operations.size(); ++i) {
    model.apply(run.operations[i]);
    ++figures.crash_points;
    for (const std::string& name : model.durable_files()) {
      if (name.ends_with(kBackupSuffix)) kept_backups.insert(name);
    }
    for (const disk_state& state : model.crash_states(limit)) {
      ++figures.states;
      const std::optional<std::string> fault = checker.fault_in(state.files, kept_backups);
      if (!fault) continue;
      if (++figures.lost > 5) continue;
      std::string files;
      for (const auto& [name, bytes] : state.files)
        files += "\n  " + name + " (" + std::to_string(bytes.size()) + " bytes)";
      ADD_FAILURE() << "power cut after operation " << i << " (" << run.operations[i].describe() << "), "
                    << state.how << ": " << *fault << "\nthe state:" << files;
    }
  }
  // The operations recorded make the folder the run left: none went past them. And once the run
  // has ended, a power cut changes nothing.
  const std::vector<disk_state> at_end = model.crash_states(limit);
  EXPECT_TRUE(at_end.front().files == run.first) << "a file changed but not through the file system";
  EXPECT_EQ(at_end.size(), 1u) << "the run ended (status " << run.first_status << ") with "
                               << (at_end.size() > 1 ? at_end[1].how : "") << " still possible";
  figures.folders_run += checker.folders_run();
}

TEST(power_cut, every_crash_state_of_golden_and_generated_folders_loses_nothing) {
  const bool full = long_form();
  // The short form: every tenth golden folder and a generated one, fewer states a point; in a
  // sanitized build, where a run takes several times longer, every twentieth and fewer again.
  const std::size_t limit = full ? 64 : kSanitizedBuild ? 6 : 12;
  std::vector<run_start> starts = golden_starts(full, full ? 1 : kSanitizedBuild ? 20 : 10);
  for (run_start& start : generated_starts(full ? 12 : 1, true)) starts.push_back(std::move(start));
  power_cut_figures figures;
  for (const run_start& start : starts) {
    check_crash_states(record_run(start), limit, figures);
    if (::testing::Test::HasFailure()) break;
  }
  std::cout << "power cut: " << figures.runs << " runs, " << figures.crash_points << " crash points, "
            << figures.states << " states, " << figures.lost << " lost\n";
  std::cout << "[ figures  ] " << figures.folders_run << " different folders run twice after a cut\n";
  RecordProperty("states", static_cast<int>(figures.states));
}

// What a power cut during refresh-backups lost, or nothing: each backup it renames is under exactly
// one of its old and new names, whole; every other file is as it was; and the command run again
// leaves the folder an uninterrupted one leaves.
std::optional<std::string> refresh_fault(const folder_files& state, const folder_files& start,
                                         const folder_files& end,
                                         const std::map<std::string, std::string>& renamed) {
  for (const auto& [old_name, new_name] : renamed) {
    const bool old_there = state.count(old_name) != 0;
    if (old_there == (state.count(new_name) != 0)) return old_name + " is under both or neither of its names";
    if (state.at(old_there ? old_name : new_name) != start.at(old_name)) return old_name + " is not whole";
  }
  for (const auto& [name, bytes] : state) {
    if (renamed.count(name) == 0 && end.count(name) != 0 && start.count(name) == 0) continue;
    if (renamed.count(name) == 0 && start.count(name) != 0 && start.at(name) != bytes)
      return name + " changed";
    if (start.count(name) == 0 && end.count(name) == 0) return "a file came from nowhere: " + name;
  }
  temp_folder again(folder_place::memory);
  lay_files(again.path(), state);
  const cli_result r = run_cli({"--folder", again.path().string(), "refresh-backups"});
  if (r.status != 0) return "refresh-backups run again failed: " + r.err;
  if (files_in(again.path()) != end)
    return "refresh-backups run again did not leave the uninterrupted folder";
  return std::nullopt;
}

// veshdlc refresh-backups cut at every file operation, on generated folders whose game replaced
// two tables since the run (refresh_fault says what must hold).
TEST(power_cut, refresh_backups_cut_at_every_operation_loses_no_backup) {
  power_cut_figures figures;
  for (const run_start& start : updated_game_starts(long_form() ? 6 : 2)) {
    SCOPED_TRACE(start.what);
    temp_folder folder(folder_place::memory);
    lay_files(folder.path(), start.files);
    recording_disk disk(folder.path());
    cli_result uninterrupted;
    {
      const scoped_file_system recorded(disk);
      uninterrupted = run_cli({"--folder", folder.path().string(), "refresh-backups"});
    }
    ASSERT_EQ(uninterrupted.status, 0) << uninterrupted.err;
    const folder_files end = files_in(folder.path());
    std::map<std::string, std::string> renamed;  // backup -> its new name
    for (const auto& [name, bytes] : start.files) {
      if (!name.ends_with(kBackupSuffix) || end.count(name) != 0) continue;
      for (const auto& [new_name, new_bytes] : end) {
        if (new_name.starts_with(name + "-")) renamed[name] = new_name;
      }
    }
    ASSERT_EQ(renamed.size(), 2u) << uninterrupted.out;
    ++figures.runs;
    crash_model model(start.files);
    for (const file_operation& op : disk.operations()) {
      model.apply(op);
      ++figures.crash_points;
      for (const disk_state& state : model.crash_states(64)) {
        ++figures.states;
        const std::optional<std::string> fault = refresh_fault(state.files, start.files, end, renamed);
        if (fault && ++figures.lost <= 5)
          ADD_FAILURE() << "after " << op.describe() << ", " << state.how << ": " << *fault;
      }
    }
    EXPECT_EQ(model.crash_states(64).size(), 1u) << "refresh-backups ended with renames not on disk";
  }
  std::cout << "[ figures  ] power cut, refresh-backups: " << figures.runs << " runs, "
            << figures.crash_points << " crash points, " << figures.states << " states, " << figures.lost
            << " lost\n";
}

}  // namespace
}  // namespace veshdlc::testing
