// Game folders to interrupt runs on, and what must hold in a folder whatever interrupted the run:
// a power cut (power_cut_test.cpp), a kill (crash_test.cpp) or a failed write
// (fault_injection_test.cpp).
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "reliability/crash_disk.hpp"

namespace veshdlc::testing {

using folder_files = std::map<std::string, std::string>;

// Whether the long forms of the reliability tests run: with VESHDLC_RELIABILITY=full in the
// environment, as the tests labelled "long" have it.
bool long_form();

// A folder to start a run from.
struct run_start {
  std::string what;
  folder_files files;
};

// Every golden folder's start, in order, and with `later` also each as a later run finds it: the
// tables and backups its run left, with its first mod file gone.
std::vector<run_start> golden_starts(bool later, std::size_t step = 1);

// Generated folders 1 to count (three to eight tables of one to three sections, a catalogue, two or
// three mod files; some with a temporary file a killed run left, some with a table changed since
// its backup), with `later` also each as a later run finds it: its first mod file replaced by one
// that touches the same rows.
std::vector<run_start> generated_starts(unsigned count, bool later);

// Generated folders 1 to count as a run left them, then two of their tables replaced as a game
// update would (other rows, another crc in every section's directory entry): for refresh-backups.
std::vector<run_start> updated_game_starts(unsigned count);

// Writes files (by '/'-separated relative path) into folder.
void lay_files(const std::filesystem::path& folder, const folder_files& files);

// A run from a start, and two uninterrupted runs from it.
struct recorded_run {
  std::string what;
  folder_files start;
  folder_files first;   // after one run
  folder_files second;  // after two
  int first_status = 0;
  int second_status = 0;
  std::vector<file_operation> operations;  // of the first run, which works in one thread
};

recorded_run record_run(const run_start& start);

// Checks folders that an interrupted run from a recorded start left. The next runs of a folder met
// before are not run again.
class state_checker {
 public:
  explicit state_checker(const recorded_run& run) : run_(run) {}

  // What was lost in the folder, in words, or nothing:
  //   - each of the eight tables is as it was before the run or as the run made it;
  //   - each backup is absent or the whole copy the run took; one that was there before the run,
  //     or is in kept_backups, is there;
  //   - a table that changed has its backup; a mod file is as it was or as the run made it; no
  //     file is gone that was there before and after the run; nothing else but the tool's
  //     temporary files is new;
  //   - the next run from it ends as the first or the second uninterrupted run did, leaves no
  //     temporary file, and with one run more leaves the folder two uninterrupted runs leave.
  std::optional<std::string> fault_in(const folder_files& files, const std::set<std::string>& kept_backups);

  // The folders that were run, each once.
  std::size_t folders_run() const { return folders_run_; }

 private:
  std::optional<std::string> fault_on_disk(const folder_files& files,
                                           const std::set<std::string>& kept_backups) const;
  std::optional<std::string> fault_after_next_runs(const folder_files& files) const;

  const recorded_run& run_;
  std::map<std::size_t, std::optional<std::string>> next_runs_;
  std::size_t folders_run_ = 0;
};

}  // namespace veshdlc::testing
