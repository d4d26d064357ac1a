// Writes that fail, in runs of the real executable: a file-size limit (RLIMIT_FSIZE, which binds
// root too) cuts the backup copy or the new table part-way, and a table folder that cannot be
// written refuses the first temporary file. Every time the run ends on the abort path with a
// message naming the file, every table is either as it was or finished, every backup is complete,
// no temporary file is left, and the next run without the fault completes. The same limits with
// SIGXFSZ at its default kill the process in the middle of each write: crash points at every
// write, where the random kills of crash_test.cpp land only now and then.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "base/concurrency.hpp"
#include "base/file_system.hpp"
#include "format/game_files.hpp"
#include "reliability/run_folders.hpp"
#include "support/test_support.hpp"

namespace veshdlc::testing {
namespace {

namespace fs = std::filesystem;

// Three tables of one section each; rows are (id, name, list) laid out as four u32 values.
constexpr std::string_view kSchema = R"([
  {"table_header": "Costume", "schema_length": 16, "schema": {"schema": "<4I", "sch_len": 16,
   "keys": ["id", "name", "list"], "values": "nta", "primary_key": "id"}},
  {"table_header": "Item", "schema_length": 16, "schema": {"schema": "<4I", "sch_len": 16,
   "keys": ["id", "name", "list"], "values": "nta", "primary_key": "id"}},
  {"table_header": "Shop", "schema_length": 16, "schema": {"schema": "<4I", "sch_len": 16,
   "keys": ["id", "name", "list"], "values": "nta", "primary_key": "id"}}
])";

// The tables in the order a run writes them, with their sections and row counts.
struct table_setup {
  std::string file;
  std::string section;
  std::uint32_t rows;
};
const table_setup kTables[] = {
    {"t_costume.tbl", "Costume", 10}, {"t_item.tbl", "Item", 25}, {"t_shop.tbl", "Shop", 40}};

// A table as the game might ship it: the arrays first in the data area, then the strings.
std::string game_table(const table_setup& setup) {
  const std::uint32_t data_start = 88 + 16 * setup.rows;
  std::string rows;
  std::string arrays;
  std::string strings;
  for (std::uint32_t r = 0; r < setup.rows; ++r) {
    const std::uint32_t id = r + 1;
    const std::uint32_t string_offset =
        data_start + 8 * setup.rows + static_cast<std::uint32_t>(strings.size());
    rows += le32(id) + le32(string_offset) + le32(data_start + 8 * r) + le32(2);
    arrays += le32(id) + le32(id * 3);
    strings += setup.section + " row " + std::to_string(id) + '\0';
  }
  return table_bytes({{setup.section, 0xC0FFEE, 88, 16, setup.rows}}, rows + arrays + strings);
}

// A mod file that adds rows to every section: each table grows.
std::string mod_file(std::uint32_t first_id, std::uint32_t count) {
  std::string text = "{";
  for (const table_setup& setup : kTables) {
    if (text.size() > 1) text += ",";
    text += "\n  \"" + setup.section + "\": [";
    for (std::uint32_t k = 0; k < count; ++k) {
      const std::string id = std::to_string(first_id + k);
      text += std::string(k > 0 ? "," : "") + "\n    {\"id\": " + id + ", \"name\": \"added by a mod, row " +
              id + "\", \"list\": [" + id + ", 1, 2, 3]}";
    }
    text += "]";
  }
  return text + "\n}\n";
}

// Replaces the random digits of temporary file names, which differ from run to run.
std::string with_fixed_suffixes(const std::string& text) {
  static const std::regex suffix(R"(\.veshdlc-tmp-[0-9a-f]{6}\b)");
  return std::regex_replace(text, suffix, ".veshdlc-tmp-XXXXXX");
}

class fault_injection : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::permissions(top_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    game_ = top_.path() / "game";
    fs::create_directory(game_);
    fs::permissions(game_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    tool_ = install_tool(game_);
    tool_name_ = tool_.filename().string();
    folder_path_ = fs::canonical(game_).string();
  }

  void lay(const folder_files& files) {
    for (const auto& [name, bytes] : files_in(game_, tool_name_)) fs::remove(game_ / name);
    for (const auto& [name, bytes] : files) {
      std::ofstream(game_ / name, std::ios::binary) << bytes;
      fs::permissions(game_ / name, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                        fs::perms::others_read);
    }
  }

  folder_files files() const { return files_in(game_, tool_name_); }

  void sweep_file_size_limits(bool limit_kills, int& faults, int& backup_faults, int& runs);

  // The folder after a complete run from `start`.
  folder_files completed(const folder_files& start) {
    lay(start);
    const executable_result result = run_executable(tool_);
    EXPECT_EQ(result.exit_code, 0) << result.describe() << result.output;
    EXPECT_EQ(result.output, "");
    return files();
  }

  std::string write_failure(const std::string& file, const std::string& step,
                            const std::string& reason) const {
    return "Cannot write " + folder_path_ + "/" + file + ": " + step + " ." + file +
           ".veshdlc-tmp-XXXXXX failed: " + reason + "\nPress Enter to abort.";
  }

  temp_folder top_{folder_place::memory};
  fs::path game_;
  fs::path tool_;
  std::string tool_name_;
  std::string folder_path_;
};

