// Power cuts, simulated: a file system that records every file operation of a run on a real folder,
// and a model of that folder's disk that replays them and gives, after each one, the states a power
// cut there could leave. Only what was synced is certain to be on disk:
//   - a file's data written since its last sync may be all lost, kept whole, or cut after a quarter,
//     a half or three quarters of it;
//   - a file made, renamed or removed since its folder's last sync may have that change undone:
//     each change alone, all of them, or none.
// The states are the product of the two, extremes first, up to a limit per crash point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/file_system.hpp"

namespace veshdlc::testing {

// One file operation that succeeded; paths are relative to the recorded folder, '/'-separated
// ("" is the folder itself).
struct file_operation {
  enum class kind {
    create,
    write,
    sync,
    close,
    sync_file,
    copy,
    set_times,
    set_permissions,
    rename,
    rename_without_replacing,
    remove,
    sync_folder
  };
  kind what = kind::create;
  std::string path;   // the file, or the folder synced; for copy and renames the source
  std::string to;     // copy and renames: the target
  std::string bytes;  // write: what was written; copy: what the copy holds
  int file = -1;      // create, write, sync, close: the file made, counted from 0 in the run
  std::uint64_t offset = 0;  // write: where in the file the bytes went

  std::string describe() const;
};

// Does each operation on the host and records those that succeed, in order. Paths outside the
// recorded folder are recorded too, and counted (a run should make none).
class recording_disk : public file_system {
 public:
  explicit recording_disk(std::filesystem::path folder);

  std::vector<file_operation> operations() const;
  std::size_t outside_operations() const;

  std::unique_ptr<file_output> create(const std::filesystem::path& path, std::error_code& ec) override;
  std::error_code sync_file(const std::filesystem::path& path) override;
  std::error_code copy(const std::filesystem::path& from, const std::filesystem::path& to) override;
  std::error_code set_times(const std::filesystem::path& path, const file_times& times) override;
  std::error_code set_permissions(const std::filesystem::path& path, std::filesystem::perms perms) override;
  std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  std::error_code rename_without_replacing(const std::filesystem::path& from,
                                           const std::filesystem::path& to) override;
  std::error_code remove(const std::filesystem::path& path) override;
  std::error_code sync_folder(const std::filesystem::path& folder) override;

  // For the files made: records an operation that succeeded.
  void record(file_operation op);

 private:
  std::string relative(const std::filesystem::path& path);

  std::filesystem::path folder_;
  file_system& host_;
  mutable std::mutex mutex_;
  std::vector<file_operation> operations_;
  std::size_t outside_ = 0;
  int files_made_ = 0;
};

// A folder's files by relative path, with what a power cut left of them.
struct disk_state {
  std::map<std::string, std::string> files;
  std::string how;  // what was lost, in words
};

// The disk of one folder as a recorded run changes it. Files are nodes that names point to: a
// rename replaced or a name removed, the node stays, for a state that undoes that change.
class crash_model {
 public:
  // The folder's files before the run, all on disk.
  explicit crash_model(const std::map<std::string, std::string>& files);

  void apply(const file_operation& op);

  // The states a power cut right now could leave, at most `limit` (at least 1), extremes first:
  // the first is everything kept. No two are the same.
  std::vector<disk_state> crash_states(std::size_t limit) const;

  // The files now on disk under their names whatever a power cut does: their name's change and
  // all their data synced.
  std::set<std::string> durable_files() const;

 private:
  struct node {
    std::string current;  // what the file holds now
    std::string synced;   // what it held at its last sync
  };
  struct name_change {
    file_operation::kind what;  // create, rename or remove
    std::string from;           // rename: the old name
    std::string to;             // the name made, renamed to or removed
    int node = -1;
  };
  using names = std::map<std::string, int>;

  static void change(names& n, const name_change& c);
  static std::string folder_of(const std::string& name);
  std::string content(int node, int quarters) const;
  int node_of(const std::string& name) const;

  std::vector<node> nodes_;
  names names_;                       // as the run sees them now
  names synced_names_;                // as of each folder's last sync
  std::vector<name_change> pending_;  // since their folder's last sync, in order
  std::map<int, int> files_;          // file made -> its node
};

}  // namespace veshdlc::testing