// Runs with a file-size limit at each size the run writes and spread over the range between, from
// a folder without backups and from one where an earlier run made them. Each write past the limit
// either fails (the run must stop with its message) or, with limit_kills, kills the process in
// the middle of the write.
void fault_injection::sweep_file_size_limits(bool limit_kills, int& faults, int& backup_faults, int& runs) {
  folder_files fresh = {{"veshdlc_schema.json", std::string(kSchema)}, {"a.veshdlc.json", mod_file(100, 3)}};
  for (const table_setup& setup : kTables) fresh[setup.file] = game_table(setup);
  // The second start: a folder after an earlier complete run, to which a second mod file comes.
  const folder_files finished_fresh = completed(fresh);
  folder_files rerun = finished_fresh;
  rerun["b.veshdlc.json"] = mod_file(200, 6);
  const folder_files finished = completed(rerun);

  struct start_case {
    const char* what;
    const folder_files& start;
    const folder_files& end;
  };
  const start_case starts[] = {{"first run: backups and tables", fresh, finished_fresh},
                               {"later run: tables only", rerun, finished}};
  for (const start_case& start : starts) {
    // The writes of the run in order: a backup for each table that has none, then the table.
    struct planned_write {
      std::string file;
      std::size_t size;
    };
    std::vector<planned_write> writes;
    for (const table_setup& setup : kTables) {
      const std::string backup = backup_name_of(setup.file);
      if (start.start.count(backup) == 0) writes.push_back({backup, start.end.at(backup).size()});
      writes.push_back({setup.file, start.end.at(setup.file).size()});
    }
    // Limits just below and at each size, and a spread over the whole range (left out in the
    // sanitized build, where each run takes several times longer).
    std::set<std::uint64_t> limits;
    std::size_t largest = 0;
    for (const planned_write& w : writes) {
      ASSERT_GT(w.size, 1u);
      limits.insert({w.size - 1, w.size});
      largest = std::max(largest, w.size);
    }
    if (!kSanitizedBuild) {
      for (std::uint64_t limit = 1; limit < largest; limit += largest / 23) limits.insert(limit);
    }

    for (const std::uint64_t limit : limits) {
      SCOPED_TRACE(std::string(start.what) + ", files limited to " + std::to_string(limit) + " bytes");
      lay(start.start);
      executable_options options;
      options.file_size_limit = limit;
      options.limit_kills = limit_kills;
      const executable_result result = run_executable(tool_, options);
      ++runs;

      // What must have happened: every write up to the first one past the limit.
      folder_files expected = start.start;
      std::string failed;
      for (const planned_write& w : writes) {
        if (w.size > limit) {
          failed = w.file;
          break;
        }
        expected[w.file] = start.end.at(w.file);
      }
      folder_files after = files();
      if (failed.empty()) {
        EXPECT_EQ(result.exit_code, 0) << result.describe();
        EXPECT_EQ(result.output, "");
      } else if (!limit_kills) {
        ++faults;
        if (failed.ends_with(".original")) ++backup_faults;
        EXPECT_EQ(result.exit_code, 1) << result.describe();
        EXPECT_EQ(with_fixed_suffixes(result.output), write_failure(failed, "writing", "File too large"));
      } else {
        ++faults;
        if (failed.ends_with(".original")) ++backup_faults;
        EXPECT_TRUE(result.killed && result.signal == SIGXFSZ) << result.describe();
        EXPECT_EQ(result.output, "");
        // The killed write left its temporary file, holding the start of what it was writing.
        const std::vector<std::string> left = temporaries_in(game_);
        ASSERT_EQ(left.size(), 1u);
        const std::string name = fs::path(left[0]).filename().string();
        EXPECT_EQ(with_fixed_suffixes(name), "." + failed + ".veshdlc-tmp-XXXXXX");
        const std::string partial = after[name];
        EXPECT_LE(partial.size(), limit);
        EXPECT_TRUE(start.end.at(failed).starts_with(partial));
        after.erase(name);
      }
      EXPECT_TRUE(after == expected) << "the folder is neither as it was nor finished, table by table";
      if (!limit_kills) {
        EXPECT_EQ(temporaries_in(game_), std::vector<std::string>{});
      }

      // Without the limit, the next run finishes the job, and removes what a killed run left.
      const executable_result next = run_executable(tool_);
      EXPECT_EQ(next.exit_code, 0) << next.describe();
      EXPECT_TRUE(files() == start.end);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST_F(fault_injection, write_cut_short_by_a_file_size_limit_loses_nothing) {
  int faults = 0;
  int backup_faults = 0;
  int runs = 0;
  sweep_file_size_limits(false, faults, backup_faults, runs);
  std::cout << "[ figures  ] file size limits: " << faults << " faults injected in " << runs << " runs ("
            << backup_faults << " in backup copies, " << faults - backup_faults
            << " in tables), nothing lost\n";
  RecordProperty("faults", faults);
}

TEST_F(fault_injection, process_killed_in_the_middle_of_a_write_loses_nothing) {
  int kills = 0;
  int backup_kills = 0;
  int runs = 0;
  sweep_file_size_limits(true, kills, backup_kills, runs);
  std::cout << "[ figures  ] killed mid-write: " << kills << " kills in " << runs << " runs (" << backup_kills
            << " in backup copies, " << kills - backup_kills << " in tables), nothing lost\n";
  RecordProperty("kills", kills);
}

// When the tests run as root, permission bits bind only a process that is not root: the run is
// then made as user 65534. Where that cannot be done, the case is skipped.
TEST_F(fault_injection, table_folder_that_cannot_be_written_loses_nothing) {
  folder_files fresh = {{"veshdlc_schema.json", std::string(kSchema)}, {"a.veshdlc.json", mod_file(100, 3)}};
  for (const table_setup& setup : kTables) fresh[setup.file] = game_table(setup);
  folder_files rerun = completed(fresh);
  rerun["b.veshdlc.json"] = mod_file(200, 6);
  // A temporary file that a killed run left: the run cannot remove it and says nothing about it.
  const std::string stale = ".t_item.tbl.veshdlc-tmp-0a1b2c";

  struct start_case {
    const char* what;
    folder_files start;
    std::string failing_file;
  };
  const start_case starts[] = {{"first run: the first backup", fresh, "t_costume.tbl.original"},
                               {"later run: the first table", rerun, "t_costume.tbl"}};
  for (const start_case& c : starts) {
    SCOPED_TRACE(c.what);
    folder_files start = c.start;
    start[stale] = "half a table";
    lay(start);
    fs::permissions(game_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                               fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    executable_options options;
    options.unprivileged = true;
    const executable_result result = run_executable(tool_, options);
    fs::permissions(game_, fs::perms::owner_write, fs::perm_options::add);
    if (result.privileges_kept) GTEST_SKIP() << "running as root, and cannot run the tool as another user";

    EXPECT_EQ(result.exit_code, 1) << result.describe();
    EXPECT_EQ(with_fixed_suffixes(result.output),
              write_failure(c.failing_file, "creating", "Permission denied"));
    EXPECT_TRUE(files() == start) << "a file changed";
  }
}

// Fails one operation of a run, the `at`-th counted from 0 over all of them (every write to a file
// too), with `error` and without doing it; does every other one on the host.
class failing_disk : public file_system {
 public:
  failing_disk(std::size_t at, int error) : at_(at), error_(error) {}

  // Whether this operation is the one to fail; counts it.
  bool fails() { return count_++ == at_; }
  std::error_code error() const { return {error_, std::generic_category()}; }

  std::unique_ptr<file_output> create(const fs::path& path, std::error_code& ec) override;
  std::error_code sync_file(const fs::path& path) override {
    return fails() ? error() : host_.sync_file(path);
  }
  std::error_code copy(const fs::path& from, const fs::path& to) override {
    return fails() ? error() : host_.copy(from, to);
  }
  std::error_code set_times(const fs::path& path, const file_times& times) override {
    return fails() ? error() : host_.set_times(path, times);
  }
  std::error_code set_permissions(const fs::path& path, fs::perms perms) override {
    return fails() ? error() : host_.set_permissions(path, perms);
  }
  std::error_code rename(const fs::path& from, const fs::path& to) override {
    return fails() ? error() : host_.rename(from, to);
  }
  std::error_code rename_without_replacing(const fs::path& from, const fs::path& to) override {
    return fails() ? error() : host_.rename_without_replacing(from, to);
  }
  std::error_code remove(const fs::path& path) override { return fails() ? error() : host_.remove(path); }
  std::error_code sync_folder(const fs::path& folder) override {
    return fails() ? error() : host_.sync_folder(folder);
  }

 private:
  file_system& host_ = host_file_system();
  const std::size_t at_;
  const int error_;
  std::size_t count_ = 0;
};

class failing_output : public file_output {
 public:
  failing_output(std::unique_ptr<file_output> host, failing_disk& disk)
      : host_(std::move(host)), disk_(disk) {}
  std::error_code write(std::uint64_t offset, std::string_view bytes) override {
    return disk_.fails() ? disk_.error() : host_->write(offset, bytes);
  }
  std::error_code sync() override { return disk_.fails() ? disk_.error() : host_->sync(); }
  std::error_code close() override { return disk_.fails() ? disk_.error() : host_->close(); }

 private:
  std::unique_ptr<file_output> host_;
  failing_disk& disk_;
};

std::unique_ptr<file_output> failing_disk::create(const fs::path& path, std::error_code& ec) {
  if (fails()) {
    ec = error();
    return nullptr;
  }
  std::unique_ptr<file_output> host = host_.create(path, ec);
  if (!host) return nullptr;
  return std::make_unique<failing_output>(std::move(host), *this);
}

// What the message of a failed operation says the tool was doing.
std::string step_of(file_operation::kind what) {
  using kind = file_operation::kind;
  switch (what) {
    case kind::create:
      return ": creating .";
    case kind::write:
    case kind::sync:
    case kind::sync_file:
      return ": writing .";
    case kind::close:
      return ": closing .";
    case kind::set_times:
      return ": setting the times of .";
    case kind::set_permissions:
      return ": setting the permissions of .";
    case kind::rename:
    case kind::rename_without_replacing:
      return ": renaming .";
    case kind::copy:
      return ": copying ";
    case kind::remove:
      return "";
    case kind::sync_folder:
      return "sync";
  }
  return "?";
}

// A full disk (ENOSPC) and a refusal (EACCES) at every file operation of whole in-process runs, one
// failure a run, from every golden folder and generated ones in the long form (every tenth golden
// folder and one generated in the ordinary test run). A failed operation stops the run with
// exit status 1, its last message naming the file, what was being done and the host's reason,
// then "Press Enter to abort."; no temporary file is left; the folder holds what state_checker asks
// of any interrupted run. The one operation whose failure a run passes over is the removal of a
// stale temporary file (the next run removes it).
TEST(fault_injection_seam, a_write_failure_at_every_operation_stops_the_run_and_loses_nothing) {
  const bool full = long_form();
  std::vector<run_start> starts = golden_starts(full, full ? 1 : 10);
  for (run_start& start : generated_starts(full ? 12 : 1, true)) starts.push_back(std::move(start));
  int injected = 0;
  int stopped = 0;
  int passed_over = 0;
  int lost = 0;
  for (const run_start& start : starts) {
    SCOPED_TRACE(start.what);
    const recorded_run run = record_run(start);
    state_checker checker(run);
    for (std::size_t at = 0; at < run.operations.size(); ++at) {
      for (const int error : {ENOSPC, EACCES}) {
        const file_operation& op = run.operations[at];
        SCOPED_TRACE("failing operation " + std::to_string(at) + " (" + op.describe() + ") with " +
                     std::generic_category().message(error));
        temp_folder folder(folder_place::memory);
        lay_files(folder.path(), start.files);
        failing_disk disk(at, error);
        run_result result;
        {
          const one_thread_scope one_thread;
          const scoped_file_system failing(disk);
          result = run_tool(folder.path());
        }
        ++injected;
        if (op.what == file_operation::kind::remove) {
          ++passed_over;
          EXPECT_EQ(result.status, run.first_status);
        } else {
          ++stopped;
          EXPECT_EQ(result.status, 1);
          const std::string prompt = "\nPress Enter to abort.";
          ASSERT_TRUE(result.output.ends_with(prompt)) << result.output;
          const std::string shown = result.output.substr(0, result.output.size() - prompt.size());
          // The message's line; a pause before it leaves its prompt at the line's start.
          const std::size_t at = shown.rfind("Cannot ");
          ASSERT_NE(at, std::string::npos) << result.output;
          const std::string message = shown.substr(at);
          EXPECT_EQ(message.find('\n'), std::string::npos) << result.output;
          EXPECT_TRUE(message.ends_with(": " + std::generic_category().message(error))) << message;
          EXPECT_NE(message.find(step_of(op.what)), std::string::npos) << message;
          EXPECT_EQ(temporaries_in(folder.path()), std::vector<std::string>{});
        }
        if (const std::optional<std::string> fault = checker.fault_in(files_in(folder.path()), {})) {
          ++lost;
          ADD_FAILURE() << *fault;
        }
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
  std::cout << "[ figures  ] write failures through the file system: " << injected << " injected in "
            << starts.size() << " starts, " << stopped << " stopped the run with a message, " << passed_over
            << " passed over (a stale temporary file's removal); " << lost << " lost\n";
  RecordProperty("faults", injected);
}

}  // namespace
}  // namespace veshdlc::testing

#endif  // _WIN32
